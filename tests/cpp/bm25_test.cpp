// BM25 settings, the process-wide analyzer, corpus indexes and catalog scoring.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <algorithm>
#include <charconv>
#include <random>

#include "platform/json/parse.h"
#include "platform/json/write.h"
#include "tavik_indexer/analyzer.h"
#include "tavik_indexer/bm25/catalog_scoring.h"
#include "tavik_indexer/bm25/config.h"
#include "tavik_indexer/bm25/corpus_index.h"
#include "tavik_indexer/bm25/score_text.h"

namespace bm25 = tavik_indexer::bm25;
namespace analyzer = tavik_indexer::analyzer;
namespace json = platform::json;
namespace fs = std::filesystem;
using Tokens = std::vector<std::string>;

namespace {

// The fingerprints expected under the default settings: one for an empty catalog, and one for a
// single "json" item whose content is "hello".
constexpr const char* kEmptyFingerprint = "4f3fb772afead45f633cf32a83a605758cd594579bf6976b9c0798a3650bd0fd";
constexpr const char* kHelloFingerprint = "9728f1a0326c6f2d8e366bf76b08d2c2d8a3ca6e8c1ae84d750c08d5c3d48dfb";

// Every test starts and ends with the default settings.
class Bm25 : public ::testing::Test {
 protected:
  // The settings are process-wide, so they are reset both before and after each test. This keeps a
  // test's result from depending on which tests ran before it.
  void SetUp() override { bm25::configure_search(bm25::Bm25SearchConfig{}); }
  void TearDown() override { bm25::configure_search(bm25::Bm25SearchConfig{}); }
};

json::Value parse(const char* text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : json::Value();
}

// Hashes the documents collected from the parsed catalog under the settings in force at the time
// of the call.
std::string fingerprint_of(const char* catalog) {
  const json::Value value = parse(catalog);
  return bm25::catalog_fingerprint(bm25::collect_catalog_documents(value).docs);
}

// The "score" members of a list, in list order ("-" for an element without one).
std::vector<std::string> scores_of(const json::Value& catalog, const char* list) {
  std::vector<std::string> out;
  for (const auto& e : catalog.get(list)->as_array()) {
    const json::Value* s = e.get("score");
    // A string score is shown as it is, and any other value as compact JSON. This keeps a numeric
    // 0.9 apart from the 20-digit score strings.
    out.push_back(s == nullptr ? "-" : s->is_string() ? s->as_string() : json::write_compact(*s));
  }
  return out;
}

// Fields are shown as compact JSON, with "-" for an element that lacks the field.
std::vector<std::string> field_of(const json::Value& catalog, const char* list, const char* field) {
  std::vector<std::string> out;
  for (const auto& e : catalog.get(list)->as_array()) {
    const json::Value* v = e.get(field);
    out.push_back(v == nullptr ? "-" : json::write_compact(*v));
  }
  return out;
}

}  // namespace

// The default analysis drops "the", lowercases and stems. Turning stopwords off keeps "the".
// stem_language "English", capitalised, gives unstemmed tokens. With the list set to "de", "the"
// is still removed.
TEST_F(Bm25, AnalyzerFollowsSettings) {
  EXPECT_EQ(analyzer::analyze_text("The Running dogs"), (Tokens{"run", "dog"}));
  struct Case {
    bm25::Bm25SearchConfig settings;
    Tokens want;
  };
  bm25::Bm25SearchConfig no_stop;
  no_stop.use_stopwords = false;
  bm25::Bm25SearchConfig capital;
  capital.stem_language = "English";
  bm25::Bm25SearchConfig german_list;
  german_list.stopwords = "de";
  for (const auto& c : {Case{no_stop, {"the", "run", "dog"}}, Case{capital, {"running", "dogs"}},
                        Case{german_list, {"run", "dog"}}}) {
    bm25::configure_search(c.settings);
    EXPECT_EQ(analyzer::analyze_text("The Running dogs"), c.want);
    EXPECT_EQ(analyzer::analyzer_config_snapshot().stem_language, c.settings.stem_language);
  }
  // The copy an index keeps does not follow later changes.
  {
    bm25::configure_search(bm25::Bm25SearchConfig{});
    platform::fts::Analyzer copy = analyzer::registered_text_analyzer();
    bm25::configure_search(no_stop);
    EXPECT_EQ(copy.tokens("The dogs"), (Tokens{"dog"}));
  }
}

