#include "tavik_indexer/cache/hot.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>

#include "platform/fs.h"
#include "platform/path.h"
#include "platform/utf8.h"
#include "tavik_indexer/cache/compact_index.h"
#include "tavik_indexer/cache/lru.h"
#include "tavik_indexer/cache/memory_config.h"
#include "tavik_indexer/cache/pass_lru.h"
#include "tavik_indexer/cache/skills_index_hot.h"
#include "tavik_indexer/pageindex/reconstruct.h"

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

using SharedText = std::shared_ptr<const std::string>;

// The texts read so far from one chunk folder, by file name. It grows in place, under the
// group's mutex, as further files of the folder are read; a store drops what a search
// prepared of the texts before.
struct ChunkFolder {
  std::unordered_map<std::string, SharedText> texts;
  std::weak_ptr<const json::Value> prepared_for;  // the merged document `prepared` was made for
  std::shared_ptr<const PreparedChunks> prepared;
  size_t prepared_bytes = 0;
};

// What a stored text adds to its folder's entry: the text, its name and the map's node.
size_t chunk_text_bytes(const std::string& name, const std::string& text) { return name.size() + text.size() + 96; }

// The passage counts of one skill, valid for one stored index under one tokenizer basis.
struct KeptCounts {
  std::weak_ptr<const pageindex::SkillsIndex> index;
  tiktoken::CountBasis basis;
  std::shared_ptr<hot::KeptCountTable> counts = std::make_shared<hot::KeptCountTable>();
  std::unordered_map<std::string, hot::KeptPassage> passages;
  size_t passage_bytes = 0;  // the passages' keys and texts

  bool made_from(const std::shared_ptr<const pageindex::SkillsIndex>& i, const tiktoken::CountBasis& b) const {
    return !index.owner_before(i) && !i.owner_before(index) && !index.expired() && basis == b;
  }
};

// Set once the skills group exists, so that its figures can be asked for without making it.
std::atomic<bool>& skills_group_made() {
  static std::atomic<bool> made{false};
  return made;
}

// The source prefix of one skill, valid while its stored index is the one it was read for.
struct KeptPrefix {
  std::weak_ptr<const pageindex::SkillsIndex> index;
  std::shared_ptr<const pageindex::parse::SkillPrefix> prefix;

  bool read_for(const std::shared_ptr<const pageindex::SkillsIndex>& i) const {
    return !index.owner_before(i) && !i.owner_before(index) && !index.expired();
  }
};

// Each search walks every skill it is given, so these caches keep what a running search used
// rather than the least recently used order alone (pass_lru.h): a search over more skills
// than fit reads only those that do not fit.
struct SkillsHotCaches {
  explicit SkillsHotCaches(const MemoryCacheConfig& c)
      : chunk_bodies(passes, c.lru_chunk_bodies, kChunkTextBytes),
        merged_documents(passes, c.lru_merged_documents, kMergedDocumentBytes),
        skills_index(passes, c.lru_skills_index, kSkillsIndexBytes),
        source_prefixes(passes, c.lru_skills_index, kSourcePrefixBytes),
        kept_counts(passes, c.lru_skills_index, kKeptCountBytes) {
    skills_group_made().store(true);
  }
  std::mutex lock;
  PassClock passes;  // the searches running
  PassLruCache<std::string, ChunkFolder> chunk_bodies;  // by folder
  PassLruCache<MergedDocKey, std::shared_ptr<const json::Value>, KeyHash> merged_documents;
  PassLruCache<SkillsIndexKey, std::shared_ptr<const CompactSkillsIndex>, KeyHash> skills_index;
  PassLruCache<SkillsIndexKey, KeptPrefix, KeyHash> source_prefixes;  // per skill, as its index is stored
  PassLruCache<SkillsIndexKey, KeptCounts, KeyHash> kept_counts;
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
  // Never destroyed: lock-released calls of daemon threads may still use it while the process exits.
  static auto* group = new SkillsHotCaches(memory_cache_config());
  return *group;
}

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

