// BM25 indexes of a corpus (an ordered list of texts), in memory or in a folder, and the
// scoring of every document of such an index against a query.
//
// Document i of every index built here is corpus text i. Indexes are built with a copy of the
// process-wide analyzer taken when the build starts and never change afterwards, so they can
// be shared and searched from any number of threads. Query text is analysed once, with the
// process-wide analyzer in force at the time of the query, and the resulting tokens are
// looked up in the index as they are (a repeated token counts once per repetition).
// Everything here is thread-safe.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fts/index.h"
#include "platform/result.h"

namespace tavik_indexer::bm25 {

using platform::Result;
namespace fts = platform::fts;

// The texts of a corpus, in order; views whose texts the caller keeps alive during the call.
using Corpus = std::vector<std::string_view>;

// Adds the corpus texts to the builder, in order.
void add_corpus_documents(fts::IndexBuilder& builder, const Corpus& corpus);

// An in-memory index of the corpus (an empty corpus gives an index of no documents), built
// with the process-wide analyzer or with an analyzer of the given settings.
Result<fts::Index> build_ram_index(const Corpus& corpus);
Result<fts::Index> build_ram_index(const Corpus& corpus, const fts::AnalyzerOptions& analyzer);

// Builds the index and stores it in `folder`, which is replaced whole: a folder or a
// symbolic link at the path is removed first, missing parents are created. A plain file at
// the path is left alone and the build fails with the system's "Not a directory" text.
Result<fts::Index> build_disk_index(const Corpus& corpus, const std::filesystem::path& folder);
Result<fts::Index> build_disk_index(const Corpus& corpus, const std::filesystem::path& folder,
                                    const fts::AnalyzerOptions& analyzer);

// The index stored in `folder` by build_disk_index (in this or an earlier process).
Result<fts::Index> open_index_folder(const std::filesystem::path& folder);

// One score per document 0..n-1 for the query (n zeros when the query leaves no token after
// analysis; an empty list when n is 0). Documents at n or beyond are not reported.
Result<std::vector<double>> score_with_reader(std::string_view query, size_t n, const fts::Index& index);
// The same for a query already analysed into `tokens`.
std::vector<double> score_tokens(const std::vector<std::string>& tokens, size_t n, const fts::Index& index);

// A small in-memory index owned by its user (the similarity curve of the cohesion chunker).
struct CorpusScorer {
  fts::Index index;
  size_t num_docs = 0;

  // Fails with "corpus must not be empty" for an empty corpus.
  static Result<CorpusScorer> from_corpus(const Corpus& corpus);
  Result<std::vector<double>> score(std::string_view query) const {
    return score_with_reader(query, num_docs, index);
  }
};

// Scores the query against the corpus with the index that the BM25 index cache holds for
// `key`, which must name exactly this corpus under the analyzer settings `analyzer` (the
// catalog fingerprint does). The index is built with those settings and the query analysed
// with them. An empty corpus gives an empty list and touches no index.
Result<std::vector<double>> score_corpus_cached(std::string_view query, const Corpus& corpus, const std::string& key,
                                                const fts::AnalyzerOptions& analyzer);

}  // namespace tavik_indexer::bm25
