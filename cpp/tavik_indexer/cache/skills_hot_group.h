// The SKILLS_HOT group of hot.h, for the files that implement its caches: chunk texts
// (chunk_texts_hot.cpp), merged documents (merged_documents_hot.cpp), skills indexes with the
// source prefixes and kept counts beside them (skills_index_hot.cpp), and the group itself with
// its searches and figures (skills_hot_group.cpp). Not for use outside them.
//
// One mutex over all of it; every function that touches a cache holds it for one lookup or
// one store, never during file input or output.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "tavik_indexer/cache/compact_index.h"
#include "tavik_indexer/cache/folder_writes.h"
#include "tavik_indexer/cache/hot.h"
#include "tavik_indexer/cache/key_hash.h"
#include "tavik_indexer/cache/memory_config.h"
#include "tavik_indexer/cache/pass_lru.h"
#include "tavik_indexer/cache/skills_index_hot.h"

namespace tavik_indexer::cache {

namespace skills_group {

using SharedText = std::shared_ptr<const std::string>;

inline constexpr size_t kWriteSlots = 4096;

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
inline size_t chunk_text_bytes(const std::string& name, const std::string& text) { return name.size() + text.size() + 96; }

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
inline std::atomic<bool>& skills_group_made() {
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
  // This process's writes into entry folders: their count, and the count at the last write
  // into the folders of each slot (folder_writes.h).
  uint64_t writes = 0;
  std::vector<uint64_t> folder_writes = std::vector<uint64_t>(kWriteSlots, 0);
};

// Whether a folder (its slot) was written into since `mark`. Called with the mutex held.
inline bool written_since(const SkillsHotCaches& g, std::optional<size_t> slot, std::optional<WriteMark> mark) {
  return slot && mark && g.folder_writes[*slot] > *mark;
}

// The slot of a folder whose read a store must check, or none when there is no mark to check.
std::optional<size_t> slot_to_check(std::string_view folder, std::optional<WriteMark> mark);

// The keys of one of the group's caches whose folder (`folder_of(key)`) names the folder
// written into. Takes the group's mutex.
template <class Cache, class FolderOf>
auto keys_naming(SkillsHotCaches& g, Cache SkillsHotCaches::*cache, const WrittenFolder& written, FolderOf folder_of) {
  std::vector<typename Cache::key_type> keys;
  std::lock_guard held(g.lock);
  (g.*cache).for_each_key([&](const auto& key) {
    if (written.names(folder_of(key))) keys.push_back(key);
  });
  return keys;
}

// The group, made on first use; never destroyed (lock-released calls of daemon threads may
// still use it while the process exits).
SkillsHotCaches& skills_hot();

}  // namespace skills_group
}  // namespace tavik_indexer::cache
