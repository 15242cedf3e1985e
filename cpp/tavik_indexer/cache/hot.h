// The hot caches: values built or loaded recently, kept in memory for the life of the process.
//
// Three process-wide groups, each behind one mutex of its own and created on first use with
// the capacities the memory-cache settings hold at that moment (0 counts as 1); a group keeps
// its capacities afterwards. SKILLS_HOT holds, per skill, the texts of its chunk folder, its
// merged document and its skills index (skills_index_hot.h): each of its three caches counts
// skills (one entry per chunk folder, per merged document, per skills index) and is bounded in
// bytes too (the limits below). They evict least recently used first, except that a running
// search keeps what it has used (SkillsSearchPass). BM25_HOT holds open BM25 indexes and,
// beside them, the bytes that named the last few catalogs' indexes; TOOLS_HOT holds one-tool
// catalog indexes by the content hash of the tool's definition and the entry's id; these two
// evict least recently used first. Nothing is ever removed except by eviction, and nothing is
// checked against the disk.
//
// Values are shared immutable objects: a store takes the value over, and a lookup hands out
// another reference to the same object, so a hit copies nothing. Keys are structured (the
// parts of a key are never joined into one text), so no two distinct keys can share a slot.
// A path enters a key as its display text (UTF-8, invalid sequences as U+FFFD).
//
// Thread-safe. A group's mutex is held for one lookup or one store only: never during file
// input or output, never while building a value, and never together with another lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/fts/analyzer.h"
#include "platform/json/value.h"
#include "platform/result.h"
#include "plenko_tools/build_index.h"
#include "tavik_indexer/cache/bm25_handle.h"
#include "tavik_indexer/cache/folder_writes.h"
#include "tavik_indexer/tiktoken/count.h"

namespace tavik_indexer::cache {

using platform::Result;
namespace json = platform::json;

// Entry folder and chunk-variant folder of a merged skill document.
using MergedDocKey = std::pair<std::string, std::optional<std::string>>;

// A BM25 index: the caller's cache key and the analyzer its documents were indexed with.
struct Bm25HotKey {
  std::string key;
  fts::AnalyzerOptions analyzer;
  bool operator==(const Bm25HotKey&) const = default;
};

// The display text of a path as it enters a key.
std::string path_key_text(std::string_view path);

MergedDocKey merged_doc_key(std::string_view entry_dir, std::optional<std::string_view> variant_dir);

// Entry folder, document id and chunk-variant folder of a skills index.
using SkillsIndexKey = std::tuple<std::string, std::string, std::optional<std::string>>;

SkillsIndexKey skills_index_key(std::string_view entry_dir, std::string_view doc_id,
                                std::optional<std::string_view> variant_dir);

// The byte bounds of the skills caches, 368 MiB together. Per skill of S bytes of Markdown
// the three take about 1.3 S (chunk texts), 1.9 S (merged document) and 3.8 S (skills index),
// so these bounds let the default counts (1,024 skills) hold skills of up to about 40 KB on
// average whole (published skills average 15 KB).
inline constexpr size_t kChunkTextBytes = size_t{64} << 20;
inline constexpr size_t kMergedDocumentBytes = size_t{96} << 20;
inline constexpr size_t kSkillsIndexBytes = size_t{160} << 20;
inline constexpr size_t kSourcePrefixBytes = size_t{16} << 20;  // beside the skills indexes
inline constexpr size_t kKeptCountBytes = size_t{32} << 20;     // likewise

// This process's writes into skill entry folders, so that what a reader read of a folder before
// such a write is not stored after it (where it would stand beside what the write stored, or
// be served after it): a reader that will store what it reads takes a mark before it reads and
// hands it to the store, which then keeps nothing when the entry folder or the chunk folder it
// names, in any spelling (folder_writes.h), was written into since the mark.
using WriteMark = uint64_t;
WriteMark write_mark();
// Counts one write into the folders (the entry folder and the folders of the files written).
void note_folder_writes(std::span<const std::string> folders);

// The text of the file at `path`, from the cache or read (as UTF-8) and stored in the entry
// of its folder. A failed read returns the system's error text and stores nothing.
Result<std::shared_ptr<const std::string>> read_chunk_body(const std::string& path);

// The texts of the files `names` of the folder `dir` (each read at `dir` joined with the
// name), from the folder's entry or read and stored there, under one lookup and at most one
// store; null for a file that cannot be read (nothing is stored for it).
std::vector<std::shared_ptr<const std::string>> read_chunk_bodies(std::string_view dir,
                                                                  std::span<const std::string> names);

// What this process wrote into the folder `dir` (file names and texts) replaces the entry of
// every key that names the folder, in any spelling: names not among them are no longer served
// from it, and what a search prepared of the folder is dropped. No entry is made.
void replace_chunk_texts(const WrittenFolder& dir,
                         const std::vector<std::pair<std::string, std::shared_ptr<const std::string>>>& texts);

// What a skills search reads of one chunk folder for one merged document of its entry: the
// document's stored id and path, and the chunks its structure names that hold text after their
// frontmatter (ascending ids, each with its file's text and the text searched). Made by the
// search; kept in the folder's entry of the chunk texts, while that entry lives, no text is
// stored in it and the document is the one it was made for.
struct PreparedChunks {
  std::string stored_id;
  std::string doc_path;
  std::vector<uint32_t> chunk_ids;
  std::vector<std::shared_ptr<const std::string>> bodies;
  std::vector<std::string_view> contents;  // views into `bodies`
};
// The prepared chunks kept for the folder and this document, or null.
std::shared_ptr<const PreparedChunks> find_prepared_chunks(std::string_view dir,
                                                           const std::shared_ptr<const json::Value>& document);
// Keeps them in the folder's entry, when it has one (made from every text they hold).
void keep_prepared_chunks(std::string_view dir, const std::shared_ptr<const json::Value>& document,
                          std::shared_ptr<const PreparedChunks> prepared);

// About how many bytes a JSON value holds in memory, for the byte bounds.
size_t json_bytes(const json::Value& v);

// The merged document of a skill entry, when cached.
std::shared_ptr<const json::Value> get_merged_document(std::string_view entry_dir,
                                                       std::optional<std::string_view> variant_dir);
// Stores the document and returns it, now shared with the cache. With `read_from`, the mark
// taken before the document was read from disk: nothing is stored when a write came since.
std::shared_ptr<const json::Value> store_merged_document(std::string_view entry_dir,
                                                         std::optional<std::string_view> variant_dir,
                                                         json::Value document,
                                                         std::optional<WriteMark> read_from = std::nullopt);
// Forgets the merged document kept under the key: the next lookup goes to the disk.
void drop_merged_document(const MergedDocKey& key);

// The keys of the merged documents kept for the entry folder, in any spelling, in no order.
std::vector<MergedDocKey> merged_document_keys(const WrittenFolder& entry_dir);

// One search's walk over the skills it is given, for as long as the object lives. Each search
// reads every skill, so the skills caches keep what a running search has used instead of
// taking in what does not fit (pass_lru.h): past their capacity, a repeated search reads
// only the skills that do not fit. Searches may run at once, each with its own.
class SkillsSearchPass {
 public:
  SkillsSearchPass();
  ~SkillsSearchPass();
  SkillsSearchPass(const SkillsSearchPass&) = delete;
  SkillsSearchPass& operator=(const SkillsSearchPass&) = delete;

