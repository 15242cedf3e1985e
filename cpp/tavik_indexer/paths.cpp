/*
 * Forwards process-wide path settings to the catalog library's store.
 */
#include "tavik_indexer/paths.h"

namespace tavik_indexer::paths {

void configure(PathConfig config) { plenko_tools::paths::configure(std::move(config)); }

}  // namespace tavik_indexer::paths