TEST_F(Bm25, ExpandIndexDir) {
  const char* old_home = std::getenv("HOME");
  const std::string saved_home = old_home ? old_home : "";
  const char* old_profile = std::getenv("USERPROFILE");
  const std::string saved_profile = old_profile ? old_profile : "";
  // Results shown: "~/" is replaced by HOME, and "~/~/idx" also lands under HOME. A bare "~"
  // stays. "~//abs" becomes "/abs". With neither HOME nor USERPROFILE set, the path is left as it
  // is. The old values are put back afterwards, and only variables that were set before are set
  // again.
  setenv("HOME", "/home/u", 1);
  EXPECT_EQ(bm25::expand_index_dir("~/idx"), fs::path("/home/u/idx"));
  EXPECT_EQ(bm25::expand_index_dir("~/~/idx"), fs::path("/home/u/idx"));
  EXPECT_EQ(bm25::expand_index_dir("~"), fs::path("~"));
  EXPECT_EQ(bm25::expand_index_dir("/abs/idx"), fs::path("/abs/idx"));
  EXPECT_EQ(bm25::expand_index_dir("~//abs"), fs::path("/abs"));
  unsetenv("HOME");
  unsetenv("USERPROFILE");
  EXPECT_EQ(bm25::expand_index_dir("~/idx"), fs::path("~/idx"));
  if (old_home) setenv("HOME", saved_home.c_str(), 1);
  if (old_profile) setenv("USERPROFILE", saved_profile.c_str(), 1);
}

// "Apples" reaches the document holding "apple". A query that is only stopwords and punctuation
// scores 0 everywhere. n = 0 gives an empty list.
TEST_F(Bm25, ScoreWithReader) {
  auto scorer = bm25::CorpusScorer::from_corpus({"apple pie", "banana bread"});
  ASSERT_TRUE(scorer.has_value());
  auto s = scorer->score("Apples");
  ASSERT_TRUE(s.has_value());
  EXPECT_GT((*s)[0], 0.0);
  EXPECT_EQ((*s)[1], 0.0);
  EXPECT_EQ(*scorer->score("the, of!"), (std::vector<double>{0.0, 0.0}));
  EXPECT_EQ(*bm25::score_with_reader("apple", 0, scorer->index), std::vector<double>{});
  // n below the index size cuts the list; above it, the extra positions stay 0.
  EXPECT_EQ(bm25::score_with_reader("apple", 1, scorer->index)->size(), 1u);
  EXPECT_EQ(bm25::score_with_reader("apple", 3, scorer->index)->at(2), 0.0);

  // An empty corpus is an error for CorpusScorer, but score_corpus_cached returns an empty score
  // list for it.
  EXPECT_EQ(bm25::CorpusScorer::from_corpus({}).error(), "corpus must not be empty");
  EXPECT_EQ(*bm25::score_corpus_cached("apple", {}, "key", {}), std::vector<double>{});
}

// Query words are analysed once: a word whose stem stems again ("agreed" -> "agre" -> "agr")
// still finds the documents holding that very word, and repeated words add up.
TEST_F(Bm25, QueryAnalysedOnce) {
  const bm25::Corpus corpus = {"the parties agreed on terms", "a university library", "nothing here"};
  auto scorer = bm25::CorpusScorer::from_corpus(corpus);
  ASSERT_TRUE(scorer.has_value());
  EXPECT_GT(scorer->score("agreed")->at(0), 0.0);
  EXPECT_GT(scorer->score("universities")->at(1), 0.0);
  // "running" occurs in no document, so `once` is the score of "agreed" alone. `twice` doubling it
  // shows that "agree" gives the same term. The float comparison leaves room for rounding.
  const double once = scorer->score("running agreed")->at(0);
  const double twice = scorer->score("agreed agree")->at(0);
  EXPECT_FLOAT_EQ(static_cast<float>(twice), static_cast<float>(2 * once));
}

