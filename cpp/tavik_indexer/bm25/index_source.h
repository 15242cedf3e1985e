// Where score_corpus_cached gets the index of a corpus from.
//
// For now every call builds a fresh in-memory index; the key is not used yet. The handle
// shares the index, so copies are cheap and the index lives while any copy does.
// Thread-safe.
#pragma once

#include <memory>
#include <string>

#include "platform/fts/index.h"
#include "tavik_indexer/bm25/corpus_index.h"

namespace tavik_indexer::bm25 {

struct Bm25IndexHandle {
  std::shared_ptr<const fts::Index> index;
  bool disk_backed = false;
};

// Every returned index holds one document per corpus text, in corpus order.
Result<Bm25IndexHandle> build_or_open_bm25_index(const Corpus& corpus, const std::string& key, bool force_memory);

}  // namespace tavik_indexer::bm25
