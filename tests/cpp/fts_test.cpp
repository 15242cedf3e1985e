// The full-text engine on its own: analyzer chain, BM25 scores against a direct float32
// computation of the formula, index files (round trip, damage, another process).
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "platform/fts/analyzer.h"
#include "platform/fts/index.h"
#include "platform/fts/index_file.h"
#include "platform/fts/index_format.h"

extern char** environ;

namespace fts = platform::fts;
namespace fs = std::filesystem;
using Tokens = std::vector<std::string>;

namespace {

// Builds an index from the corpus with the given analyzer options. The builder is consumed by
// finish(). A failed build is reported through EXPECT and does not stop the calling test.
fts::Index build(const std::vector<std::string>& corpus, fts::AnalyzerOptions o = {}) {
  fts::IndexBuilder b{fts::Analyzer(o)};
  for (const auto& t : corpus) b.add_document(t);
  auto idx = std::move(b).finish();
  EXPECT_TRUE(idx.has_value());
  return std::move(*idx);
}

// The BM25 formula computed straight from token lists, in float, one document at a time,
// with the engine's grouping: (idf * (k1 + 1)) * (tf / (tf + norm)).
std::vector<float> reference_scores(const std::vector<std::string>& corpus, const Tokens& query) {
  // Uses default analyzer options, so these reference scores only match indexes built with the
  // defaults, as ScoresMatchDirectFormula does.
  fts::Analyzer an;
  std::vector<Tokens> docs;
  uint64_t total = 0;
  for (const auto& t : corpus) {
    docs.push_back(an.tokens(t));
    total += docs.back().size();
  }
  // Empty and stop-word-only documents count in n_docs but add no tokens. For kCorpus that means 8
  // documents, two of which add 0 to total.
  const float n_docs = static_cast<float>(docs.size());
  const float avgdl = static_cast<float>(total) / n_docs;
  std::vector<float> out(docs.size(), 0.0f);
  for (size_t d = 0; d < docs.size(); ++d) {
    for (const auto& term : query) {
      int tf = 0;
      // tf is how many times the term occurs in this document.
      for (const auto& tok : docs[d]) tf += tok == term;
      if (tf == 0) continue;
      int df = 0;
      // df counts documents containing the term at least once. "Files" and "file" in document 5
      // count once.
      for (const auto& doc : docs) df += std::find(doc.begin(), doc.end(), term) != doc.end();
      // Example with N = 8 and df = 2: (8 - 2 + 0.5) / 2.5 = 2.6, so idf = ln(3.6), about 1.28.
      // Because of the 1 + inside the log, idf stays positive even for very common terms.
      const float idf = std::log(1.0f + (n_docs - df + 0.5f) / (df + 0.5f));
      const float dl = static_cast<float>(docs[d].size());
      // Length normalisation with k1 = 1.2 and b = 0.75. A document whose length equals avgdl gets
      // norm = 1.2, and longer documents get more.
      const float norm = 1.2f * (1.0f - 0.75f + 0.75f * dl / avgdl);
      const float ftf = static_cast<float>(tf);
      // 2.2 is k1 + 1. The bracketing must mirror the engine's, because the test demands
      // bit-for-bit equality. A term repeated in the query adds its share again.
      out[d] += (idf * 2.2f) * (ftf / (ftf + norm));
    }
  }
  return out;
}

// Document 3 is empty and document 4 holds only stop words. Both must still be counted and must
// score 0 for any term.
const std::vector<std::string> kCorpus = {
    "Search the web for pages about a topic and return the running results",
    "Read a file from the local disk; returns its text content",
    "Run a shell command in the sandbox and capture its output",
    "",
    "the of and",
    "Write text to a file, creating parent folders when needed. Files are written whole.",
    "Query a SQL database with a read-only statement and return the rows as JSON",
    "Fetch a URL over HTTP and return the response body, headers and status code",
};

// The pid in the name keeps parallel runs of this binary apart. Leftovers from an earlier run are
// removed first, so each test starts with an empty folder.
fs::path temp_dir(const std::string& name) {
  fs::path p = fs::temp_directory_path() / ("fts_test_" + std::to_string(::getpid()) + "_" + name);
  fs::remove_all(p);
  fs::create_directories(p);
  return p;
}

}  // namespace

