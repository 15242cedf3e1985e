// Where score_corpus_cached gets the index of a corpus from: the BM25 index cache, which
// keeps indexes in memory for the process and on disk for every process.
#pragma once

#include "tavik_indexer/cache/bm25_index.h"

namespace tavik_indexer::bm25 {

using cache::Bm25IndexHandle;
using cache::build_or_open_bm25_index;

}  // namespace tavik_indexer::bm25
