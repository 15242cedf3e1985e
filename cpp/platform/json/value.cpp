#include "platform/json/value.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>

namespace platform::json {

namespace {
bool key_less(const Member& m, std::string_view key) { return std::string_view(m.first) < key; }
}  // namespace

Object Object::from_unsorted(std::vector<Member> members) {
  Object o;
  const size_t n = members.size();
  size_t first_unsorted = 1;
  while (first_unsorted < n && members[first_unsorted - 1].first < members[first_unsorted].first) ++first_unsorted;
  if (first_unsorted >= n) {
    o.members_ = std::move(members);
    return o;
  }
  // Sort small indices instead of the members, then put each member in place once. Ties order
  // by position, so the last of a run of equal keys is the later value, which wins. Most
  // objects are small: their indices stay on the stack.
  std::array<uint32_t, 32> small;
  std::vector<uint32_t> large;
  uint32_t* order = small.data();
  if (n > small.size()) {
    large.resize(n);
    order = large.data();
  }
  for (uint32_t i = 0; i < n; ++i) order[i] = i;
  std::sort(order, order + n, [&](uint32_t a, uint32_t b) {
    int c = members[a].first.compare(members[b].first);
    return c < 0 || (c == 0 && a < b);
  });
  bool duplicates = false;
  for (size_t k = 1; k < n && !duplicates; ++k) duplicates = members[order[k - 1]].first == members[order[k]].first;
  if (duplicates) {
    o.members_.reserve(n);
    for (size_t k = 0; k < n; ++k) {
      if (k + 1 < n && members[order[k]].first == members[order[k + 1]].first) continue;
      o.members_.push_back(std::move(members[order[k]]));
    }
    return o;
  }
  // Apply the permutation in place, one cycle at a time; a slot whose index equals its
  // position is done.
  for (size_t start = 0; start < n; ++start) {
    if (order[start] == start) continue;
    Member held = std::move(members[start]);
    size_t k = start;
    while (true) {
      size_t from = order[k];
      order[k] = static_cast<uint32_t>(k);
      if (from == start) {
        members[k] = std::move(held);
        break;
      }
      members[k] = std::move(members[from]);
      k = from;
    }
  }
  o.members_ = std::move(members);
  return o;
}

Object Object::from_sorted_unique(std::vector<Member> members) {
  assert(std::adjacent_find(members.begin(), members.end(), [](const Member& a, const Member& b) {
           return !(a.first < b.first);
         }) == members.end());
  Object o;
  o.members_ = std::move(members);
  return o;
}

std::vector<Member>::iterator Object::lower_bound(std::string_view key) {
  return std::lower_bound(members_.begin(), members_.end(), key, key_less);
}
std::vector<Member>::const_iterator Object::lower_bound(std::string_view key) const {
  return std::lower_bound(members_.begin(), members_.end(), key, key_less);
}

const Value* Object::find(std::string_view key) const {
  // Most objects are small: comparing lengths first and bytes only on a length match beats
  // a binary search of byte-wise comparisons.
  if (members_.size() <= 8) {
    for (const Member& m : members_) {
      if (std::string_view(m.first) == key) return &m.second;  // sizes first, then bytes
    }
    return nullptr;
  }
  auto it = lower_bound(key);
  return (it != members_.end() && it->first == key) ? &it->second : nullptr;
}

Value* Object::find(std::string_view key) {
  return const_cast<Value*>(static_cast<const Object*>(this)->find(key));
}

Value& Object::operator[](std::string_view key) {
  auto it = lower_bound(key);
  if (it != members_.end() && it->first == key) return it->second;
  return members_.emplace(it, std::string(key), Value())->second;
}

void Object::insert_or_assign(std::string key, Value value) {
  auto it = lower_bound(key);
  if (it != members_.end() && it->first == key) {
    it->second = std::move(value);
  } else {
    members_.emplace(it, std::move(key), std::move(value));
  }
}

bool Object::erase(std::string_view key) {
  auto it = lower_bound(key);
  if (it == members_.end() || it->first != key) return false;
  members_.erase(it);
  return true;
}

void Object::push_back_sorted(std::string key, Value value) {
  if (!members_.empty() && !(members_.back().first < key)) {
    insert_or_assign(std::move(key), std::move(value));
    return;
  }
  members_.emplace_back(std::move(key), std::move(value));
}

bool Object::operator==(const Object& other) const { return members_ == other.members_; }

bool Value::to_double(double& out) const {
  switch (kind()) {
    case Kind::UInt: out = static_cast<double>(as_u64()); return true;
    case Kind::Int: out = static_cast<double>(as_i64()); return true;
    case Kind::Double: out = as_double_exact(); return true;
    default: return false;
  }
}

bool Value::to_u64(uint64_t& out) const {
  switch (kind()) {
    case Kind::UInt: out = as_u64(); return true;
    case Kind::Double: {
      double d = as_double_exact();
      if (d >= 0 && d < 18446744073709551616.0 && std::trunc(d) == d) {
        out = static_cast<uint64_t>(d);
        return true;
      }
      return false;
    }
    default: return false;
  }
}

const Value* Value::get(std::string_view key) const {
  const Object* o = if_object();
  return o ? o->find(key) : nullptr;
}

}  // namespace platform::json