TEST(FtsAnalyzer, ChainStages) {
  struct Case {
    fts::AnalyzerOptions options;
    const char* text;
    Tokens want;
  };
  // As the cases show, the first option controls stop-word removal and the second controls
  // stemming. Default options do both.
  const Case cases[] = {
      {{}, "The Running dogs", {"run", "dog"}},
      {{false, true}, "The Running dogs", {"the", "run", "dog"}},
      {{true, false}, "The Running dogs", {"running", "dogs"}},
      {{}, "the, of! AND", {}},
      {{}, "", {}},
      {{}, "snake_case-words/v2.0", {"snake", "case", "word", "v2", "0"}},
      // Stop words are removed before stemming: "thes" is no stop word, its stem is kept.
      {{}, "Thes this", {"thes"}},
      // Full lower-casing: İ becomes i + combining dot, final sigma is contextual.
      {{true, false}, "İSTANBUL ΟΔΟΣ", {"i̇stanbul", "οδος"}},
      // Alphabetic (vowel signs of Devanagari) and numeric categories Nd, Nl, No.
      {{true, false}, "किताब ½ Ⅻ ٣٤", {"किताब", "½", "ⅻ", "٣٤"}},
      // Malformed UTF-8 separates words like punctuation does.
      {{true, false}, "ab\xff" "cd", {"ab", "cd"}},
      {{true, false}, "München™café", {"münchen", "café"}},
      // Combining letters that are Alphabetic since Unicode 16.0 keep their word whole.
      {{true, false}, "ab\u0363cd e\u1DD3f", {"ab\u0363cd", "e\u1DD3f"}},
      // Letters new in Unicode 16.0 are words and lower-case.
      {{true, false}, "\U00010D50\U00010D51 x", {"\U00010D70\U00010D71", "x"}},
  };
  // Each case gets a fresh analyzer, so no state carries over from earlier texts.
  for (const auto& c : cases) {
    fts::Analyzer an(c.options);
    EXPECT_EQ(an.tokens(c.text), c.want) << c.text;
  }
}

TEST(FtsAnalyzer, CopiesAreIndependent) {
  fts::Analyzer a;
  // The copy must stem exactly like the original, as the expected "univers" and "agre" show.
  fts::Analyzer b = a;
  EXPECT_EQ(a.tokens("universities agreed"), b.tokens("universities agreed"));
  EXPECT_EQ(b.tokens("universities agreed"), (Tokens{"univers", "agre"}));
}

TEST(FtsIndex, ScoresMatchDirectFormula) {
  const fts::Index idx = build(kCorpus);
  EXPECT_EQ(idx.num_docs(), kCorpus.size());
  // The queries cover an unknown term, an empty query, a repeated term and terms spread over
  // several documents.
  const std::vector<Tokens> queries = {
      {"run"}, {"file", "text"}, {"return", "return"}, {"nomatch"}, {}, {"read", "file", "json", "http"}};
  for (const auto& q : queries) {
    const auto got = idx.score(q);
    const auto want = reference_scores(kCorpus, q);
    ASSERT_EQ(got.size(), want.size());
    for (size_t d = 0; d < got.size(); ++d) {
      // Same operations in the same order: equal to the last bit, not merely close.
      EXPECT_EQ(got[d], want[d]) << "doc " << d << " query " << q.size();
    }
  }
  // Repeated query terms count once each.
  const auto once = idx.score(Tokens{"return"});
  // EXPECT_FLOAT_EQ allows a few ulps of difference, because adding a term twice and doubling one
  // score can round differently.
  const auto twice = idx.score(Tokens{"return", "return"});
  for (size_t d = 0; d < once.size(); ++d) EXPECT_FLOAT_EQ(twice[d], 2 * once[d]);
  // Documents without a query term score exactly 0; an empty document is still counted.
  EXPECT_EQ(idx.score(Tokens{"run"})[3], 0.0f);
  // Documents 1 and 5 contain "file". Document 5 has it twice but counts once.
  EXPECT_EQ(idx.doc_freq("file"), 2u);
}

