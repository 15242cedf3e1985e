// What the disk writer writes: cache entries of the tool-catalog cache and of the skills
// registry, on the writer thread or at once on the caller's.
//
// Stateless apart from the process-wide writer (disk_writer.h); thread-safe.
#pragma once

#include <memory>
#include <string>

#include "platform/result.h"
#include "plenko_tools/build_index.h"
#include "tavik_indexer/pageindex/types.h"

namespace tavik_indexer::cache {

// A copy of the file map without "tools.json" and "manifest.json", which an entry folder of
// the tool-catalog cache does not hold.
plenko_tools::build::FileMap cache_files_only(const plenko_tools::build::FileMap& files);

// Writes a one-tool catalog index into its entry folder of the tool-catalog cache: every
// file but "tools.json" and "manifest.json" (unchanged files are not rewritten, nothing is
// removed), then the completion marker, which is removed first so that a folder is never
// taken as complete while a write is under way or after one was cut short. Temporaries that
// killed writes of these files left behind are removed (platform::fs::remove_stale_temps).
platform::Result<void> write_tool_cache_sync(const std::string& entry_dir,
                                             const plenko_tools::build::CatalogIndex& index);

// Queues write_tool_cache_sync for the disk writer. The index is shared, not copied: it is
// immutable once built.
struct ToolCatalogJob {
  std::string entry_dir;
  std::shared_ptr<const plenko_tools::build::CatalogIndex> index;
  void write() const;  // the result is dropped: a failed write is reported nowhere
};
void enqueue_tool_catalog(std::string entry_dir, std::shared_ptr<const plenko_tools::build::CatalogIndex> index);

// A skills index to be written into its entry folder.
struct SkillsIndexJob {
  std::string entry_dir;
  pageindex::SkillsIndex index;
  void write() const;  // the result is dropped: a failed write is reported nowhere
};

// Writes the index into the entry folder: on the disk writer's thread when the setting
// async_disk_writes is on (returning at once), else before returning. Failures pass silently.
void maybe_enqueue_skills_index(std::string entry_dir, pageindex::SkillsIndex index);

}  // namespace tavik_indexer::cache
