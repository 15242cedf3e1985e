#include "platform/json/value.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <cstring>
#include <tuple>

namespace platform::json {

namespace {

bool key_less(const Member& m, std::string_view key) { return std::string_view(m.first) < key; }

// Positions of members in ascending key order; equal keys keep their input order, so the last
// of a run is the later value. Sorting small indices instead of members moves each member only
// once afterwards. Most objects are small: their indices stay on the stack.
class SortOrder {
 public:
  SortOrder(const Member* members, size_t n) : n_(n) {
    order_ = small_.data();
    if (n > small_.size()) {
      large_.resize(n);
      order_ = large_.data();
    }
    for (uint32_t i = 0; i < n; ++i) order_[i] = i;
    auto less = [&](uint32_t a, uint32_t b) { return members[a].first < members[b].first; };
    if (n <= 16) {
      // Insertion sort: stable, no buffer, and few compares for the small objects of schemas.
      for (size_t i = 1; i < n; ++i) {
        uint32_t x = order_[i];
        size_t j = i;
        for (; j > 0 && less(x, order_[j - 1]); --j) order_[j] = order_[j - 1];
        order_[j] = x;
      }
    } else {
      std::stable_sort(order_, order_ + n, less);
    }
  }

  // Moves the members into `out` in key order, dropping all but the last of equal keys.
  void move_into(Member* members, std::vector<Member>& out) const {
    out.reserve(out.size() + n_);
    for (size_t k = 0; k < n_; ++k) {
      if (k + 1 < n_ && members[order_[k]].first == members[order_[k + 1]].first) continue;
      out.push_back(std::move(members[order_[k]]));
    }
  }

  bool has_duplicates(const Member* members) const {
    for (size_t k = 1; k < n_; ++k) {
      if (members[order_[k - 1]].first == members[order_[k]].first) return true;
    }
    return false;
  }

  // Applies the order in place, one cycle at a time (no duplicates allowed).
  void permute(Member* members) {
    for (size_t start = 0; start < n_; ++start) {
      if (order_[start] == start) continue;
      Member held = std::move(members[start]);
      size_t k = start;
      while (true) {
        size_t from = order_[k];
        order_[k] = static_cast<uint32_t>(k);  // a slot whose index equals its position is done
        if (from == start) {
          members[k] = std::move(held);
          break;
        }
        members[k] = std::move(members[from]);
        k = from;
      }
    }
  }

 private:
  size_t n_;
  uint32_t* order_;
  std::array<uint32_t, 32> small_;
  std::vector<uint32_t> large_;
};

bool strictly_sorted(const Member* members, size_t n) {
  for (size_t i = 1; i < n; ++i) {
    if (!(members[i - 1].first < members[i].first)) return false;
  }
  return true;
}

}  // namespace

Object Object::from_unsorted(std::vector<Member> members) {
  Object o;
  if (!strictly_sorted(members.data(), members.size())) {
    SortOrder order(members.data(), members.size());
    if (order.has_duplicates(members.data())) {
      order.move_into(members.data(), o.members_);
      return o;
    }
    order.permute(members.data());
  }
  o.members_ = std::move(members);
  return o;
}

Object Object::from_unsorted_range(Member* first, Member* last) {
  Object o;
  const size_t n = static_cast<size_t>(last - first);
  if (strictly_sorted(first, n)) {
    o.members_.assign(std::make_move_iterator(first), std::make_move_iterator(last));
  } else {
    SortOrder(first, n).move_into(first, o.members_);
  }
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
      // Sizes first, then the first byte, and only then a call to compare the rest.
      if (m.first.size() == key.size() && (key.empty() || (m.first[0] == key[0] &&
                                                            std::memcmp(m.first.data(), key.data(), key.size()) == 0))) {
        return &m.second;
      }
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

namespace {

// Levels a copy or a drop goes down by recursion before the containers below wait in a list
// (fewer in sanitizer builds, whose frames are several times larger).
#if defined(__SANITIZE_ADDRESS__)
constexpr int kRecursiveLevels = 4;
#else
constexpr int kRecursiveLevels = 32;
#endif

}  // namespace

struct Value::Copy {
  const Value* from;
  Value* to;
};

void Value::copy_tree(const Value& from) {
  std::vector<Copy> pending;
  copy_container(from, *this, 0, pending);
  while (!pending.empty()) {
    const Copy next = pending.back();
    pending.pop_back();
    copy_container(*next.from, *next.to, 0, pending);
  }
}

// `to` is null. Every container gets its room before any of its items is made, so the items'
// addresses (kept in `pending`) stay valid until the copy is done.
void Value::copy_container(const Value& from, Value& to, int depth, std::vector<Copy>& pending) {
  // Copies into `y`, a null item just made, the container `x`.
  const auto copy_child = [&](const Value& x, Value& y) {
    if (depth < kRecursiveLevels) {
      copy_container(x, y, depth + 1, pending);
    } else {
      pending.push_back(Copy{&x, &y});
    }
  };
  if (const Array* items = from.if_array()) {
    Array& out = to.v_.emplace<Array>();
    out.reserve(items->size());
    for (const Value& x : *items) {
      if (x.kind() < Kind::Array) {
        out.emplace_back(LeafTag{}, x);
      } else {
        copy_child(x, out.emplace_back());
      }
    }
    return;
  }
  const std::vector<Member>& members = from.as_object().members_;
  std::vector<Member>& out = to.v_.emplace<Object>().members_;
  out.reserve(members.size());
  for (const Member& m : members) {
    if (m.second.kind() < Kind::Array) {
      out.emplace_back(std::piecewise_construct, std::forward_as_tuple(m.first), std::forward_as_tuple(LeafTag{}, m.second));
    } else {
      copy_child(m.second, out.emplace_back(m.first, Value()).second);
    }
  }
}

void Value::drop_tree() {
  std::vector<Value> pending;
  empty_container(*this, 0, pending);
  while (!pending.empty()) {
    Value next = std::move(pending.back());
    pending.pop_back();
    empty_container(next, 0, pending);
  }
}

// Nested containers are emptied first (by recursion, or moved to `pending` below
// kRecursiveLevels), so freeing this one's items goes no deeper.
void Value::empty_container(Value& v, int depth, std::vector<Value>& pending) {
  const auto visit = [&](Value& item) {
    if (item.kind() < Kind::Array) return;
    if (depth < kRecursiveLevels) {
      empty_container(item, depth + 1, pending);
    } else {
      pending.push_back(std::move(item));
    }
  };
  if (Array* items = v.if_array()) {
    for (Value& item : *items) visit(item);
  } else if (Object* object = v.if_object()) {
    for (Member& m : object->members_) visit(m.second);
  }
  v.v_.emplace<std::monostate>();
}

const Value* Value::get(std::string_view key) const {
  const Object* o = if_object();
  return o ? o->find(key) : nullptr;
}

}  // namespace platform::json