// However many threads analyse the documents, the index is the one a single pass builds: same
// term numbers, same slots, same postings.
TEST(FtsIndex, ThreadCountDoesNotChangeTheIndex) {
  std::vector<std::string> texts;
  // The modulo patterns make terms repeat across documents. Every eleventh document drops the
  // shared tail, so document lengths vary.
  for (int i = 0; i < 300; ++i) {
    texts.push_back(kCorpus[i % kCorpus.size()] + " word" + std::to_string(i % 37) + " Ünïcode" +
                    std::to_string(i % 5) + (i % 11 == 0 ? "" : " shared tail"));
  }
  const std::vector<std::string_view> views(texts.begin(), texts.end());
  auto build_with = [&](unsigned threads) {
    fts::IndexBuilder b{fts::Analyzer()};
    // Documents added before and after the batch check that batch numbering continues from, and is
    // continued by, single adds.
    b.add_document("a first document added alone");
    b.add_documents(views, threads);
    b.add_document("and one after the batch");
    auto idx = std::move(b).finish();
    EXPECT_TRUE(idx.has_value());
    return std::move(*idx);
  };
  const fts::Index one = build_with(1);
  // Copies a span's raw bytes so that whole arrays can be compared at once.
  auto bytes = [](auto span) { return std::vector<char>(reinterpret_cast<const char*>(span.data()),
                                                        reinterpret_cast<const char*>(span.data() + span.size())); };
  // Includes more threads than documents (1000) and a zero thread count, both of which must still
  // give the single-thread index.
  for (unsigned threads : {2u, 3u, 8u, 1000u, 0u}) {
    const fts::Index many = build_with(threads);
    const fts::IndexArrays& a = one.arrays();
    const fts::IndexArrays& b = many.arrays();
    EXPECT_EQ(a.num_docs, b.num_docs);
    EXPECT_EQ(a.total_tokens, b.total_tokens);
    EXPECT_EQ(bytes(a.doc_lengths), bytes(b.doc_lengths)) << threads;
    EXPECT_EQ(bytes(a.terms.slots), bytes(b.terms.slots)) << threads;
    EXPECT_EQ(bytes(a.terms.offsets), bytes(b.terms.offsets)) << threads;
    EXPECT_EQ(bytes(a.terms.bytes), bytes(b.terms.bytes)) << threads;
    EXPECT_EQ(bytes(a.posting_starts), bytes(b.posting_starts)) << threads;
    EXPECT_EQ(bytes(a.posting_docs), bytes(b.posting_docs)) << threads;
    EXPECT_EQ(bytes(a.posting_freqs), bytes(b.posting_freqs)) << threads;
  }
}

TEST(FtsIndex, EmptyIndexes) {
  // A default-constructed index has no documents, so scoring gives an empty vector.
  const fts::Index none;
  EXPECT_EQ(none.num_docs(), 0u);
  EXPECT_TRUE(none.score(Tokens{"x"}).empty());
  // Two documents with no surviving terms: scoring still returns one zero per document.
  const fts::Index stop_only = build({"the", "and of"});
  EXPECT_EQ(stop_only.num_terms(), 0u);
  EXPECT_EQ(stop_only.score(Tokens{"the"}), (std::vector<float>{0.0f, 0.0f}));
}

