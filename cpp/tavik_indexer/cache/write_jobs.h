// What the disk writer writes: cache entries of the tool-catalog cache and of the skills
// registry, on the writer thread or at once on the caller's.
//
// Stateless apart from the process-wide writer (disk_writer.h); thread-safe.
#pragma once

#include "plenko_tools/build_index.h"

namespace tavik_indexer::cache {

// A copy of the file map without "tools.json" and "manifest.json", which an entry folder of
// the tool-catalog cache does not hold.
plenko_tools::build::FileMap cache_files_only(const plenko_tools::build::FileMap& files);

}  // namespace tavik_indexer::cache