TEST_F(Bm25, DiskIndexFolder) {
  // The folder name includes the process id, and the folder is cleared before and after the test.
  const fs::path root = fs::temp_directory_path() / ("bm25_test_" + std::to_string(::getpid()));
  fs::remove_all(root);
  const fs::path folder = root / "a" / "b" / "search_index";
  // Building creates the missing parent folders a/b. The second build replaces the folder's
  // contents, so the stray file is gone and the index holds one document.
  auto first = bm25::build_disk_index({"old text", "older text"}, folder);
  ASSERT_TRUE(first.has_value()) << first.error();
  std::ofstream(folder / "stray") << "x";
  auto second = bm25::build_disk_index({"fresh words"}, folder);
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_FALSE(fs::exists(folder / "stray"));
  auto opened = bm25::open_index_folder(folder);
  ASSERT_TRUE(opened.has_value()) << opened.error();
  EXPECT_EQ(opened->num_docs(), 1u);
  EXPECT_GT(bm25::score_with_reader("word", 1, *opened)->at(0), 0.0);

  const fs::path plain = root / "plain";
  std::ofstream(plain) << "keep me";
  // A target that is a regular file makes the build fail with the OS error text, and the file is
  // left in place.
  auto refused = bm25::build_disk_index({"x"}, plain);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "Not a directory (os error 20)");
  EXPECT_TRUE(fs::is_regular_file(plain));
  fs::remove_all(root);
}