TEST(FtsIndex, ConcurrentSearchesAgree) {
  const fts::Index idx = build(kCorpus);
  const auto want = idx.score(Tokens{"file", "return"});
  std::vector<std::thread> threads;
  std::atomic<int> mismatches{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      // score() is called concurrently on one const index. Any differing result counts as a
      // mismatch.
      for (int i = 0; i < 200; ++i) mismatches += idx.score(Tokens{"file", "return"}) != want;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(mismatches.load(), 0);
}

TEST(FtsIndexFile, RoundTripKeepsScoresAndSettings) {
  const fs::path dir = temp_dir("roundtrip");
  // Three corpora: full, empty, and one made only of a stop word. Options {true, false} remove
  // stop words without stemming, so the unstemmed query "running" matches only if the settings are
  // read back from the file.
  for (const auto& corpus : {kCorpus, std::vector<std::string>{}, std::vector<std::string>{"the"}}) {
    const fts::Index idx = build(corpus, {true, false});
    const std::string path = (dir / "i.tfts").string();
    ASSERT_TRUE(fts::write_index_file(idx, path).has_value());
    auto back = fts::read_index_file(path);
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(back->num_docs(), idx.num_docs());
    EXPECT_EQ(back->total_tokens(), idx.total_tokens());
    EXPECT_EQ(back->analyzer_options(), (fts::AnalyzerOptions{true, false}));
    for (const Tokens& q : {Tokens{"running"}, Tokens{"file", "return", "rows"}}) {
      EXPECT_EQ(back->score(q), idx.score(q));
    }
  }
  // No temporary files are left behind.
  size_t files = 0;
  // Counts every entry other than the index itself.
  for (const auto& e : fs::directory_iterator(dir)) files += (e.path().filename() == "i.tfts") ? 0 : 1;
  EXPECT_EQ(files, 0u);
  fs::remove_all(dir);
}

TEST(FtsIndexFile, DamagedFilesAreRefused) {
  const fs::path dir = temp_dir("damage");
  const std::string path = (dir / "i.tfts").string();
  ASSERT_TRUE(fts::write_index_file(build(kCorpus), path).has_value());
  std::string good;
  {
    std::ifstream in(path, std::ios::binary);
    good.assign(std::istreambuf_iterator<char>(in), {});
  }
  // Overwrites the index file in place with the damaged bytes.
  auto write = [&](const std::string& bytes) { std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes; };
  auto expect_error = [&](const std::string& bytes, const std::string& part) {
    write(bytes);
    auto r = fts::read_index_file(path);
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().find(part), std::string::npos) << r.error();
  };
  std::string flipped = good;
  // Flips one bit near the end. The size stays the same, so only the checksum can catch it.
  flipped[good.size() - 3] ^= 0x20;
  expect_error(flipped, "checksum mismatch");
  expect_error(good.substr(0, good.size() - 1), "size does not match");
  expect_error(good.substr(0, 10), "too short");
  expect_error(std::string(100, 'x'), "not an index file");
  std::string v2 = good;
  // Going by the expected error, byte 8 holds the format version.
  v2[8] = 2;
  expect_error(v2, "unsupported index file version 2");
  auto missing = fts::read_index_file((dir / "nope").string());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  fs::remove_all(dir);
}

// Opened by a second process (this binary started again with a filter and the file's path),
// which checks the scores written next to the index.
TEST(FtsIndexFile, AnotherProcessOpensAndSearches) {
  const fs::path dir = temp_dir("xproc");
  const std::string path = (dir / fts::format::kFileName).string();
  const fts::Index idx = build(kCorpus);
  ASSERT_TRUE(fts::write_index_file(idx, path).has_value());
  {
    std::ofstream out(dir / "expected.txt");
    // Nine significant digits are enough to read any float back exactly, so the child can compare
    // with ASSERT_EQ.
    out.precision(9);
    for (float s : idx.score(Tokens{"file", "return", "run"})) out << s << "\n";
  }
  // The path of this running binary on Linux, used to start it again as the child.
  std::string self = fs::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=FtsIndexFileChild.*";
  std::string env_var = "TAVIK_FTS_CHILD_DIR=" + dir.string();
  // The filter makes the child run only the FtsIndexFileChild suite.
  std::vector<char*> argv = {self.data(), filter.data(), nullptr};
  std::vector<char*> envp;
  // The child gets this process's environment plus TAVIK_FTS_CHILD_DIR, which tells it where the
  // index is.
  for (char** e = environ; *e != nullptr; ++e) envp.push_back(*e);
  envp.push_back(env_var.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // A skipped child also exits with 0. The marker file proves the child actually reached the end
  // of its checks.
  EXPECT_TRUE(fs::exists(dir / "child_ok"));
  fs::remove_all(dir);
}

TEST(FtsIndexFileChild, OpenAndCompare) {
  const char* dir = std::getenv("TAVIK_FTS_CHILD_DIR");
  // In a normal run the variable is unset, so this test does nothing.
  if (dir == nullptr) GTEST_SKIP() << "runs only as the child of AnotherProcessOpensAndSearches";
  auto idx = fts::read_index_file((fs::path(dir) / fts::format::kFileName).string());
  ASSERT_TRUE(idx.has_value()) << idx.error();
  std::ifstream in(fs::path(dir) / "expected.txt");
  const auto got = idx->score(Tokens{"file", "return", "run"});
  for (float g : got) {
    float want = -1;
    in >> want;
    // Each score must equal the written value exactly, in document order.
    ASSERT_EQ(g, want);
  }
  // Document 0 contains "return" and "running", which stems to "run", so its score must be
  // positive.
  ASSERT_GT(got[0], 0.0f);
  // The marker that the parent checks for.
  std::ofstream(fs::path(dir) / "child_ok") << "ok";
}