 private:
  uint64_t pass_;
};

// What one skills cache holds (entries, and the bytes it accounts for them) and its bounds.
struct SkillsCacheStats {
  std::string name;
  uint64_t entries = 0;
  uint64_t bytes = 0;
  uint64_t capacity = 0;
  uint64_t byte_capacity = 0;
};
// The skills caches' figures: chunk texts, merged documents, skills indexes, source prefixes
// and kept counts. None before the group's first use (asking creates nothing).
std::vector<SkillsCacheStats> skills_cache_stats();

std::optional<Bm25IndexHandle> lookup_index_handle(const Bm25HotKey& key);
void store_index_handle(Bm25HotKey key, Bm25IndexHandle handle);

// The bytes a catalog fingerprint was hashed from (settings prefix, documents, analyzer
// suffix) and the fingerprint itself, so that a catalog seen again can be named by an exact
// comparison of its bytes instead of hashing them again. Kept in BM25_HOT beside the
// indexes those fingerprints name: at most 4 catalogs and 16 MB of document bytes, most
// recently used first, the oldest dropped first.
struct HashedCatalog {
  std::string prefix;
  std::string body;
  std::string suffix;
  std::string hex;
};
using SharedHashedCatalog = std::shared_ptr<const HashedCatalog>;

// The kept catalogs, most recently used first (a copy of the list: compare without the lock).
std::vector<SharedHashedCatalog> recent_hashed_catalogs();
// Marks a kept catalog as just used.
void touch_hashed_catalog(const SharedHashedCatalog& catalog);
// Keeps a catalog (replacing one with the same fingerprint) and drops what exceeds the bounds.
void store_hashed_catalog(SharedHashedCatalog catalog);

using SharedCatalogIndex = std::shared_ptr<const plenko_tools::build::CatalogIndex>;

// What the token counts in a catalog's metadata files were counted under: the tokenizer's
// basis and the JSON extension (a file with it is counted as JSON).
struct CountStamp {
  tiktoken::CountBasis tokens;
  std::string json_ext;
  bool operator==(const CountStamp&) const = default;
};

// A one-tool catalog index as TOOLS_HOT keeps it, with the stamp of its counts.
struct ToolCatalogEntry {
  plenko_tools::build::CatalogIndex index;
  CountStamp counted_with;
};
using SharedToolCatalogEntry = std::shared_ptr<const ToolCatalogEntry>;

// A one-tool catalog index: the content hash of the tool's definition and the entry's id.
// Entries with one definition and different ids build different files, so each has its own.
using ToolCatalogKey = std::pair<std::string, std::string>;

// The one-tool catalog entry stored under the key, or null.
SharedToolCatalogEntry lookup_tool_catalog(const ToolCatalogKey& key);
void store_tool_catalog(ToolCatalogKey key, SharedToolCatalogEntry catalog);

}  // namespace tavik_indexer::cache
