// The indexer's view of the path settings: the catalog library's record, keys and home rules.
#pragma once

#include "plenko_tools/paths.h"

namespace tavik_indexer::paths {

using namespace plenko_tools::paths;

// Stores new path settings for the whole process (the catalog library's record).
void configure(PathConfig config);

}  // namespace tavik_indexer::paths
