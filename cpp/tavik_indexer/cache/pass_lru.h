// A least-recently-used cache that a walk over more entries than it holds cannot empty: while a
// pass is running, a new key does not evict an entry used since the oldest running pass began.
//
// A plain LRU cache walked in the same order by request after request, over more keys than
// fit, evicts each entry just before it is needed again and so misses on every key. Here a
// pass (one request walking its entries) marks what it uses; once the cache is full of such
// entries, the keys that do not fit are handed back instead of stored, and the next pass
// finds the same entries held: it misses only on what does not fit. Outside passes, and for
// entries no running pass has used, eviction is least recently used first, so a working set
// that changes still comes in.
//
// PassClock counts passes: `begin` starts one and returns its number, `end` ends it. An entry
// remembers the number of the last pass begun when it was used (found or stored); it is held
// against new keys while that number is at least the number of the oldest running pass.
//
// Two bounds, as LruCache: a number of entries and, optionally, of bytes (the sizes the owner
// gives). A value larger than the byte bound alone is kept alone, when nothing held stops it.
// Replacing a key always stores the value. Growing an entry in place evicts other entries,
// least recently used first, whether a pass used them or not: the bounds always hold.
//
// Not synchronised: the owner keeps the caches and their clock behind one lock of its own.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <limits>
#include <list>
#include <map>
#include <optional>
#include <unordered_map>
#include <utility>

namespace tavik_indexer::cache {

class PassClock {
 public:
  // The number of the last pass begun (0 before the first).
  uint64_t now() const { return now_; }
  uint64_t begin() {
    ++running_[++now_];
    return now_;
  }
  void end(uint64_t pass) {
    auto it = running_.find(pass);
    if (it != running_.end() && --it->second == 0) running_.erase(it);
  }
  // Whether an entry last used when `used_in` was the last pass begun is held by a running pass.
  bool holds(uint64_t used_in) const { return !running_.empty() && used_in >= running_.begin()->first; }

 private:
  uint64_t now_ = 0;
  std::map<uint64_t, uint32_t> running_;  // pass number -> times begun and not yet ended
};

template <class Key, class Value, class Hash = std::hash<Key>>
class PassLruCache {
 public:
  using key_type = Key;

  // `clock` must outlive the cache. A capacity of 0 keeps one entry.
  PassLruCache(const PassClock& clock, size_t capacity, size_t byte_capacity = std::numeric_limits<size_t>::max())
      : clock_(&clock), capacity_(capacity == 0 ? 1 : capacity), byte_capacity_(byte_capacity) {}
  PassLruCache(const PassLruCache&) = delete;
  PassLruCache& operator=(const PassLruCache&) = delete;

  size_t capacity() const { return capacity_; }
  size_t byte_capacity() const { return byte_capacity_; }
  size_t size() const { return map_.size(); }
  size_t bytes() const { return bytes_; }

  // A copy of the value under `key`; a hit makes the entry the most recently used.
  std::optional<Value> get_cloned(const Key& key) {
    Value* v = find(key);
    if (v == nullptr) return std::nullopt;
    return *v;
  }

  // The value under `key`, in place (valid until the next insert or eviction); a hit makes the
  // entry the most recently used, and used in the current pass.
  Value* find(const Key& key) {
    if (map_.empty()) return nullptr;
    auto it = map_.find(key);
    if (it == map_.end()) return nullptr;
    touch(it->second);
    return &it->second.value;
  }

  // Stores `value` (of `bytes` bytes) under `key`. Returns what the cache does not keep: the
  // value the key held before, or `value` itself when a new key does not fit without evicting
  // an entry a running pass holds (nothing is evicted then).
  std::optional<Value> insert(Key key, Value value, size_t bytes = 0) {
    auto it = map_.find(key);
    if (it != map_.end()) {
      std::optional<Value> old(std::move(it->second.value));
      bytes_ = bytes_ - it->second.bytes + bytes;
      it->second.value = std::move(value);
      it->second.bytes = bytes;
      touch(it->second);
      evict_over_bytes(&it->first);
      return old;
    }
    if (!room_for(bytes)) return std::optional<Value>(std::move(value));
    while (!map_.empty() && (map_.size() >= capacity_ || bytes_ + bytes > byte_capacity_)) evict_last(nullptr);
    auto [at, inserted] = map_.try_emplace(std::move(key), std::move(value), bytes, clock_->now());
    order_.push_front(&at->first);
    at->second.at = order_.begin();
    bytes_ += bytes;
    return std::nullopt;
  }

  // Adds `bytes` to the size of the entry under `key` (a value that grew in place), evicting
  // other entries while the byte bound is broken.
  void grow(const Key& key, size_t bytes) {
    auto it = map_.find(key);
    if (it == map_.end()) return;
    it->second.bytes += bytes;
    bytes_ += bytes;
    evict_over_bytes(&it->first);
  }

  // Takes `bytes` (at most what it counts) off the size of the entry under `key`.
  void shrink(const Key& key, size_t bytes) {
    auto it = map_.find(key);
    if (it == map_.end()) return;
    bytes = std::min(bytes, it->second.bytes);
    it->second.bytes -= bytes;
    bytes_ -= bytes;
  }

  // Removes the entry under `key`; returns its value, if there was one.
  std::optional<Value> erase(const Key& key) {
    auto it = map_.find(key);
    if (it == map_.end()) return std::nullopt;
    std::optional<Value> old(std::move(it->second.value));
    bytes_ -= it->second.bytes;
    order_.erase(it->second.at);
    map_.erase(it);
    return old;
  }

  // Calls `f` with every key, in no order.
  template <class F>
  void for_each_key(F&& f) const {
    for (const auto& [key, entry] : map_) f(key);
  }

 private:
  using Order = std::list<const Key*>;  // most recently used first
  struct Entry {
    Entry(Value v, size_t b, uint64_t u) : value(std::move(v)), bytes(b), used_in(u) {}
    Value value;
    size_t bytes;
    uint64_t used_in;  // the last pass begun when the entry was last used
    typename Order::iterator at;
  };

  void touch(Entry& e) {
    e.used_in = clock_->now();
    order_.splice(order_.begin(), order_, e.at);
  }

  // Whether a new value of `bytes` bytes fits once the least recently used entries that must
  // go for it are gone, none of them held by a running pass.
  bool room_for(size_t bytes) const {
    size_t count = map_.size();
    size_t held_bytes = bytes_;
    for (auto it = order_.rbegin(); it != order_.rend(); ++it) {
      if (count < capacity_ && held_bytes + bytes <= byte_capacity_) return true;
      const Entry& e = map_.find(**it)->second;
      if (clock_->holds(e.used_in)) return false;
      --count;
      held_bytes -= e.bytes;
    }
    return true;
  }

  void evict_over_bytes(const Key* keep) {
    while (bytes_ > byte_capacity_ && map_.size() > 1) evict_last(keep);
  }

  // Removes the least recently used entry other than `keep`.
  void evict_last(const Key* keep) {
    auto victim = order_.end();
    for (auto it = order_.rbegin(); it != order_.rend(); ++it) {
      if (*it != keep) {
        victim = std::prev(it.base());
        break;
      }
    }
    if (victim == order_.end()) return;
    auto found = map_.find(**victim);
    bytes_ -= found->second.bytes;
    order_.erase(victim);
    map_.erase(found);
  }

  const PassClock* clock_;
  std::unordered_map<Key, Entry, Hash> map_;
  Order order_;
  size_t capacity_;
  size_t byte_capacity_;
  size_t bytes_ = 0;
};

}  // namespace tavik_indexer::cache