TEST(Bm25Text, FormatAndParseScores) {
  // A score is written as its exact decimal value with 20 digits after the point, and NaN is
  // written as "NaN". For example, 0.1 shows the binary error, "0.10000000000000000555".
  const std::pair<double, const char*> formats[] = {
      {0.1, "0.10000000000000000555"}, {0.5, "0.50000000000000000000"}, {1.0, "1.00000000000000000000"},
      {0.0, "0.00000000000000000000"}, {1.0 / 3, "0.33333333333333331483"},
      // Exact ties at the 21st digit round to even.
      {std::ldexp(1.0, -21), "0.00000047683715820312"}, {std::ldexp(3.0, -21), "0.00000143051147460938"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"}};
  for (const auto& [value, text] : formats) EXPECT_EQ(bm25::format_score(value), text);

  // Accepted forms: a sign, a missing digit on either side of the point, an exponent in either
  // case, and inf or infinity in any case. Overflow becomes infinity and underflow becomes 0.
  const std::pair<std::string, double> good[] = {{"0.5", 0.5}, {"-2", -2.0},  {"+.5", 0.5},  {"5.", 5.0},
                                                 {"1e3", 1000}, {"1E-2", 0.01}, {"INF", INFINITY}, {"-Infinity", -INFINITY},
                                                 {"1e400", INFINITY}, {"1e-400", 0.0},
                                                 // Out of range: the whole number decides, not the exponent's sign.
                                                 {"1000000000000000000000e-10", 1e11},
                                                 {"1" + std::string(400, '0') + "e-5", INFINITY},
                                                 {"0." + std::string(400, '0') + "1e5", 0.0},
                                                 {"-1e99999999999999999999", -INFINITY}};
  for (const auto& [text, value] : good) EXPECT_EQ(bm25::parse_score_text(text), value) << text;
  EXPECT_TRUE(std::isnan(*bm25::parse_score_text("nan")));
  EXPECT_TRUE(std::isnan(*bm25::parse_score_text("NaN")));
  // Rejected forms: empty input, surrounding spaces, hex, a NaN payload, a dangling exponent or
  // sign, and a second point.
  for (const char* bad : {"", ".", " 1", "1 ", "1e", "e5", "0x10", "1.2.3", "nan(1)", "infinit", "+"}) {
    EXPECT_FALSE(bm25::parse_score_text(bad).has_value()) << bad;
  }
}

// The fast integer formatting of small scores against the general formatter, over every
// binary scale from subnormals to 128, and the sort key against parsing the text back.
TEST(Bm25Text, FastFormattingMatchesGeneralFormatter) {
  std::mt19937_64 rng(7);
  // The reference is std::to_chars in fixed format with 20 digits.
  auto general = [](double x) {
    char buf[400];
    return std::string(buf, std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, 20).ptr);
  };
  std::vector<double> values = {0.0, 1.0, 0.5, 0.1, 1e-3, std::nextafter(1e-3, 0.0), 5e-21, 1.5e-20, 2.5e-20,
                                std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::min(),
                                std::nextafter(128.0, 0.0), 127.5, 99.99999999999999999};
  for (int e = -1074; e < 7; ++e) {
    // rng() >> 11 keeps 53 random bits. Scaled by 2^-53, this is a fraction in [0, 1), so each
    // value is a random mantissa in [1, 2) times 2^e.
    for (int i = 0; i < 40; ++i) values.push_back(std::ldexp(1.0 + std::ldexp(static_cast<double>(rng() >> 11), -53), e));
    // Exact ties at the 21st digit: k * 2^-21 and k * 5^-? are not doubles, but odd multiples
    // of small powers of two are.
    if (e >= -70) values.push_back(std::ldexp(static_cast<double>(rng() % 1000 * 2 + 1), e));
  }
  for (double x : values) {
    // Values of 128 and above are skipped, and so is NaN, since the comparison is false for it.
    if (!(x < 128.0)) continue;
    const std::string text = bm25::format_score(x);
    ASSERT_EQ(text, general(x)) << std::hexfloat << x;
    // The sort key of a score must equal the number its own text parses back to, whether it is
    // computed from the value and text or from the value alone.
    ASSERT_EQ(bm25::score_sort_key(x, text), bm25::parse_score_text(text).value_or(0.0)) << text;
    ASSERT_EQ(bm25::score_key(x), bm25::score_sort_key(x, text)) << text;
  }
  // Negative zero keeps its sign in the text. 1e300 goes through the general path.
  EXPECT_EQ(bm25::format_score(-0.0), "-0.00000000000000000000");
  EXPECT_EQ(bm25::format_score(1e300), general(1e300));
}

TEST(Bm25Text, Normalization) {
  using N = bm25::ScoreNormalization;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // min_max maps the minimum to 0 and the maximum to 1. A single value, or values that are the
  // same double (1 + 1e-17 rounds to 1), give 0.5.
  EXPECT_EQ(bm25::normalize_scores({2, 4, 3}, N::min_max), (std::vector<double>{0, 1, 0.5}));
  EXPECT_EQ(bm25::normalize_scores({7}, N::min_max), (std::vector<double>{0.5}));
  EXPECT_EQ(bm25::normalize_scores({1, 1 + 1e-17}, N::min_max), (std::vector<double>{0.5, 0.5}));
  EXPECT_TRUE(bm25::normalize_scores({}, N::min_max).empty());
  // NaN is left out of the range and stays NaN. When the remaining range is degenerate, as with
  // {NaN, 3}, every position gives 0.5, the NaN one included.
  auto with_nan = bm25::normalize_scores({nan, 2, 6}, N::min_max);
  EXPECT_TRUE(std::isnan(with_nan[0]));
  EXPECT_EQ(with_nan[2], 1.0);
  EXPECT_EQ(bm25::normalize_scores({nan, 3}, N::min_max), (std::vector<double>{0.5, 0.5}));
  EXPECT_EQ(bm25::exp_similarity(0), 0.0);
  EXPECT_EQ(bm25::exp_similarity(-3), 0.0);
  // exp_similarity is 1 − e^(−x), here for x = 1. Values of 0 and below give 0, and NaN stays NaN.
  EXPECT_EQ(bm25::exp_similarity(1), 0.6321205588285577);
  EXPECT_TRUE(std::isnan(bm25::exp_similarity(nan)));
}

TEST_F(Bm25, Fingerprints) {
  EXPECT_EQ(fingerprint_of("{}"), kEmptyFingerprint);
  EXPECT_EQ(fingerprint_of(R"({"json": [{"content": "hello"}]})"), kHelloFingerprint);
  // Positions are not hashed; texts and list names are.
  EXPECT_EQ(fingerprint_of(R"({"json": ["x", {"content": "hello"}, {"content": ""}]})"), kHelloFingerprint);
  EXPECT_NE(fingerprint_of(R"({"md": [{"content": "hello"}]})"), kHelloFingerprint);
  EXPECT_NE(fingerprint_of(R"({"json": [{"content": "hello!"}]})"), kHelloFingerprint);

  // Each of the five analyzer settings is hashed.
  std::vector<bm25::Bm25SearchConfig> changed(5);
  changed[0].stem_language = "English";
  changed[1].stopwords = "de";
  changed[2].use_stopwords = false;
  changed[3].k1 = 2.0;
  changed[4].b = 0.5;
  for (const auto& c : changed) {
    // Changing any one of the five settings changes even the fingerprint of an empty catalog.
    bm25::configure_search(c);
    EXPECT_NE(fingerprint_of("{}"), kEmptyFingerprint);
  }
  // index_dir is not.
  bm25::Bm25SearchConfig dir;
  dir.index_dir = "/elsewhere";
  bm25::configure_search(dir);
  EXPECT_EQ(fingerprint_of("{}"), kEmptyFingerprint);

  // An analyzer changed behind the settings' back (as the cohesion chunker does) gives
  // another fingerprint, so an index built under one analyzer is never taken for the other.
  bm25::configure_search(bm25::Bm25SearchConfig{});
  analyzer::Bm25AnalyzerConfig chunker = analyzer::analyzer_config_snapshot();
  chunker.use_stopwords = false;
  analyzer::configure_and_refresh(chunker);
  EXPECT_EQ(bm25::search_snapshot().use_stopwords, true);
  EXPECT_NE(fingerprint_of(R"({"json": [{"content": "hello"}]})"), kHelloFingerprint);
  chunker.use_stopwords = true;
  analyzer::configure_and_refresh(chunker);
  EXPECT_EQ(fingerprint_of(R"({"json": [{"content": "hello"}]})"), kHelloFingerprint);
}

// In "json", any content present is taken: a string as it is, other values as compact JSON, and
// null as "null". In "md", only non-empty string contents are taken. The documents come list by
// list, "json" before "md", and index is the position within the list.
TEST_F(Bm25, CollectDocuments) {
  const json::Value catalog = parse(R"({
    "md": [{"content": "enum"}, {"content": 5}, {"content": ""}],
    "json": ["plain", {"content": {"b": 1, "a": null}}, {"content": null}, {"nope": "x"}, {"content": "text"}]
  })");
  const auto docs = bm25::collect_catalog_documents(catalog);
  ASSERT_EQ(docs.size(), 4u);
  const std::tuple<const char*, const char*, size_t> want[] = {
      {"json", R"({"a":null,"b":1})", 1}, {"json", "null", 2}, {"json", "text", 4}, {"md", "enum", 0}};
  for (size_t i = 0; i < docs.size(); ++i) {
    EXPECT_EQ(docs[i].list, std::get<0>(want[i]));
    EXPECT_EQ(docs[i].text, std::get<1>(want[i]));
    EXPECT_EQ(docs[i].index, std::get<2>(want[i]));
  }
}

