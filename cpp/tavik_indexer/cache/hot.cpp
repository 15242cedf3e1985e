#include "tavik_indexer/cache/hot.h"

// The BM25 and tool-catalog groups and the key builders; the skills group lives in
// skills_hot_group.h and the files named there.
#include <algorithm>
#include <mutex>

#include "platform/utf8.h"
#include "tavik_indexer/cache/key_hash.h"
#include "tavik_indexer/cache/lru.h"
#include "tavik_indexer/cache/memory_config.h"

namespace tavik_indexer::cache {

namespace {

struct Bm25HotCaches {
  explicit Bm25HotCaches(const MemoryCacheConfig& c) : indexes(c.lru_search_indexes) {}
  std::mutex lock;
  LruCache<Bm25HotKey, Bm25IndexHandle, KeyHash> indexes;
  std::vector<SharedHashedCatalog> hashed_catalogs;  // most recently used first
};

constexpr size_t kHashedCatalogCount = 4;
constexpr size_t kHashedCatalogBytes = size_t{16} << 20;

struct ToolsHotCache {
  explicit ToolsHotCache(const MemoryCacheConfig& c) : catalogs(c.lru_tool_catalogs) {}
  std::mutex lock;
  LruCache<ToolCatalogKey, SharedToolCatalogEntry, KeyHash> catalogs;
};

Bm25HotCaches& bm25_hot() {
  // Never destroyed: lock-released calls of daemon threads may still use it while the process exits.
  static auto* group = new Bm25HotCaches(memory_cache_config());
  return *group;
}

ToolsHotCache& tools_hot() {
  // Never destroyed: lock-released calls of daemon threads may still use it while the process exits.
  static auto* group = new ToolsHotCache(memory_cache_config());
  return *group;
}

}  // namespace

std::string path_key_text(std::string_view path) { return platform::utf8::to_lossy(path); }

MergedDocKey merged_doc_key(std::string_view entry_dir, std::optional<std::string_view> variant_dir) {
  std::optional<std::string> variant;
  if (variant_dir) variant = path_key_text(*variant_dir);
  return {path_key_text(entry_dir), std::move(variant)};
}

SkillsIndexKey skills_index_key(std::string_view entry_dir, std::string_view doc_id,
                                std::optional<std::string_view> variant_dir) {
  std::optional<std::string> variant;
  if (variant_dir) variant = path_key_text(*variant_dir);
  return {path_key_text(entry_dir), std::string(doc_id), std::move(variant)};
}

std::optional<Bm25IndexHandle> lookup_index_handle(const Bm25HotKey& key) {
  Bm25HotCaches& g = bm25_hot();
  std::lock_guard held(g.lock);
  return g.indexes.get_cloned(key);
}

void store_index_handle(Bm25HotKey key, Bm25IndexHandle handle) {
  Bm25HotCaches& g = bm25_hot();
  std::optional<Bm25IndexHandle> replaced;
  std::lock_guard held(g.lock);
  replaced = g.indexes.insert(std::move(key), std::move(handle));
}

SharedToolCatalogEntry lookup_tool_catalog(const ToolCatalogKey& key) {
  ToolsHotCache& g = tools_hot();
  std::lock_guard held(g.lock);
  return g.catalogs.get_cloned(key).value_or(nullptr);
}

void store_tool_catalog(ToolCatalogKey key, SharedToolCatalogEntry catalog) {
  ToolsHotCache& g = tools_hot();
  std::optional<SharedToolCatalogEntry> replaced;
  std::lock_guard held(g.lock);
  replaced = g.catalogs.insert(std::move(key), std::move(catalog));
}

std::vector<SharedHashedCatalog> recent_hashed_catalogs() {
  Bm25HotCaches& g = bm25_hot();
  std::lock_guard held(g.lock);
  return g.hashed_catalogs;
}

void touch_hashed_catalog(const SharedHashedCatalog& catalog) {
  Bm25HotCaches& g = bm25_hot();
  std::lock_guard held(g.lock);
  auto& kept = g.hashed_catalogs;
  auto it = std::find(kept.begin(), kept.end(), catalog);
  if (it != kept.end()) std::rotate(kept.begin(), it, it + 1);
}

void store_hashed_catalog(SharedHashedCatalog catalog) {
  Bm25HotCaches& g = bm25_hot();
  std::vector<SharedHashedCatalog> dropped;  // freed after the lock is let go
  std::lock_guard held(g.lock);
  auto& kept = g.hashed_catalogs;
  // Another thread may have hashed the same catalog meanwhile: keep one of them.
  std::erase_if(kept, [&](const SharedHashedCatalog& e) {
    if (e->hex != catalog->hex) return false;
    dropped.push_back(e);
    return true;
  });
  kept.insert(kept.begin(), std::move(catalog));
  size_t bytes = 0;
  size_t n = 0;
  while (n < kept.size() && n < kHashedCatalogCount && bytes + kept[n]->body.size() <= kHashedCatalogBytes) {
    bytes += kept[n]->body.size();
    ++n;
  }
  for (size_t i = n; i < kept.size(); ++i) dropped.push_back(std::move(kept[i]));
  kept.resize(n);
}

}  // namespace tavik_indexer::cache
