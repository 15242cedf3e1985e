/*
 * Builds a fresh in-memory index of the corpus with the process-wide analyzer on every call,
 * ignoring key and force_memory, and returns it in a shared handle.
 */
#include "tavik_indexer/bm25/index_source.h"

namespace tavik_indexer::bm25 {

Result<Bm25IndexHandle> build_or_open_bm25_index(const Corpus& corpus, const std::string& /*key*/,
                                                 bool /*force_memory*/) {
  auto index = build_ram_index(corpus);
  if (!index) return platform::fail(std::move(index.error()));
  return Bm25IndexHandle{std::make_shared<const fts::Index>(std::move(*index)), false};
}

}  // namespace tavik_indexer::bm25