// The keys of the "md" texts are the scores the catalog scoring writes into items with those
// contents, in the same order.
TEST_F(Bm25, MdTextScoresEqualCatalogScores) {
  const std::vector<std::vector<std::string>> corpora = {
      {},
      {"only one"},
      {"read a file", "write a file to disk", "send mail", "file file file file", "nothing here", "read a file"},
      {"alpha", "beta", "gamma"},
  };
  for (const auto& texts : corpora) {
    for (const char* query : {"file", "read disk", "zzz", "alpha beta"}) {
      SCOPED_TRACE(std::string(query) + " over " + std::to_string(texts.size()) + " texts");
      json::Array md;
      for (size_t i = 0; i < texts.size(); ++i) {
        json::Object item;
        // "content" sorts before "i", so pushing in this order keeps the object sorted.
        item.push_back_sorted("content", texts[i]);
        item.push_back_sorted("i", static_cast<uint64_t>(i));
        md.push_back(std::move(item));
      }
      json::Object members;
      members.push_back_sorted("md", std::move(md));
      json::Value catalog(std::move(members));
      // Scoring rearranges the "md" items. The stable sort of the keys from score_md_texts must
      // give the same permutation, and each item's score text must parse back to its key.
      ASSERT_TRUE(bm25::score_catalog_in_place(catalog, query, {}).has_value());
      const std::vector<std::string_view> views(texts.begin(), texts.end());
      auto keys = bm25::score_md_texts(views, query);
      ASSERT_TRUE(keys.has_value());
      ASSERT_EQ(keys->size(), texts.size());
      std::vector<size_t> order(texts.size());
      for (size_t i = 0; i < order.size(); ++i) order[i] = i;
      std::stable_sort(order.begin(), order.end(),
                       [&](size_t a, size_t b) { return bm25::score_key_before((*keys)[a], (*keys)[b]); });
      const json::Array& scored = catalog.get("md")->as_array();
      for (size_t k = 0; k < order.size(); ++k) {
        uint64_t i = 0;
        ASSERT_TRUE(scored[k].get("i")->to_u64(i));
        EXPECT_EQ(i, order[k]);
        EXPECT_EQ(bm25::parse_score_text(scored[k].get("score")->as_string()).value_or(0.0), (*keys)[i]);
      }
    }
  }
}

