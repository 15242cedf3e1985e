/*
 * Keeps per-skill data in the skills group: compact skills indexes, the source prefix read for a
 * stored index, and per-skill tables of token counts and rebuilt passages. A stored index is
 * compacted outside the mutex, and callers get back the shared reader it carries. Prefixes, counts
 * and passages are tied to that reader by weak pointers. They are reused only while they were made
 * for the same live index and, for counts and passages, the same tokenizer basis. Each function
 * holds the mutex for one lookup or store and frees any replaced value after releasing it.
 */
#include "tavik_indexer/cache/skills_index_hot.h"

#include <optional>

#include "tavik_indexer/cache/compact_index.h"
#include "tavik_indexer/cache/hot.h"
#include "tavik_indexer/cache/skills_hot_group.h"
#include "tavik_indexer/pageindex/reconstruct.h"

namespace tavik_indexer::cache {

using skills_group::KeptCounts;
using skills_group::KeptPrefix;
using skills_group::skills_hot;
using skills_group::written_since;
using skills_group::SkillsHotCaches;

namespace hot {

std::shared_ptr<const pageindex::SkillsIndex> find_skills_index(std::string_view entry_dir, std::string_view doc_id,
                                                                const std::optional<std::string>& variant_dir) {
  SkillsIndexKey key = skills_index_key(entry_dir, doc_id, variant_dir);
  SkillsHotCaches& g = skills_hot();
  std::lock_guard held(g.lock);
  // find touches the entry, so a lookup also marks it used in the running pass.
  const std::shared_ptr<const CompactSkillsIndex>* kept = g.skills_index.find(key);
  // Callers get the shared reader the compact form carries, not a copy.
  return kept != nullptr ? (*kept)->reader : nullptr;
}

std::optional<pageindex::SkillsIndex> get_skills_index(std::string_view entry_dir, std::string_view doc_id,
                                                       const std::optional<std::string>& variant_dir) {
  SkillsIndexKey key = skills_index_key(entry_dir, doc_id, variant_dir);
  SkillsHotCaches& g = skills_hot();
  std::shared_ptr<const CompactSkillsIndex> kept;
  {
    std::lock_guard held(g.lock);
    // Only the shared pointer is copied under the lock; the full index is rebuilt after the lock
    // is released.
    kept = g.skills_index.get_cloned(key).value_or(nullptr);
  }
  if (!kept) return std::nullopt;
  return whole_skills_index(*kept);  // the caller's own copy, made without the lock
}

std::shared_ptr<const pageindex::SkillsIndex> store_skills_index(std::string_view entry_dir, std::string_view doc_id,
                                                                 const std::optional<std::string>& variant_dir,
                                                                 pageindex::SkillsIndex index,
                                                                 std::optional<WriteMark> read_from) {
  SkillsIndexKey key = skills_index_key(entry_dir, doc_id, variant_dir);
  // Compacting happens before the lock, and its size estimate is what the cache counts for the
  // entry.
  auto kept = std::make_shared<const CompactSkillsIndex>(compact_skills_index(std::move(index)));
  std::shared_ptr<const pageindex::SkillsIndex> reader = kept->reader;
  const size_t bytes = kept->bytes;
  const std::optional<size_t> entry_slot = skills_group::slot_to_check(entry_dir, read_from);
  const std::optional<size_t> chunk_slot =
      variant_dir ? skills_group::slot_to_check(*variant_dir, read_from) : std::nullopt;
  SkillsHotCaches& g = skills_hot();
  std::optional<std::shared_ptr<const CompactSkillsIndex>> replaced;  // freed after the lock
  std::lock_guard held(g.lock);
  // If a folder was written since `read_from`, the index is returned unstored, and the caller
  // still gets a usable reader.
  if (written_since(g, entry_slot, read_from) || written_since(g, chunk_slot, read_from)) return reader;
  // When a running pass blocks the store, insert hands `kept` back into `replaced`; the returned
  // reader stays alive through its own shared pointer.
  replaced = g.skills_index.insert(std::move(key), std::move(kept), bytes);
  return reader;
}

void drop_skills_index(const SkillsIndexKey& key) {
  SkillsHotCaches& g = skills_hot();
  std::optional<std::shared_ptr<const CompactSkillsIndex>> dropped;  // freed after the lock
  std::lock_guard held(g.lock);
  dropped = g.skills_index.erase(key);
}

std::vector<SkillsIndexKey> skills_index_keys(const WrittenFolder& entry_dir) {
  // The first part of the key is the entry folder that a write is matched against.
  return skills_group::keys_naming(skills_hot(), &SkillsHotCaches::skills_index, entry_dir,
                                   [](const SkillsIndexKey& k) -> const std::string& { return std::get<0>(k); });
}

pageindex::parse::SkillPrefix source_prefix(const SkillsIndexKey& skill,
                                            const std::shared_ptr<const pageindex::SkillsIndex>& index,
                                            const std::string& stored_path) {
  SkillsHotCaches& g = skills_hot();
  if (index != nullptr) {
    std::lock_guard held(g.lock);
    // A kept prefix is reused only when it was read for this same index object (same owner) and
    // that index is still alive; otherwise the prefix is read again from the file.
    if (const KeptPrefix* kept = g.source_prefixes.find(skill); kept != nullptr && kept->read_for(index)) {
      return *kept->prefix;
    }
  }
  // The file is read without the mutex held.
  std::optional<pageindex::parse::SkillPrefix> read = pageindex::reconstruct::read_source_prefix(stored_path);
  // A failed read gives an empty prefix and keeps nothing.
  if (!read) return {};
  // Without an index there is nothing to tie the prefix to, so it is returned and not cached.
  if (index == nullptr) return std::move(*read);
  // A rough size: the record, the key's three texts, the prefix's two optional texts and 96 bytes
  // of overhead.
  const size_t bytes = sizeof(KeptPrefix) + sizeof(*read) + std::get<0>(skill).size() + std::get<1>(skill).size() +
                       std::get<2>(skill).value_or("").size() + read->frontmatter.value_or("").size() +
                       read->preamble.value_or("").size() + 96;
  auto shared = std::make_shared<const pageindex::parse::SkillPrefix>(std::move(*read));
  std::optional<KeptPrefix> replaced;  // freed after the lock
  {
    std::lock_guard held(g.lock);
    // The insert may be declined when running passes hold the room; the prefix is returned either
    // way.
    replaced = g.source_prefixes.insert(skill, KeptPrefix{index, shared}, bytes);
  }
  return *shared;
}

const KeptCountTable::Context* KeptCountTable::context(const std::string& name) const {
  // A shared lock lets several readers look up at once, while add takes the lock exclusively.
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
  // When `items` already has a count under `context`, the first count stays and 0 is returned, so
  // the caller grows nothing.
  if (!at->second.try_emplace(items, count).second) return 0;
  // The bytes this adds to the owning entry. For example, items "ab" under a new context "c" add 2
  // + 96 + 1 + 96 = 195, and under an existing context 98.
  return items.size() + 96 + (new_context ? context.size() + 96 : 0);
}

std::shared_ptr<const KeptCountTable> kept_count_table(const SkillsIndexKey& skill,
                                                       const std::shared_ptr<const pageindex::SkillsIndex>& index,
                                                       const tiktoken::CountBasis& basis) {
  SkillsHotCaches& g = skills_hot();
  std::lock_guard held(g.lock);
  const KeptCounts* kept = g.kept_counts.find(skill);
  // Counts made for another index object, an expired one or another basis are treated as missing.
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
    // A stale entry is replaced in place. For a skill with no entry, insert may instead decline
    // for lack of room and hand the new value back in `replaced`.
    replaced = g.kept_counts.insert(skill, KeptCounts{index, basis, std::make_shared<KeptCountTable>(), {}, 0},
                                    sizeof(KeptCounts));
    // Looked up again because insert returns no pointer; null here means the new entry was not
    // stored.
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
  // grow may evict other skills' entries, least recently used first, to restore the byte bound.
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
  // Returns a copy of the kept passage.
  return it->second;
}

void keep_passage(const SkillsIndexKey& skill, const std::shared_ptr<const pageindex::SkillsIndex>& index,
                  const tiktoken::CountBasis& basis, const std::string& passage, KeptPassage rebuilt) {
  // A rough size: the passage key, its markdown text when present, and 96 bytes of overhead.
  const size_t bytes = passage.size() + (rebuilt.markdown != nullptr ? rebuilt.markdown->size() : 0) + 96;
  SkillsHotCaches& g = skills_hot();
  std::optional<KeptCounts> replaced;  // freed after the lock
  std::lock_guard held(g.lock);
  KeptCounts* kept = kept_counts_made_from(g, skill, index, basis, replaced);
  if (kept == nullptr) return;
  // One skill's passages stay a small share of the bound, however many queries match it.
  if (kept->passage_bytes + bytes > kKeptPassageBytesPerSkill) return;
  // A passage already kept stays and the new one is dropped, so its bytes are counted only once.
  if (kept->passages.try_emplace(passage, std::move(rebuilt)).second) {
    kept->passage_bytes += bytes;
    g.kept_counts.grow(skill, bytes);
  }
}

}  // namespace hot

}  // namespace tavik_indexer::cache
