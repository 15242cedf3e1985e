/*
 * Makes the skills cache group once, runs search passes on its PassClock and reports its cache
 * sizes. It also keeps the write counts that let a store tell whether a folder changed since its
 * read began. write_mark hands out the current count, and note_folder_writes raises it and stamps
 * each written folder's slot. written_since compares that stamp with the mark.
 */
#include "tavik_indexer/cache/skills_hot_group.h"

#include "tavik_indexer/cache/folder_writes.h"

namespace tavik_indexer::cache {

namespace skills_group {

SkillsHotCaches& skills_hot() {
  // The capacities come from the settings as they stand at this first call; a later
  // configure_memory_cache does not resize the group.
  static auto* group = new SkillsHotCaches(memory_cache_config());
  return *group;
}

std::optional<size_t> slot_to_check(std::string_view folder, std::optional<WriteMark> mark) {
  // No mark means no check, so the caller's store is never skipped for a write.
  if (!mark) return std::nullopt;
  return folder_write_slot(folder, kWriteSlots);
}

}  // namespace skills_group

using skills_group::skills_group_made;
using skills_group::skills_hot;
using skills_group::SkillsHotCaches;

SkillsSearchPass::SkillsSearchPass() {
  SkillsHotCaches& g = skills_hot();
  std::lock_guard held(g.lock);
  // Begun under the group's mutex because the clock is shared by every cache of the group; the
  // destructor ends this same pass number.
  pass_ = g.passes.begin();
}

SkillsSearchPass::~SkillsSearchPass() {
  SkillsHotCaches& g = skills_hot();
  std::lock_guard held(g.lock);
  g.passes.end(pass_);
}

std::vector<SkillsCacheStats> skills_cache_stats() {
  // Reports nothing rather than creating the group just to measure it.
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

WriteMark write_mark() {
  SkillsHotCaches& g = skills_hot();
  std::lock_guard held(g.lock);
  return g.writes;
}

void note_folder_writes(std::span<const std::string> folders) {
  std::vector<size_t> slots;
  // Slots are computed before the lock is taken, so hashing stays outside the mutex.
  for (const std::string& f : folders) slots.push_back(folder_write_slot(f, skills_group::kWriteSlots));
  SkillsHotCaches& g = skills_hot();
  std::lock_guard held(g.lock);
  ++g.writes;
  // Every folder of one call gets the same new count. For example, with writes at 7, a reader that
  // took mark 7 later sees slot 8 > 7, and its store is skipped. A write to another folder of the
  // same slot counts too.
  for (size_t slot : slots) g.folder_writes[slot] = g.writes;
}

}  // namespace tavik_indexer::cache