TEST_F(Bm25, CatalogWithoutScorableItemsIsUntouched) {
  // This runs with a threshold set and prune_enums on. The lists are missing, are not arrays, or
  // have no item with text to score, so nothing changes, not even a carried numeric score.
  bm25::CatalogScoreOptions prune{0.5, 0.5, true};
  for (const char* text : {"[1, 2]", "{}", R"({"json": {"content": "x"}, "md": "y"})",
                           R"({"json": [{"content": ""}, {"b": 1}], "md": [{"content": 1, "score": 1}, "s"]})"}) {
    json::Value catalog = parse(text);
    const json::Value before = catalog;
    ASSERT_TRUE(bm25::score_catalog_in_place(catalog, "anything", prune).has_value());
    EXPECT_EQ(catalog, before) << text;
  }
}

TEST_F(Bm25, ScoresSortsAndPrunes) {
  const char* text = R"({
    "tools": ["kept as is"],
    "json": [
      "not an object",
      {"id": 1, "content": "read a file from disk"},
      {"id": 2, "content": "write a file to disk, create a file"},
      {"id": 3, "content": "send an email"},
      {"id": 4, "score": "NaN"},
      {"id": 5, "score": "0.999"}
    ],
    "md": [{"content": 7, "score": 0.9}, {"content": "file"}, {"content": "mail"}]
  })";
  json::Value catalog = parse(text);
  // Per the expected order, the non-object string has no score yet sorts among the zero keys in
  // input order, before id 3.
  ASSERT_TRUE(bm25::score_catalog_in_place(catalog, "file", {}).has_value());
  // "json": id 2 (most "file") 1.0, then the carried 0.999, id 1, then zeros in
  // their old order, the NaN key last.
  EXPECT_EQ(field_of(catalog, "json", "id"), (std::vector<std::string>{"2", "5", "1", "-", "3", "4"}));
  const auto js = scores_of(catalog, "json");
  EXPECT_EQ(js[0], "1.00000000000000000000");
  EXPECT_EQ(js[3], "-");
  EXPECT_EQ(js[4], "0.00000000000000000000");
  EXPECT_EQ(js[5], "NaN");
  // The item whose content is 7 is not scored and keeps its numeric 0.9, which sorts between the
  // two scored items.
  EXPECT_EQ(scores_of(catalog, "md"), (std::vector<std::string>{"1.00000000000000000000", "0.9", "0.00000000000000000000"}));
  EXPECT_EQ(json::write_compact(*catalog.get("tools")), R"(["kept as is"])");

  // Threshold: equal is kept; NaN, numbers and missing scores go. "md" only with prune_enums.
  json::Value pruned = parse(text);
  // middle is the score of id 1. As the cut, it keeps ids 2, 5 and 1.
  const double middle = *bm25::parse_score_text(scores_of(catalog, "json")[2]);
  ASSERT_TRUE(bm25::score_catalog_in_place(pruned, "file", {middle, 0.5, false}).has_value());
  EXPECT_EQ(field_of(pruned, "json", "id"), (std::vector<std::string>{"2", "5", "1"}));
  EXPECT_EQ(pruned.get("md")->as_array().size(), 3u);
  pruned = parse(text);
  // With no "json" threshold, the "json" list keeps all six elements, while prune_enums cuts "md"
  // down to its top item.
  ASSERT_TRUE(bm25::score_catalog_in_place(pruned, "file", {std::nullopt, 0.5, true}).has_value());
  EXPECT_EQ(scores_of(pruned, "md"), (std::vector<std::string>{"1.00000000000000000000"}));
  EXPECT_EQ(pruned.get("json")->as_array().size(), 6u);
}

