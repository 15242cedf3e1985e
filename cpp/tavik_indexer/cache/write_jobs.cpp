/*
 * Writes built indexes into cache entry folders, either at once or as jobs on the process-wide
 * disk writer. A tool-catalog write keeps a strict order: remove the completion marker, write the
 * filtered files, then write the marker again. Because of this order, tool_cache_valid sees a
 * folder as complete only after its last file is written. The job structs carry what a queued
 * lambda needs, and their write methods discard the result.
 */
#include "tavik_indexer/cache/write_jobs.h"

#include "platform/fs.h"
#include "plenko_tools/catalog_io.h"
#include "tavik_indexer/cache/disk_writer.h"
#include "tavik_indexer/cache/memory_config.h"
#include "tavik_indexer/cache/tool_entry_folder.h"
#include "tavik_indexer/skills_io.h"

namespace tavik_indexer::cache {

plenko_tools::build::FileMap cache_files_only(const plenko_tools::build::FileMap& files) {
  plenko_tools::build::FileMap out;
  out.reserve(files.size());
  for (const auto& [path, text] : files) {
    if (path != "tools.json" && path != "manifest.json") out.emplace(path, text);
  }
  return out;
}

platform::Result<void> write_tool_cache_sync(const std::string& entry_dir,
                                             const plenko_tools::build::CatalogIndex& index) {
  const std::string marker = platform::fs::join(entry_dir, kEntryCompleteMarker);
  if (platform::fs::exists(marker)) {
    // If the marker cannot be removed, the write stops before any file is touched, so a folder
    // that still looks complete is never partly rewritten.
    if (auto removed = platform::fs::remove_file(marker); !removed) return removed;
  }
  // Only the file map is filtered; the tool list goes through as given.
  const plenko_tools::build::CatalogIndex to_write{index.tools, cache_files_only(index.files)};
  if (auto written = plenko_tools::catalog_io::write_catalog_index(to_write, entry_dir, false); !written) {
    return written;
  }
  // The marker is written only after write_catalog_index has succeeded; any earlier failure
  // returns without it.
  if (auto written = platform::fs::write_file_atomic(marker, ""); !written) return written;
  platform::fs::remove_stale_temps(entry_dir, {kEntryCompleteMarker});
  return {};
}

void ToolCatalogJob::write() const { (void)write_tool_cache_sync(entry_dir, *index); }

void enqueue_tool_catalog(std::string entry_dir, std::shared_ptr<const plenko_tools::build::CatalogIndex> index) {
  // The job, and the shared index it holds, is moved into the lambda, which keeps the index alive
  // until the writer thread runs it.
  disk_writer().enqueue([job = ToolCatalogJob{std::move(entry_dir), std::move(index)}] { job.write(); });
}

void SkillsIndexJob::write() const { (void)skills_io::write_skills_index(index, entry_dir); }

void maybe_enqueue_skills_index(std::string entry_dir, pageindex::SkillsIndex index) {
  SkillsIndexJob job{std::move(entry_dir), std::move(index)};
  // The setting is read on each call, so a change affects only later calls.
  if (memory_cache_config().async_disk_writes) {
    disk_writer().enqueue([job = std::move(job)] { job.write(); });
  } else {
    job.write();
  }
}

}  // namespace tavik_indexer::cache