namespace {

// Adds texts read from the folder under `key` to its entry, making the entry when the folder
// has none (or had it evicted meanwhile). Returns a new entry the cache did not keep, for the
// caller to free after the lock. Called with the group's mutex held.
std::optional<ChunkFolder> store_chunk_texts(SkillsHotCaches& g, const std::string& key,
                                             std::span<const std::string* const> names,
                                             std::span<const SharedText* const> texts) {
  ChunkFolder* folder = g.chunk_bodies.find(key);
  if (folder == nullptr) {
    ChunkFolder made;
    size_t bytes = 0;
    for (size_t i = 0; i < names.size(); ++i) {
      if (made.texts.insert_or_assign(*names[i], *texts[i]).second) bytes += chunk_text_bytes(*names[i], **texts[i]);
    }
    return g.chunk_bodies.insert(key, std::move(made), bytes);
  }
  size_t added = 0;
  for (size_t i = 0; i < names.size(); ++i) {
    if (folder->texts.insert_or_assign(*names[i], *texts[i]).second) added += chunk_text_bytes(*names[i], **texts[i]);
  }
  if (folder->prepared != nullptr) {
    g.chunk_bodies.shrink(key, folder->prepared_bytes);
    folder->prepared.reset();
    folder->prepared_for.reset();
    folder->prepared_bytes = 0;
  }
  g.chunk_bodies.grow(key, added);
  return std::nullopt;
}

bool same_owner(const std::weak_ptr<const json::Value>& a, const std::shared_ptr<const json::Value>& b) {
  return !a.owner_before(b) && !b.owner_before(a) && !a.expired();
}

}  // namespace

bool holds_chunk_texts(std::string_view dir) {
  const std::string key = path_key_text(dir);
  SkillsHotCaches& g = skills_hot();
  std::lock_guard held(g.lock);
  return g.chunk_bodies.find(key) != nullptr;
}

void replace_chunk_texts(std::string_view dir, std::vector<std::pair<std::string, SharedText>> texts) {
  ChunkFolder written;
  size_t bytes = 0;
  for (auto& [name, text] : texts) {
    if (text == nullptr) continue;
    const size_t added = chunk_text_bytes(name, *text);
    if (written.texts.insert_or_assign(std::move(name), std::move(text)).second) bytes += added;
  }
  const std::string key = path_key_text(dir);
  SkillsHotCaches& g = skills_hot();
  std::optional<ChunkFolder> replaced;  // freed after the lock
  std::lock_guard held(g.lock);
  if (g.chunk_bodies.find(key) == nullptr) return;
  replaced = g.chunk_bodies.insert(key, std::move(written), bytes);
}

std::shared_ptr<const PreparedChunks> find_prepared_chunks(std::string_view dir,
                                                                const std::shared_ptr<const json::Value>& document) {
  if (document == nullptr) return nullptr;
  const std::string key = path_key_text(dir);
  SkillsHotCaches& g = skills_hot();
  std::lock_guard held(g.lock);
  const ChunkFolder* folder = g.chunk_bodies.find(key);
  if (folder == nullptr || folder->prepared == nullptr || !same_owner(folder->prepared_for, document)) return nullptr;
  return folder->prepared;
}

void keep_prepared_chunks(std::string_view dir, const std::shared_ptr<const json::Value>& document,
                          std::shared_ptr<const PreparedChunks> prepared) {
  if (document == nullptr || prepared == nullptr) return;
  // The views and pointers, and the two strings; the texts are the folder's own.
  const size_t bytes = sizeof(PreparedChunks) + prepared->stored_id.size() + prepared->doc_path.size() +
                       prepared->chunk_ids.size() * (sizeof(uint32_t) + sizeof(SharedText) + sizeof(std::string_view));
  const std::string key = path_key_text(dir);
  SkillsHotCaches& g = skills_hot();
  std::lock_guard held(g.lock);
  ChunkFolder* folder = g.chunk_bodies.find(key);
  if (folder == nullptr) return;
  // Only texts the folder holds: a text read since would have dropped them.
  for (size_t i = 0; i < prepared->chunk_ids.size(); ++i) {
    // GCC 12 warns that "text" + std::string may memcpy overlapping bytes (-Wrestrict):
    // a false positive of its inlined std::string insert, which never overlaps here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
    auto it = folder->texts.find("c" + std::to_string(prepared->chunk_ids[i]) + ".md");
#pragma GCC diagnostic pop
    if (it == folder->texts.end() || it->second != prepared->bodies[i]) return;
  }
  g.chunk_bodies.shrink(key, folder->prepared_bytes);
  folder->prepared = std::move(prepared);
  folder->prepared_for = document;
  folder->prepared_bytes = bytes;
  g.chunk_bodies.grow(key, bytes);
}

