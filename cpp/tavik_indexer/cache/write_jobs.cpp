#include "tavik_indexer/cache/write_jobs.h"

#include "tavik_indexer/cache/disk_writer.h"
#include "tavik_indexer/cache/memory_config.h"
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

void SkillsIndexJob::write() const { (void)skills_io::write_skills_index(index, entry_dir); }

void maybe_enqueue_skills_index(std::string entry_dir, pageindex::SkillsIndex index) {
  SkillsIndexJob job{std::move(entry_dir), std::move(index)};
  if (memory_cache_config().async_disk_writes) {
    disk_writer().enqueue([job = std::move(job)] { job.write(); });
  } else {
    job.write();
  }
}

}  // namespace tavik_indexer::cache
