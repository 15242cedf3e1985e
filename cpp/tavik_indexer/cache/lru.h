// A small least-recently-used cache: a hash map of key to (value, stamp, bytes) and a counter.
//
// Every insert and every hit raises the counter and stamps the entry with it, so stamps are
// unique and the entry with the smallest stamp is the one least recently stored or found.
// There is no recency list: eviction scans every entry, which is cheap at the capacities
// used here (up to a few thousand entries, and only once the cache is full). A miss changes
// nothing.
//
// Two bounds: a number of entries and, optionally, a number of bytes, the sum of the sizes
// the owner gives with each value. A new key evicts the least recently used entries until
// both hold; a single value larger than the byte bound is still kept, alone.
//
// Not synchronised: each owner keeps its caches behind a lock of its own. Values are
// returned as copies; callers that want to share large values store shared_ptr<const T>, so a
// copy is one reference-count update.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <unordered_map>
#include <utility>

namespace tavik_indexer::cache {

template <class Key, class Value, class Hash = std::hash<Key>>
class LruCache {
 public:
  // A capacity of 0 keeps one entry. Without a byte bound only the count limits the cache.
  explicit LruCache(size_t capacity, size_t byte_capacity = std::numeric_limits<size_t>::max())
      : capacity_(capacity == 0 ? 1 : capacity), byte_capacity_(byte_capacity) {}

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

  // The value under `key`, in place (valid until the next insert); a hit makes the entry the
  // most recently used.
  Value* find(const Key& key) {
    if (map_.empty()) return nullptr;
    auto it = map_.find(key);
    if (it == map_.end()) return nullptr;
    it->second.stamp = ++tick_;
    return &it->second.value;
  }

  // Stores `value` (of `bytes` bytes) under `key` and returns the value the key held before,
  // if any. A new key in a full cache evicts the least recently used entries first; replacing
  // a key evicts others only when the larger value breaks the byte bound.
  std::optional<Value> insert(Key key, Value value, size_t bytes = 0) {
    const uint64_t stamp = ++tick_;
    auto it = map_.find(key);
    if (it != map_.end()) {
      std::optional<Value> old(std::move(it->second.value));
      bytes_ = bytes_ - it->second.bytes + bytes;
      it->second = Entry{std::move(value), stamp, bytes};
      evict_over_bytes(&it->first);
      return old;
    }
    while (!map_.empty() && (map_.size() >= capacity_ || bytes_ + bytes > byte_capacity_)) evict_oldest(nullptr);
    map_.emplace(std::move(key), Entry{std::move(value), stamp, bytes});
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

 private:
  struct Entry {
    Value value;
    uint64_t stamp;
    size_t bytes;
  };

  void evict_over_bytes(const Key* keep) {
    while (bytes_ > byte_capacity_ && map_.size() > 1) evict_oldest(keep);
  }

  // Removes the least recently used entry other than `keep`.
  void evict_oldest(const Key* keep) {
    auto oldest = map_.end();
    for (auto it = map_.begin(); it != map_.end(); ++it) {
      if (keep != nullptr && &it->first == keep) continue;
      if (oldest == map_.end() || it->second.stamp < oldest->second.stamp) oldest = it;
    }
    if (oldest == map_.end()) return;
    bytes_ -= oldest->second.bytes;
    map_.erase(oldest);
  }

  std::unordered_map<Key, Entry, Hash> map_;
  uint64_t tick_ = 0;
  size_t capacity_;
  size_t byte_capacity_;
  size_t bytes_ = 0;
};

}  // namespace tavik_indexer::cache
