/*
 * Builds, stores, opens and scores BM25 indexes over a corpus. Every build goes through
 * build_with, which sizes an IndexBuilder from the corpus and adds the texts in order, so document
 * i is text i. The in-memory variants differ only in where the analyzer comes from. The disk
 * variant clears the target folder, builds in memory and writes one index file under the format's
 * file name. Scoring analyses the query into tokens and copies the index's float scores into
 * doubles for the first n documents. CorpusScorer owns a freshly built index, while
 * score_corpus_cached gets its index from the index cache under the caller's key.
 */
#include "tavik_indexer/bm25/corpus_index.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "platform/fts/index_file.h"
#include "platform/fts/index_format.h"
#include "tavik_indexer/analyzer.h"
#include "tavik_indexer/bm25/index_source.h"

namespace tavik_indexer::bm25 {

namespace {

std::string error_text(const std::error_code& ec) { return fts::os_error_text(ec.value()); }

// Removes what stands at `folder` when it is a folder (with its contents) or a symbolic link
// (the link itself). Anything else is an error and stays where it is.
Result<void> clear_index_folder(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // symlink_status inspects a link itself rather than its target, so removing a link to a folder
  // leaves the target's contents in place.
  const fs::file_status st = fs::symlink_status(folder, ec);
  if (ec) {
    // A missing path counts as already cleared, whether it is reported through the error code or
    // as not_found.
    if (ec == std::errc::no_such_file_or_directory) return {};
    return platform::fail(error_text(ec));
  }
  if (st.type() == fs::file_type::not_found) return {};
  if (st.type() == fs::file_type::symlink) {
    if (!fs::remove(folder, ec)) return platform::fail(error_text(ec));
    return {};
  }
  // Regular files, sockets and other non-folders fail here and are not touched.
  if (st.type() != fs::file_type::directory) return platform::fail(fts::os_error_text(ENOTDIR));
  fs::remove_all(folder, ec);
  if (ec) return platform::fail(error_text(ec));
  return {};
}

}  // namespace

void add_corpus_documents(fts::IndexBuilder& builder, const Corpus& corpus) {
  size_t bytes = 0;
  // The text sizes are summed so the builder can reserve for every document and byte once, before
  // any document is added.
  for (const auto& text : corpus) bytes += text.size();
  builder.reserve(corpus.size(), bytes);
  builder.add_documents(corpus);
}

namespace {

Result<fts::Index> build_with(const Corpus& corpus, fts::Analyzer analyzer) {
  fts::IndexBuilder builder(std::move(analyzer));
  add_corpus_documents(builder, corpus);
  return std::move(builder).finish();
}

}  // namespace

Result<fts::Index> build_ram_index(const Corpus& corpus) {
  return build_with(corpus, analyzer::registered_text_analyzer());
}

Result<fts::Index> build_ram_index(const Corpus& corpus, const fts::AnalyzerOptions& analyzer) {
  return build_with(corpus, fts::Analyzer(analyzer));
}

Result<fts::Index> build_disk_index(const Corpus& corpus, const std::filesystem::path& folder) {
  // The analyzer settings are read once, at call time, and stay fixed for this build even if the
  // configuration changes meanwhile.
  return build_disk_index(corpus, folder, analyzer::analyzer_options_in_force());
}

Result<fts::Index> build_disk_index(const Corpus& corpus, const std::filesystem::path& folder,
                                    const fts::AnalyzerOptions& analyzer) {
  // The old folder goes before the new index exists, so a failure at any later step leaves no
  // previous index at the path.
  if (auto cleared = clear_index_folder(folder); !cleared) return platform::fail(std::move(cleared.error()));
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return platform::fail(error_text(ec));
  // The index returned is the in-memory one that was just written, not one read back from the
  // file.
  auto index = build_ram_index(corpus, analyzer);
  if (!index) return index;
  auto written = fts::write_index_file(*index, (folder / fts::format::kFileName).string());
  if (!written) return platform::fail(std::move(written.error()));
  return index;
}

Result<fts::Index> open_index_folder(const std::filesystem::path& folder) {
  return fts::read_index_file((folder / fts::format::kFileName).string());
}

Result<std::vector<double>> score_with_reader(std::string_view query, size_t n, const fts::Index& index) {
  // Returns before analysing, so an empty query costs nothing when there are no documents.
  if (n == 0) return std::vector<double>{};
  return score_tokens(analyzer::analyze_text(query), n, index);
}

std::vector<double> score_tokens(const std::vector<std::string>& tokens, size_t n, const fts::Index& index) {
  std::vector<double> scores(n, 0.0);
  if (n == 0 || tokens.empty()) return scores;
  // The views point into `tokens`, which outlives the call to score.
  const std::vector<std::string_view> terms(tokens.begin(), tokens.end());
  const std::vector<float> raw = index.score(terms);
  // raw may differ in length from n: scores past n are dropped, and missing ones stay 0. With n =
  // 5 and three raw scores, the last two results are 0.
  const size_t m = std::min(n, raw.size());
  for (size_t d = 0; d < m; ++d) scores[d] = static_cast<double>(raw[d]);
  return scores;
}

Result<CorpusScorer> CorpusScorer::from_corpus(const Corpus& corpus) {
  // build_ram_index accepts an empty corpus, so this check is what makes an empty corpus fail
  // here.
  if (corpus.empty()) return platform::fail("corpus must not be empty");
  auto index = build_ram_index(corpus);
  if (!index) return platform::fail(std::move(index.error()));
  return CorpusScorer{std::move(*index), corpus.size()};
}

Result<std::vector<double>> score_corpus_cached(std::string_view query, const Corpus& corpus, const std::string& key,
                                                const fts::AnalyzerOptions& analyzer) {
  if (corpus.empty()) return std::vector<double>{};
  auto cached = build_or_open_bm25_index(corpus, key, false, analyzer);
  if (!cached) return platform::fail(std::move(cached.error()));
  const Bm25IndexHandle& handle = cached->value;
  return score_tokens(handle.analyze_query(query), corpus.size(), *handle.index);
}

}  // namespace tavik_indexer::bm25
