// A small least-recently-used cache: a hash map of key to (value, stamp) and a counter.
//
// Every insert and every hit raises the counter and stamps the entry with it, so stamps are
// unique and the entry with the smallest stamp is the one least recently stored or found.
// There is no recency list: eviction scans every entry, which is cheap at the capacities
// used here (tens to hundreds of entries). A miss changes nothing.
//
// Not synchronised: each owner keeps its caches behind a lock of its own. Values are
// returned as copies; callers that want to share large values store shared_ptr<const T>, so a
// copy is one reference-count update.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>
#include <utility>

namespace tavik_indexer::cache {

template <class Key, class Value, class Hash = std::hash<Key>>
class LruCache {
 public:
  // A capacity of 0 keeps one entry.
  explicit LruCache(size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

  size_t capacity() const { return capacity_; }
  size_t size() const { return map_.size(); }

  // A copy of the value under `key`; a hit makes the entry the most recently used.
  std::optional<Value> get_cloned(const Key& key) {
    if (map_.empty()) return std::nullopt;
    auto it = map_.find(key);
    if (it == map_.end()) return std::nullopt;
    it->second.stamp = ++tick_;
    return it->second.value;
  }

  // Stores `value` under `key` and returns the value the key held before, if any. A new key
  // in a full cache evicts the least recently used entry first; replacing a key never evicts.
  std::optional<Value> insert(Key key, Value value) {
    const uint64_t stamp = ++tick_;
    auto it = map_.find(key);
    if (it != map_.end()) {
      std::optional<Value> old(std::move(it->second.value));
      it->second = Entry{std::move(value), stamp};
      return old;
    }
    if (map_.size() >= capacity_) evict_oldest();
    map_.emplace(std::move(key), Entry{std::move(value), stamp});
    return std::nullopt;
  }

 private:
  struct Entry {
    Value value;
    uint64_t stamp;
  };

  void evict_oldest() {
    auto oldest = map_.begin();
    for (auto it = map_.begin(); it != map_.end(); ++it) {
      if (it->second.stamp < oldest->second.stamp) oldest = it;
    }
    if (oldest != map_.end()) map_.erase(oldest);
  }

  std::unordered_map<Key, Entry, Hash> map_;
  uint64_t tick_ = 0;
  size_t capacity_;
};

}  // namespace tavik_indexer::cache