TEST_F(Bm25, NormalisationPerList) {
  using N = bm25::ScoreNormalization;
  json::Value one = parse(R"({"json": [{"content": "alpha beta"}]})");
  ASSERT_TRUE(bm25::score_catalog_in_place(one, "alpha", {}).has_value());
  // With a single document, min_max gives 0.5.
  EXPECT_EQ(scores_of(one, "json"), (std::vector<std::string>{"0.50000000000000000000"}));

  // A query without tokens: min_max gives 0.5 everywhere, exp_similarity 0.
  json::Value empty_query = parse(R"({"json": [{"content": "alpha"}, {"content": "beta"}], "md": [{"content": "x"}]})");
  ASSERT_TRUE(bm25::score_catalog_in_place(empty_query, "the of", {std::nullopt, std::nullopt, true, N::exp_similarity}).has_value());
  EXPECT_EQ(scores_of(empty_query, "json"), (std::vector<std::string>(2, "0.00000000000000000000")));
  EXPECT_EQ(scores_of(empty_query, "md"), (std::vector<std::string>{"0.50000000000000000000"}));

  // exp_similarity of the raw score.
  json::Value exp = parse(R"({"json": [{"content": "alpha"}, {"content": "beta"}, {"content": "gamma"}]})");
  ASSERT_TRUE(bm25::score_catalog_in_place(exp, "alpha", {std::nullopt, std::nullopt, true, N::exp_similarity}).has_value());
  auto raw = bm25::CorpusScorer::from_corpus({"alpha", "beta", "gamma"})->score("alpha");
  // The stored text is the formatted exp_similarity of the raw BM25 score of the same corpus.
  EXPECT_EQ(scores_of(exp, "json")[0], bm25::format_score(bm25::exp_similarity(raw->at(0))));
}

// The remembered fingerprint is always the hash of this call's bytes, however they relate to
// a catalog remembered before: the same, one text changed, a prefix, an extension, the same
// texts under other settings or another analyzer in force.
TEST_F(Bm25, RememberedFingerprintsEqualHashedOnes) {
  const bm25::Bm25SearchConfig settings;
  // in_force are the analyzer options the default settings produce. other_in_force flips only
  // stop-word removal, and other_settings changes only k1.
  const auto in_force = analyzer::analyzer_options(settings.use_stopwords, settings.stem_language);
  auto other_in_force = in_force;
  other_in_force.remove_stop_words = !other_in_force.remove_stop_words;
  bm25::Bm25SearchConfig other_settings;
  other_settings.k1 = 1.5;

  std::vector<std::string> texts;
  // 300 texts whose lengths vary by up to 36 extra characters.
  for (int i = 0; i < 300; ++i) texts.push_back("document number " + std::to_string(i) + std::string(i % 37, 'x'));
  auto docs_of = [](const std::vector<std::string>& t, size_t md_from) {
    std::vector<bm25::CatalogDocument> docs;
    for (size_t i = 0; i < t.size(); ++i) docs.push_back({i < md_from ? "json" : "md", t[i], i});
    return docs;
  };
  auto changed_last = texts;
  changed_last.back() += "!";
  auto changed_middle = texts;
  changed_middle[150][3] = 'X';
  auto shorter = texts;
  shorter.pop_back();
  auto longer = texts;
  longer.push_back("one more");
  auto glued = texts;  // the same bytes split differently between two documents
  glued[10] += glued[11];
  glued.erase(glued.begin() + 11);

  // The list starts with the same documents twice and ends with the first again. docs_of(texts,
  // 200) keeps the texts but moves the boundary between the lists.
  const std::vector<std::vector<bm25::CatalogDocument>> variants = {
      docs_of(texts, 250),   docs_of(texts, 250),  docs_of(changed_last, 250), docs_of(changed_middle, 250),
      docs_of(shorter, 250), docs_of(longer, 250), docs_of(glued, 250),        docs_of(texts, 200),
      docs_of(texts, 250)};
  // A second round hashes every variant again, after the states the first round left.
  for (int round = 0; round < 2; ++round) {
    for (size_t v = 0; v < variants.size(); ++v) {
      for (const auto& [s, a] : {std::pair{settings, in_force}, std::pair{settings, other_in_force},
                                 std::pair{other_settings, in_force}}) {
        EXPECT_EQ(bm25::remembered_catalog_fingerprint(variants[v], s, a), bm25::catalog_fingerprint(variants[v], s, a))
            << "round " << round << ", variant " << v;
      }
    }
  }
  // Documents not in (list, index) order are hashed in that order.
  auto shuffled = docs_of(texts, 250);
  std::mt19937 rng(3);
  std::shuffle(shuffled.begin(), shuffled.end(), rng);
  EXPECT_EQ(bm25::remembered_catalog_fingerprint(shuffled, settings, in_force),
            bm25::catalog_fingerprint(docs_of(texts, 250), settings, in_force));
  // No documents gives the same fingerprint as an empty catalog under the defaults.
  EXPECT_EQ(bm25::remembered_catalog_fingerprint({}, settings, in_force), kEmptyFingerprint);
}