std::vector<SharedText> read_chunk_bodies(std::string_view dir, std::span<const std::string> names) {
  std::vector<SharedText> out(names.size());
  const std::string key = path_key_text(dir);
  SkillsHotCaches& g = skills_hot();
  std::vector<size_t> missing;
  {
    std::lock_guard held(g.lock);
    const ChunkFolder* folder = g.chunk_bodies.find(key);
    for (size_t i = 0; i < names.size(); ++i) {
      if (folder != nullptr) {
        if (auto it = folder->texts.find(names[i]); it != folder->texts.end()) {
          out[i] = it->second;
          continue;
        }
      }
      missing.push_back(i);
    }
  }
  std::vector<const std::string*> read_names;
  std::vector<const SharedText*> read_texts;
  for (size_t i : missing) {
    auto text = platform::fs::read_text_file(platform::path::join(dir, names[i]));
    if (!text) continue;
    out[i] = std::make_shared<const std::string>(std::move(*text));
    read_names.push_back(&names[i]);
    read_texts.push_back(&out[i]);
  }
  if (read_names.empty()) return out;
  std::optional<ChunkFolder> not_kept;  // freed after the lock
  std::lock_guard held(g.lock);
  not_kept = store_chunk_texts(g, key, read_names, read_texts);
  return out;
}

Result<SharedText> read_chunk_body(const std::string& path) {
  // Keyed by the text before the last separator, which is all the entry needs: the file is
  // read at `path` itself.
  const size_t slash = path.rfind('/');
  const std::string key = path_key_text(slash == std::string::npos ? std::string_view() : std::string_view(path).substr(0, slash));
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  SkillsHotCaches& g = skills_hot();
  {
    std::lock_guard held(g.lock);
    if (const ChunkFolder* folder = g.chunk_bodies.find(key)) {
      if (auto it = folder->texts.find(name); it != folder->texts.end()) return it->second;
    }
  }
  auto text = platform::fs::read_text_file(path);
  if (!text) return platform::fail(std::move(text.error()));
  const SharedText body = std::make_shared<const std::string>(std::move(*text));
  const std::string* names[] = {&name};
  const SharedText* texts[] = {&body};
  std::optional<ChunkFolder> not_kept;  // freed after the lock
  std::lock_guard held(g.lock);
  not_kept = store_chunk_texts(g, key, names, texts);
  return body;
}

size_t json_bytes(const json::Value& v) {
  size_t n = sizeof(json::Value);
  switch (v.kind()) {
    case json::Value::Kind::String:
      n += v.as_string().size();
      break;
    case json::Value::Kind::Array:
      for (const json::Value& e : v.as_array()) n += json_bytes(e);
      break;
    case json::Value::Kind::Object:
      for (const auto& [key, value] : v.as_object()) n += sizeof(std::string) + key.size() + json_bytes(value);
      break;
    default:
      break;
  }
  return n;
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
  const size_t bytes = json_bytes(*shared);
  SkillsHotCaches& g = skills_hot();
  std::optional<std::shared_ptr<const json::Value>> replaced;
  {
    std::lock_guard held(g.lock);
    replaced = g.merged_documents.insert(std::move(key), shared, bytes);
  }
  return shared;
}

SkillsSearchPass::SkillsSearchPass() {
  SkillsHotCaches& g = skills_hot();
  std::lock_guard held(g.lock);
  pass_ = g.passes.begin();
}

SkillsSearchPass::~SkillsSearchPass() {
  SkillsHotCaches& g = skills_hot();
  std::lock_guard held(g.lock);
  g.passes.end(pass_);
}

std::vector<SkillsCacheStats> skills_cache_stats() {
  if (!skills_group_made().load()) return {};
  SkillsHotCaches& g = skills_hot();
  std::lock_guard held(g.lock);
  auto of = [](std::string name, const auto& cache) {
    return SkillsCacheStats{std::move(name), cache.size(), cache.bytes(), cache.capacity(), cache.byte_capacity()};
  };
  return {of("chunk_bodies", g.chunk_bodies), of("merged_documents", g.merged_documents),
          of("skills_index", g.skills_index), of("source_prefixes", g.source_prefixes),
          of("kept_counts", g.kept_counts)};
}

