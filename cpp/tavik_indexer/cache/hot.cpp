#include "tavik_indexer/cache/hot.h"

#include <algorithm>
#include <functional>
#include <mutex>

#include "platform/fs.h"
#include "platform/utf8.h"
#include "tavik_indexer/cache/lru.h"
#include "tavik_indexer/cache/memory_config.h"
#include "tavik_indexer/cache/skills_index_hot.h"

namespace tavik_indexer::cache {

namespace {

inline size_t combine(size_t seed, size_t h) { return seed ^ (h + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2)); }

struct KeyHash {
  size_t operator()(const MergedDocKey& k) const {
    return combine(std::hash<std::string>{}(k.first), std::hash<std::optional<std::string>>{}(k.second));
  }
  size_t operator()(const SkillsIndexKey& k) const {
    const size_t h = combine(std::hash<std::string>{}(std::get<0>(k)), std::hash<std::string>{}(std::get<1>(k)));
    return combine(h, std::hash<std::optional<std::string>>{}(std::get<2>(k)));
  }
  size_t operator()(const ToolCatalogKey& k) const {
    return combine(std::hash<std::string>{}(k.first), std::hash<std::string>{}(k.second));
  }
  size_t operator()(const Bm25HotKey& k) const {
    const size_t flags = (k.analyzer.remove_stop_words ? 1u : 0u) | (k.analyzer.stem_english ? 2u : 0u);
    return combine(std::hash<std::string>{}(k.key), flags);
  }
};

template <class V>
using SharedLru = LruCache<std::string, std::shared_ptr<const V>>;

struct SkillsHotCaches {
  explicit SkillsHotCaches(const MemoryCacheConfig& c)
      : chunk_bodies(c.lru_chunk_bodies), merged_documents(c.lru_merged_documents), skills_index(c.lru_skills_index) {}
  std::mutex lock;
  SharedLru<std::string> chunk_bodies;
  LruCache<MergedDocKey, std::shared_ptr<const json::Value>, KeyHash> merged_documents;
  LruCache<SkillsIndexKey, std::shared_ptr<const pageindex::SkillsIndex>, KeyHash> skills_index;
};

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

SkillsHotCaches& skills_hot() {
  static SkillsHotCaches group(memory_cache_config());
  return group;
}

Bm25HotCaches& bm25_hot() {
  static Bm25HotCaches group(memory_cache_config());
  return group;
}

ToolsHotCache& tools_hot() {
  static ToolsHotCache group(memory_cache_config());
  return group;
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

Result<std::shared_ptr<const std::string>> read_chunk_body(const std::string& path) {
  std::string key = path_key_text(path);
  SkillsHotCaches& g = skills_hot();
  {
    std::lock_guard held(g.lock);
    if (auto hit = g.chunk_bodies.get_cloned(key)) return std::move(*hit);
  }
  auto text = platform::fs::read_text_file(path);
  if (!text) return platform::fail(std::move(text.error()));
  auto body = std::make_shared<const std::string>(std::move(*text));
  std::optional<std::shared_ptr<const std::string>> replaced;
  {
    std::lock_guard held(g.lock);
    replaced = g.chunk_bodies.insert(std::move(key), body);
  }
  return body;
}

std::shared_ptr<const json::Value> get_merged_document(std::string_view entry_dir,
                                                       std::optional<std::string_view> variant_dir) {
  MergedDocKey key = merged_doc_key(entry_dir, variant_dir);
  SkillsHotCaches& g = skills_hot();
  std::lock_guard held(g.lock);
  return g.merged_documents.get_cloned(key).value_or(nullptr);
}

std::shared_ptr<const json::Value> store_merged_document(std::string_view entry_dir,
                                                         std::optional<std::string_view> variant_dir,
                                                         json::Value document) {
  MergedDocKey key = merged_doc_key(entry_dir, variant_dir);
  auto shared = std::make_shared<const json::Value>(std::move(document));
  SkillsHotCaches& g = skills_hot();
  std::optional<std::shared_ptr<const json::Value>> replaced;
  {
    std::lock_guard held(g.lock);
    replaced = g.merged_documents.insert(std::move(key), shared);
  }
  return shared;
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

namespace hot {

std::shared_ptr<const pageindex::SkillsIndex> find_skills_index(std::string_view entry_dir, std::string_view doc_id,
                                                                const std::optional<std::string>& variant_dir) {
  SkillsIndexKey key = skills_index_key(entry_dir, doc_id, variant_dir);
  SkillsHotCaches& g = skills_hot();
  std::lock_guard held(g.lock);
  return g.skills_index.get_cloned(key).value_or(nullptr);
}

std::optional<pageindex::SkillsIndex> get_skills_index(std::string_view entry_dir, std::string_view doc_id,
                                                       const std::optional<std::string>& variant_dir) {
  std::shared_ptr<const pageindex::SkillsIndex> found = find_skills_index(entry_dir, doc_id, variant_dir);
  if (!found) return std::nullopt;
  return found->clone();  // the caller's own copy, made without the lock
}

void store_skills_index(std::string_view entry_dir, std::string_view doc_id,
                        const std::optional<std::string>& variant_dir, pageindex::SkillsIndex index) {
  SkillsIndexKey key = skills_index_key(entry_dir, doc_id, variant_dir);
  auto shared = std::make_shared<const pageindex::SkillsIndex>(std::move(index));
  SkillsHotCaches& g = skills_hot();
  std::optional<std::shared_ptr<const pageindex::SkillsIndex>> replaced;  // freed after the lock
  std::lock_guard held(g.lock);
  replaced = g.skills_index.insert(std::move(key), std::move(shared));
}

}  // namespace hot

}  // namespace tavik_indexer::cache
