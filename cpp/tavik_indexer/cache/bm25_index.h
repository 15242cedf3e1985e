// The BM25 index cache: each distinct corpus is indexed once per process, and once for all
// processes where the disk can be used.
//
// build_or_open_bm25_index looks in the hot cache first, then opens the index that an
// earlier build left in "<index_dir>/<key>/search_index", else builds it there under the
// folder's build lock, and where the disk cannot or must not be used (or the lock stays
// taken for 5 seconds) builds it in memory. Index folders are built in a temporary sibling
// and renamed into place whole, and a folder is opened only when its index verifies (its
// checksum, its number of documents and its analyzer settings), so a half-built or foreign
// folder is rebuilt, never used.
//
// The key must name exactly this corpus under `analyzer` (the catalog fingerprint does); the
// index is built with `analyzer`, and the handle analyses queries with the index's own
// settings. Thread-safe: any number of callers at once; the hot cache's lock is held for one
// lookup or store only, and the build lock is the only lock held across a build.
#pragma once

#include <string>

#include "platform/fts/analyzer.h"
#include "platform/fts/index.h"
#include "platform/result.h"
#include "tavik_indexer/bm25/corpus_index.h"
#include "tavik_indexer/cache/bm25_handle.h"
#include "tavik_indexer/cache/cache_result.h"

namespace tavik_indexer::cache {

using platform::Result;

inline constexpr const char* kIndexFolderName = "search_index";

// The handle of the corpus's index and how it was obtained (a hot hit reports the status the
// handle was made with). An empty corpus gives a fresh in-memory index of no documents that
// is neither looked up nor kept. force_memory keeps the disk out (the hot cache still serves).
// Errors are those of a failed build; a failed open or lock only leads to the next way.
Result<CacheResult<Bm25IndexHandle>> build_or_open_bm25_index(const bm25::Corpus& corpus, const std::string& key,
                                                              bool force_memory,
                                                              const fts::AnalyzerOptions& analyzer);

// The index stored in the folder (its file verified whole), or the reason it cannot be read.
Result<fts::Index> open_disk_index(const std::string& folder);

// A handle that owns the index, with a query analyzer of the index's own settings.
Bm25IndexHandle from_index(fts::Index index, bool disk_backed, CacheStatus status);

}  // namespace tavik_indexer::cache
