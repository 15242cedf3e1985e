// The hot skills-index cache: skills indexes loaded from entry folders, kept in memory so that
// repeated loads of one entry do not touch the disk.
//
// Part of the SKILLS_HOT group of hot.h: one cache of `lru_skills_index` entries (memory-cache
// settings at the group's first use), behind the group's mutex, which is held for one lookup
// or one store only (never during file input or output). Keys are structured: (entry folder,
// doc_id, chunk-variant folder or none), paths as their display text. An index is kept in the
// compact form the search reads (compact_index.h): find_skills_index hands out that form,
// shared; get_skills_index an independent copy of the whole index, made outside the lock.
// Nothing is compared with the disk: an entry stays until it is evicted or replaced by a store
// under the same key. Thread-safe.
#pragma once

#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "tavik_indexer/cache/folder_writes.h"
#include "tavik_indexer/pageindex/parse.h"
#include "tavik_indexer/pageindex/types.h"
#include "tavik_indexer/tiktoken/count.h"

namespace tavik_indexer::cache::hot {

// A copy of the index stored under the key, every file whole, or none; a hit makes it the
// most recently used.
std::optional<pageindex::SkillsIndex> get_skills_index(std::string_view entry_dir, std::string_view doc_id,
                                                       const std::optional<std::string>& variant_dir);
// The index stored under the key in the form the skills search reads (compact_index.h), shared
// and read-only, or null; a hit makes it the most recently used. No copy is made. Reading its
// documents, its chunk files, the bodies of nodes without text of their own and the token
// counts in front headers gives what the whole index gives; its other files may be left out
// or cut.
std::shared_ptr<const pageindex::SkillsIndex> find_skills_index(std::string_view entry_dir, std::string_view doc_id,
                                                                const std::optional<std::string>& variant_dir);
// Stores `index` under the key, replacing an entry with that key (a new key may evict others,
// or not be kept: see hot.h); returns the index as find_skills_index gives it. With
// `read_from`, the mark taken before the index was read from disk (hot.h's write marks):
// nothing is stored when a write into its folders came since.
std::shared_ptr<const pageindex::SkillsIndex> store_skills_index(std::string_view entry_dir, std::string_view doc_id,
                                                                 const std::optional<std::string>& variant_dir,
                                                                 pageindex::SkillsIndex index,
                                                                 std::optional<uint64_t> read_from = std::nullopt);
// Forgets the index kept under the key: the next load goes to the disk.
void drop_skills_index(const std::tuple<std::string, std::string, std::optional<std::string>>& key);

// The keys of the skills indexes kept for the entry folder, in any spelling, in no order.
std::vector<std::tuple<std::string, std::string, std::optional<std::string>>> skills_index_keys(
    const WrittenFolder& entry_dir);

// The frontmatter and preamble of a skill's source file (stored path, "~" form below the home
// directory), which a reconstruction falls back on when the document has none of its own.
// Read once per skill as its index is stored (entry folder, document id, chunk folder) and
// kept beside the skills indexes (counted with them) while `index` is the stored index they
// were read for: an entry stored anew, or a new entry folder of an edited skill, reads its
// source again; a source edited under an unchanged stored index is not read again. An
// unreadable file gives neither and is tried again next time.
pageindex::parse::SkillPrefix source_prefix(const std::tuple<std::string, std::string, std::optional<std::string>>& skill,
                                            const std::shared_ptr<const pageindex::SkillsIndex>& index,
                                            const std::string& stored_path);

// A token count a budget selection made of one passage of a skill, kept per skill (one entry
// per skill, counted with the skills indexes) for later selections. The counts of a skill
// hold while its stored index is the very index they were made from and the tokenizer's
// basis is the same; otherwise they are dropped at the next keep.
struct KeptCount {
  bool present = false;
  uint64_t tokens = 0;
  bool failed = false;
};
// `skill` names the skill as its index is stored (entry folder, document id, chunk folder);
// a passage is named by its context, what the passages one selection tries of a skill share
// (item kind, file path, frontmatter), and its items within that context.
void keep_count(const std::tuple<std::string, std::string, std::optional<std::string>>& skill,
                const std::shared_ptr<const pageindex::SkillsIndex>& index, const tiktoken::CountBasis& basis,
                const std::string& context, const std::string& items, KeptCount count);

// The kept counts of one skill as a table of their own, so that a selection takes the cache's
// lock once per skill and request (kept_count_table) and then reads each candidate's count
// under the table's own reader lock: its context once, then each passage by its items. Counts
// enter it only through keep_count, which holds the cache's lock and accounts their bytes.
class KeptCountTable {
 public:
  using Context = std::unordered_map<std::string, KeptCount>;  // by items
  // The counts kept under the context, or null; stays valid while the table lives.
  const Context* context(const std::string& name) const;
  std::optional<KeptCount> find(const Context& context, const std::string& items) const;
  // The bytes added: 0 when the passage was there.
  size_t add(const std::string& context, const std::string& items, KeptCount count);

 private:
  mutable std::shared_mutex lock_;
  std::unordered_map<std::string, Context> contexts_;
};
// The skill's kept counts, or null when it has none made from `index` under `basis`.
std::shared_ptr<const KeptCountTable> kept_count_table(
    const std::tuple<std::string, std::string, std::optional<std::string>>& skill,
    const std::shared_ptr<const pageindex::SkillsIndex>& index, const tiktoken::CountBasis& basis);

// A passage a search rebuilt of a skill's chunks and its token count (count_tokens, or none
// when that failed), kept beside the counts above under the same conditions: the stored index
// the passage was rebuilt from and the tokenizer's basis. `passage` names the chunks. A
// skill keeps at most kKeptPassageBytesPerSkill of passages; further ones are not kept.
struct KeptPassage {
  std::shared_ptr<const std::string> markdown;
  std::optional<size_t> tokens;
};
inline constexpr size_t kKeptPassageBytesPerSkill = size_t{256} << 10;
std::optional<KeptPassage> find_kept_passage(
    const std::tuple<std::string, std::string, std::optional<std::string>>& skill,
    const std::shared_ptr<const pageindex::SkillsIndex>& index, const tiktoken::CountBasis& basis,
    const std::string& passage);
void keep_passage(const std::tuple<std::string, std::string, std::optional<std::string>>& skill,
                  const std::shared_ptr<const pageindex::SkillsIndex>& index, const tiktoken::CountBasis& basis,
                  const std::string& passage, KeptPassage rebuilt);

}  // namespace tavik_indexer::cache::hot
