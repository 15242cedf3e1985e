#include "tavik_indexer/cache/skills_index_hot.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/utf8.h"

namespace tavik_indexer::cache::hot {

namespace {

struct Key {
  std::string entry_dir;
  std::string doc_id;
  std::optional<std::string> variant_dir;
  bool operator==(const Key&) const = default;
};

struct KeyHash {
  size_t operator()(const Key& k) const {
    size_t h = std::hash<std::string>()(k.entry_dir);
    h = h * 1000003u ^ std::hash<std::string>()(k.doc_id);
    h = h * 1000003u ^ (k.variant_dir ? std::hash<std::string>()(*k.variant_dir) + 1 : 0);
    return h;
  }
};

Key make_key(std::string_view entry_dir, std::string_view doc_id, const std::optional<std::string>& variant_dir) {
  Key k{platform::utf8::to_lossy(entry_dir), std::string(doc_id), std::nullopt};
  if (variant_dir) k.variant_dir = platform::utf8::to_lossy(*variant_dir);
  return k;
}

struct Entry {
  std::shared_ptr<const pageindex::SkillsIndex> index;
  uint64_t stamp;
};

// Eviction scans for the oldest stamp: cheap at this capacity.
struct Cache {
  std::mutex lock;
  std::unordered_map<Key, Entry, KeyHash> entries;
  uint64_t tick = 0;
};

Cache& cache() {
  static Cache c;
  return c;
}

}  // namespace

std::optional<pageindex::SkillsIndex> get_skills_index(std::string_view entry_dir, std::string_view doc_id,
                                                       const std::optional<std::string>& variant_dir) {
  Key key = make_key(entry_dir, doc_id, variant_dir);
  std::shared_ptr<const pageindex::SkillsIndex> found;
  {
    Cache& c = cache();
    std::lock_guard guard(c.lock);
    auto it = c.entries.find(key);
    if (it == c.entries.end()) return std::nullopt;
    it->second.stamp = ++c.tick;
    found = it->second.index;
  }
  return found->clone();
}

void store_skills_index(std::string_view entry_dir, std::string_view doc_id,
                        const std::optional<std::string>& variant_dir, pageindex::SkillsIndex index) {
  Key key = make_key(entry_dir, doc_id, variant_dir);
  auto shared = std::make_shared<const pageindex::SkillsIndex>(std::move(index));
  std::shared_ptr<const pageindex::SkillsIndex> dropped;  // freed after the lock is released
  Cache& c = cache();
  std::lock_guard guard(c.lock);
  auto it = c.entries.find(key);
  if (it != c.entries.end()) {
    dropped = std::move(it->second.index);
    it->second = Entry{std::move(shared), ++c.tick};
    return;
  }
  if (c.entries.size() >= kSkillsIndexCapacity) {
    auto oldest = c.entries.begin();
    for (auto e = c.entries.begin(); e != c.entries.end(); ++e) {
      if (e->second.stamp < oldest->second.stamp) oldest = e;
    }
    dropped = std::move(oldest->second.index);
    c.entries.erase(oldest);
  }
  c.entries.emplace(std::move(key), Entry{std::move(shared), ++c.tick});
}

}  // namespace tavik_indexer::cache::hot