// Items keep the scores they carry when they have no text to score; the sort orders those
// with every number, infinity, zero of either sign and NaN, stable among equal keys.
TEST_F(Bm25, SortOrdersEveryKindOfScore) {
  // "x" does not parse, so the expected key for it is 0 through value_or. Zero comes in three
  // spellings, "-0", "0" and "0.0", and each kind of key is drawn many times, so stability is
  // tested.
  const char* kinds[] = {"-0", "0", "0.0", "inf", "-inf", "NaN", "-1", "1e300", "5e-324", "0.5", "0.25", "x", "2"};
  std::mt19937 rng(7);
  json::Array items;
  items.push_back(parse(R"({"id": -1, "content": "scored text"})"));
  for (int i = 0; i < 500; ++i) {
    json::Object item;
    item.insert_or_assign("id", json::Value(static_cast<uint64_t>(i)));
    item.insert_or_assign("score", json::Value(std::string(kinds[rng() % std::size(kinds)])));
    items.push_back(json::Value(std::move(item)));
  }
  json::Object root;
  root.insert_or_assign("json", json::Value(items));
  json::Value catalog(std::move(root));
  ASSERT_TRUE(bm25::score_catalog_in_place(catalog, "text", {}).has_value());

  std::vector<std::pair<double, std::string>> want;  // (key, id) in input order, then stably sorted
  want.emplace_back(0.5, "-1");                         // the one scored item: min_max of one document
  for (size_t i = 1; i < items.size(); ++i) {
    const std::string& text = items[i].get("score")->as_string();
    want.emplace_back(bm25::parse_score_text(text).value_or(0.0), std::to_string(i - 1));
  }
  // The expected order applies the same stable comparison to the same keys in input order.
  std::stable_sort(want.begin(), want.end(),
                   [](const auto& a, const auto& b) { return bm25::score_key_before(a.first, b.first); });
  std::vector<std::string> want_ids;
  for (const auto& w : want) want_ids.push_back(w.second);
  EXPECT_EQ(field_of(catalog, "json", "id"), want_ids);
}

// A scored catalog with long lists is freed whole, whatever the order of its elements.
TEST_F(Bm25, FreeCatalog) {
  json::Array items;
  for (int i = 0; i < 5000; ++i) {
    // Every seventh item is a plain string, and the rest carry content and a score.
    items.push_back(i % 7 == 0 ? json::Value("plain") : parse(R"({"content": "some words here", "score": 1})"));
  }
  json::Object root;
  root.insert_or_assign("json", json::Value(std::move(items)));
  root.insert_or_assign("tools", parse("[1, 2]"));
  json::Value catalog(std::move(root));
  ASSERT_TRUE(bm25::score_catalog_in_place(catalog, "words", {}).has_value());
  bm25::free_catalog(catalog);
  // After free_catalog, the value itself is null.
  EXPECT_TRUE(catalog.is_null());
}
