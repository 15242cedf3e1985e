#include "tavik_indexer/cache/write_jobs.h"

namespace tavik_indexer::cache {

plenko_tools::build::FileMap cache_files_only(const plenko_tools::build::FileMap& files) {
  plenko_tools::build::FileMap out;
  out.reserve(files.size());
  for (const auto& [path, text] : files) {
    if (path != "tools.json" && path != "manifest.json") out.emplace(path, text);
  }
  return out;
}

}  // namespace tavik_indexer::cache