std::vector<MergedDocKey> merged_document_keys(std::string_view entry_dir) {
  const std::string entry = path_key_text(entry_dir);
  std::vector<MergedDocKey> keys;
  SkillsHotCaches& g = skills_hot();
  std::lock_guard held(g.lock);
  g.merged_documents.for_each_key([&](const MergedDocKey& k) {
    if (k.first == entry) keys.push_back(k);
  });
  return keys;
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
  const std::shared_ptr<const CompactSkillsIndex>* kept = g.skills_index.find(key);
  return kept != nullptr ? (*kept)->reader : nullptr;
}

std::optional<pageindex::SkillsIndex> get_skills_index(std::string_view entry_dir, std::string_view doc_id,
                                                       const std::optional<std::string>& variant_dir) {
  SkillsIndexKey key = skills_index_key(entry_dir, doc_id, variant_dir);
  SkillsHotCaches& g = skills_hot();
  std::shared_ptr<const CompactSkillsIndex> kept;
  {
    std::lock_guard held(g.lock);
    kept = g.skills_index.get_cloned(key).value_or(nullptr);
  }
  if (!kept) return std::nullopt;
  return whole_skills_index(*kept);  // the caller's own copy, made without the lock
}

std::shared_ptr<const pageindex::SkillsIndex> store_skills_index(std::string_view entry_dir, std::string_view doc_id,
                                                                 const std::optional<std::string>& variant_dir,
                                                                 pageindex::SkillsIndex index) {
  SkillsIndexKey key = skills_index_key(entry_dir, doc_id, variant_dir);
  auto kept = std::make_shared<const CompactSkillsIndex>(compact_skills_index(std::move(index)));
  std::shared_ptr<const pageindex::SkillsIndex> reader = kept->reader;
  const size_t bytes = kept->bytes;
  SkillsHotCaches& g = skills_hot();
  std::optional<std::shared_ptr<const CompactSkillsIndex>> replaced;  // freed after the lock
  std::lock_guard held(g.lock);
  replaced = g.skills_index.insert(std::move(key), std::move(kept), bytes);
  return reader;
}

std::vector<SkillsIndexKey> skills_index_keys(std::string_view entry_dir) {
  const std::string entry = path_key_text(entry_dir);
  std::vector<SkillsIndexKey> keys;
  SkillsHotCaches& g = skills_hot();
  std::lock_guard held(g.lock);
  g.skills_index.for_each_key([&](const SkillsIndexKey& k) {
    if (std::get<0>(k) == entry) keys.push_back(k);
  });
  return keys;
}

pageindex::parse::SkillPrefix source_prefix(const SkillsIndexKey& skill,
                                            const std::shared_ptr<const pageindex::SkillsIndex>& index,
                                            const std::string& stored_path) {
  SkillsHotCaches& g = skills_hot();
  if (index != nullptr) {
    std::lock_guard held(g.lock);
    if (const KeptPrefix* kept = g.source_prefixes.find(skill); kept != nullptr && kept->read_for(index)) {
      return *kept->prefix;
    }
  }
  std::optional<pageindex::parse::SkillPrefix> read = pageindex::reconstruct::read_source_prefix(stored_path);
  if (!read) return {};
  if (index == nullptr) return std::move(*read);
  const size_t bytes = sizeof(KeptPrefix) + sizeof(*read) + std::get<0>(skill).size() + std::get<1>(skill).size() +
                       std::get<2>(skill).value_or("").size() + read->frontmatter.value_or("").size() +
                       read->preamble.value_or("").size() + 96;
  auto shared = std::make_shared<const pageindex::parse::SkillPrefix>(std::move(*read));
  std::optional<KeptPrefix> replaced;  // freed after the lock
  {
    std::lock_guard held(g.lock);
    replaced = g.source_prefixes.insert(skill, KeptPrefix{index, shared}, bytes);
  }
  return *shared;
}

const KeptCountTable::Context* KeptCountTable::context(const std::string& name) const {
  std::shared_lock held(lock_);
  auto it = contexts_.find(name);
  return it == contexts_.end() ? nullptr : &it->second;
}

std::optional<KeptCount> KeptCountTable::find(const Context& context, const std::string& items) const {
  std::shared_lock held(lock_);
  auto it = context.find(items);
  if (it == context.end()) return std::nullopt;
  return it->second;
}

size_t KeptCountTable::add(const std::string& context, const std::string& items, KeptCount count) {
  std::unique_lock held(lock_);
  auto [at, new_context] = contexts_.try_emplace(context);
  if (!at->second.try_emplace(items, count).second) return 0;
  return items.size() + 96 + (new_context ? context.size() + 96 : 0);
}

std::shared_ptr<const KeptCountTable> kept_count_table(const SkillsIndexKey& skill,
                                                       const std::shared_ptr<const pageindex::SkillsIndex>& index,
                                                       const tiktoken::CountBasis& basis) {
  SkillsHotCaches& g = skills_hot();
  std::lock_guard held(g.lock);
  const KeptCounts* kept = g.kept_counts.find(skill);
  if (kept == nullptr || !kept->made_from(index, basis)) return nullptr;
  return kept->counts;
}

namespace {

// The skill's kept counts made from `index` under `basis`, new ones replacing any others (moved
// to `replaced`, for the caller to free after the lock); null when there is no room for new
// ones. Called with the group's mutex held.
KeptCounts* kept_counts_made_from(SkillsHotCaches& g, const SkillsIndexKey& skill,
                                  const std::shared_ptr<const pageindex::SkillsIndex>& index,
                                  const tiktoken::CountBasis& basis, std::optional<KeptCounts>& replaced) {
  KeptCounts* kept = g.kept_counts.find(skill);
  if (kept == nullptr || !kept->made_from(index, basis)) {
    replaced = g.kept_counts.insert(skill, KeptCounts{index, basis, std::make_shared<KeptCountTable>(), {}, 0},
                                    sizeof(KeptCounts));
    kept = g.kept_counts.find(skill);
  }
  return kept;
}

}  // namespace

void keep_count(const SkillsIndexKey& skill, const std::shared_ptr<const pageindex::SkillsIndex>& index,
                const tiktoken::CountBasis& basis, const std::string& context, const std::string& items,
                KeptCount count) {
  SkillsHotCaches& g = skills_hot();
  std::optional<KeptCounts> replaced;  // freed after the lock
  std::lock_guard held(g.lock);
  KeptCounts* kept = kept_counts_made_from(g, skill, index, basis, replaced);
  if (kept == nullptr) return;
  if (const size_t added = kept->counts->add(context, items, count); added > 0) g.kept_counts.grow(skill, added);
}

std::optional<KeptPassage> find_kept_passage(const SkillsIndexKey& skill,
                                             const std::shared_ptr<const pageindex::SkillsIndex>& index,
                                             const tiktoken::CountBasis& basis, const std::string& passage) {
  SkillsHotCaches& g = skills_hot();
  std::lock_guard held(g.lock);
  const KeptCounts* kept = g.kept_counts.find(skill);
  if (kept == nullptr || !kept->made_from(index, basis)) return std::nullopt;
  auto it = kept->passages.find(passage);
  if (it == kept->passages.end()) return std::nullopt;
  return it->second;
}

void keep_passage(const SkillsIndexKey& skill, const std::shared_ptr<const pageindex::SkillsIndex>& index,
                  const tiktoken::CountBasis& basis, const std::string& passage, KeptPassage rebuilt) {
  const size_t bytes = passage.size() + (rebuilt.markdown != nullptr ? rebuilt.markdown->size() : 0) + 96;
  SkillsHotCaches& g = skills_hot();
  std::optional<KeptCounts> replaced;  // freed after the lock
  std::lock_guard held(g.lock);
  KeptCounts* kept = kept_counts_made_from(g, skill, index, basis, replaced);
  if (kept == nullptr) return;
  // One skill's passages stay a small share of the bound, however many queries match it.
  if (kept->passage_bytes + bytes > kKeptPassageBytesPerSkill) return;
  if (kept->passages.try_emplace(passage, std::move(rebuilt)).second) {
    kept->passage_bytes += bytes;
    g.kept_counts.grow(skill, bytes);
  }
}

}  // namespace hot

}  // namespace tavik_indexer::cache
