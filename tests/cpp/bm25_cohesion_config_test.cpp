// Token counters and the chunker settings: reading the JSON form, validation, writing.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "platform/json/parse.h"
#include "platform/json/write.h"
#include "tavik_indexer/bm25_cohesion/config.h"
#include "tavik_indexer/bm25_cohesion/token_counter.h"
#include "tavik_indexer/tiktoken/tiktoken.h"

namespace coh = tavik_indexer::bm25_cohesion;
namespace json = platform::json;
using coh::Bm25CohesionConfig;
using coh::TokenCounterKind;

namespace {

// A text that does not parse fails the test with that text, and the null value is returned so that
// the case can still run.
json::Value parse(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  if (!v) return json::Value();
  return std::move(*v);
}

// from_partial is given the parsed value whole, so non-object cases reach it as they are.
Bm25CohesionConfig read(std::string_view text) { return Bm25CohesionConfig::from_partial(parse(text)); }

}  // namespace

// The approximate count grows with bytes, not characters: "éé" is four UTF-8 bytes and counts 3
// like "abcd", while the character count gives 2. Empty text counts 1 for every kind.
TEST(TokenCounters, CountsOfEachKind) {
  struct Case {
    const char* text;
    uint64_t approximate, character;
  };
  // \xC3\xA9 is the two-byte UTF-8 form of é, so "héllo" is six bytes but five characters.
  const Case cases[] = {
      {"", 1, 1},   {"a", 1, 1},      {"ab", 2, 2},  {"abc", 2, 3},
      {"abcd", 3, 4}, {"h\xC3\xA9llo", 4, 5}, {"\xC3\xA9\xC3\xA9", 3, 2},
  };
  auto approx = coh::token_counter_for_kind(TokenCounterKind::approximate);
  auto chars = coh::token_counter_for_kind(TokenCounterKind::character);
  auto bpe = coh::token_counter_for_kind(TokenCounterKind::tiktoken);
  for (const Case& c : cases) {
    EXPECT_EQ(approx->count(c.text), c.approximate) << c.text;
    EXPECT_EQ(chars->count(c.text), c.character) << c.text;
  }
  EXPECT_EQ(bpe->count(""), 1u);
  // The tiktoken kind agrees with the library's own count on ordinary text.
  EXPECT_EQ(bpe->count("hello world"), *tavik_indexer::tiktoken::count_tokens("hello world"));
  // Invalid UTF-8 cannot be encoded: counted as 1, not an error.
  EXPECT_EQ(bpe->count("\xFF\xFE"), 1u);
}

// A batch must give exactly the counts of single calls, element by element. The cases include an
// empty batch, an empty text and a text holding a special-token marker.
TEST(TokenCounters, BatchIsCountOfEach) {
  auto approx = coh::token_counter_for_kind(TokenCounterKind::approximate);
  EXPECT_TRUE(approx->count_batch(std::vector<std::string>{}).empty());
  EXPECT_EQ(approx->count_batch(std::vector<std::string>{"", "ab"}), (std::vector<uint64_t>{1, 2}));
  auto bpe = coh::token_counter_for_kind(TokenCounterKind::tiktoken);
  std::vector<std::string_view> texts = {"one two", "", "<|endoftext|> x"};
  auto counts = bpe->count_batch(texts);
  ASSERT_EQ(counts.size(), 3u);
  for (size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(counts[i], bpe->count(texts[i]));
}

// Any value that is not an object yields the default record.
TEST(CohesionConfig, DefaultsFromAnythingButAnObject) {
  for (const char* text : {"{}", "null", "5", "[1]", "\"word\""}) EXPECT_EQ(read(text), Bm25CohesionConfig{}) << text;
  const json::Value v = Bm25CohesionConfig{}.to_value();
  // The compact text fixes both the default values and the alphabetical order of all 20 keys.
  EXPECT_EQ(json::write_compact(v),
            R"({"chunk_size":2048,"delimiters":[". ","! ","? ","\n"],"filter_polyorder":3,"filter_tolerance":0.2,)"
            R"("filter_window":5,"include_delim":"prev","merge_threshold":0.7,"min_characters_per_sentence":24,)"
            R"("min_characters_per_word":2,"min_units_per_chunk":1,"minimum_sentences":1,"minimum_words":10,)"
            R"("next_unit_size":1,"similarity_window":3,"skip_window":0,"stem_language":"english",)"
            R"("threshold":0.8,"token_counter":"tiktoken","use_stopwords":true,"window_mode":"sentence"})");
}

// Word mode brings its own defaults (500, 5, 3), which an explicit value still overrides. Sentence
// mode keeps 3, 1, 1. Mode names match in any case but are not trimmed.
TEST(CohesionConfig, WindowModePicksTheDefaults) {
  struct Case {
    const char* json;
    coh::WindowMode mode;
    uint64_t similarity_window, next_unit_size, min_units_per_chunk;
  };
  using coh::WindowMode;
  const Case cases[] = {
      {R"({"window_mode": "WORD"})", WindowMode::word, 500, 5, 3},
      {R"({"window_mode": "word", "similarity_window": 40})", WindowMode::word, 40, 5, 3},
      {R"({"bm25_cohesion": {"window_mode": "word"}})", WindowMode::word, 500, 5, 3},
      // The top-level member decides the defaults even when it does not parse; the nested
      // one is then applied as an ordinary setting.
      {R"({"window_mode": "words", "bm25_cohesion": {"window_mode": "word"}})", WindowMode::word, 3, 1, 1},
      {R"({"window_mode": " word"})", WindowMode::sentence, 3, 1, 1},
      {R"({"window_mode": "Sentence", "bm25_cohesion": {"window_mode": "word"}})", WindowMode::word, 3, 1, 1},
  };
  for (const Case& c : cases) {
    const Bm25CohesionConfig cfg = read(c.json);
    EXPECT_EQ(cfg.window_mode, c.mode) << c.json;
    EXPECT_EQ(cfg.similarity_window, c.similarity_window) << c.json;
    EXPECT_EQ(cfg.next_unit_size, c.next_unit_size) << c.json;
    EXPECT_EQ(cfg.min_units_per_chunk, c.min_units_per_chunk) << c.json;
  }
}

// A nested bm25_cohesion value wins over the top-level one. Integers are accepted where a double
// is expected, but strings are not converted and leave the default.
TEST(CohesionConfig, AcceptedValuesPerKey) {
  EXPECT_EQ(read(R"({"threshold": 0.5, "bm25_cohesion": {"threshold": 0.6}})").threshold, 0.6);
  EXPECT_EQ(read(R"({"merge_threshold": 1, "filter_tolerance": -2})").merge_threshold, 1.0);
  EXPECT_EQ(read(R"({"filter_tolerance": -2})").filter_tolerance, -2.0);
  EXPECT_EQ(read(R"({"threshold": "0.5"})").threshold, 0.8);
  // chunk_size takes only unsigned integers: a float or a negative number keeps 2048, while the
  // full uint64 range is kept exactly.
  EXPECT_EQ(read(R"({"chunk_size": 512.0})").chunk_size, 2048u);
  EXPECT_EQ(read(R"({"chunk_size": -5})").chunk_size, 2048u);
  EXPECT_EQ(read(R"({"chunk_size": 512})").chunk_size, 512u);
  EXPECT_EQ(read(R"({"chunk_size": 18446744073709551615})").chunk_size, 18446744073709551615u);

  struct Counter {
    const char* json;
    TokenCounterKind kind;
  };
  // An unknown or non-string counter name falls back to tiktoken, and names match in any case. A
  // nested null also gives tiktoken, overriding the top-level "character".
  for (const Counter& c : {Counter{R"({"token_counter": 5})", TokenCounterKind::tiktoken},
                           Counter{R"({"token_counter": "bpe"})", TokenCounterKind::tiktoken},
                           Counter{R"({"token_counter": "Approximate"})", TokenCounterKind::approximate},
                           Counter{R"({"token_counter": "CHARACTER"})", TokenCounterKind::character},
                           Counter{R"({"token_counter": "character", "bm25_cohesion": {"token_counter": null}})",
                                   TokenCounterKind::tiktoken}}) {
    EXPECT_EQ(read(c.json).token_counter, c.kind) << c.json;
  }
  // include_delim follows the same rules: any case, no trimming, and anything else leaves "prev".
  EXPECT_EQ(read(R"({"include_delim": "NEXT"})").include_delim, coh::IncludeDelim::next);
  EXPECT_EQ(read(R"({"include_delim": " next"})").include_delim, coh::IncludeDelim::prev);
  EXPECT_EQ(read(R"({"include_delim": 1})").include_delim, coh::IncludeDelim::prev);

  struct Flag {
    const char* json;
    bool use_stopwords;
  };
  // Strings are read as words ("Yes" and "1" are true; "no" and "" are false). A boolean is taken
  // as it is, but the number 0 is ignored and the default true stays.
  for (const Flag& f : {Flag{R"({"use_stopwords": "Yes"})", true}, Flag{R"({"use_stopwords": "no"})", false},
                        Flag{R"({"use_stopwords": ""})", false}, Flag{R"({"use_stopwords": "1"})", true},
                        Flag{R"({"use_stopwords": false})", false}, Flag{R"({"use_stopwords": 0})", true}}) {
    EXPECT_EQ(read(f.json).use_stopwords, f.use_stopwords) << f.json;
  }

  // Non-string elements are dropped and an empty list stays empty. A value that is not an array
  // keeps the default delimiters.
  EXPECT_EQ(read(R"({"delimiters": ["\n\n", 3, "; "]})").delimiters, (std::vector<std::string>{"\n\n", "; "}));
  EXPECT_TRUE(read(R"({"delimiters": []})").delimiters.empty());
  EXPECT_EQ(read(R"({"delimiters": "\n"})").delimiters, Bm25CohesionConfig{}.delimiters);
}

// Only the first failing rule is reported, so each case with two bad values shows which rule is
// checked first. Threshold 0.0 passes and 1.0 fails, so the upper bound is excluded.
TEST(CohesionConfig, ValidationMessagesInRuleOrder) {
  struct Case {
    const char* json;
    const char* error;  // null: valid
  };
  const Case cases[] = {
      {"{}", nullptr},
      {R"({"chunk_size": 0, "similarity_window": 0, "threshold": 7})", nullptr},
      {R"({"similarity_window": 0, "min_units_per_chunk": 0})", "similarity_window must be positive"},
      {R"({"min_units_per_chunk": 0, "threshold": 1})", "min_units_per_chunk must be positive"},
      {R"({"threshold": 1.0})", "threshold must be between 0 and 1"},
      {R"({"threshold": -0.1})", "threshold must be between 0 and 1"},
      {R"({"threshold": 0.0})", nullptr},
      {R"({"merge_threshold": 1})", "merge_threshold must be between 0 and 1"},
      {R"({"filter_tolerance": 2})", "filter_tolerance must be between 0 and 1"},
      {R"({"filter_window": 0, "filter_polyorder": 0})", "filter_window must be positive"},
      {R"({"filter_window": 5, "filter_polyorder": 5})", "filter_polyorder must be less than filter_window"},
      {R"({"filter_window": 4})", nullptr},
      {R"({"next_unit_size": 0})", "next_unit_size must be positive"},
      {R"({"delimiters": [], "skip_window": 9, "minimum_words": 0})", nullptr},
  };
  for (const Case& c : cases) {
    auto err = read(c.json).validate();
    if (c.error) {
      EXPECT_EQ(err.value_or("<valid>"), c.error) << c.json;
    } else {
      EXPECT_FALSE(err.has_value()) << c.json << ": " << *err;
    }
  }
  // NaN is outside every range, so it fails the threshold check too.
  Bm25CohesionConfig nan;
  nan.threshold = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(nan.validate().value_or(""), "threshold must be between 0 and 1");
}

// Each record must survive to_value and from_partial unchanged. This holds for the defaults, the
// word-mode defaults, every field changed at once, and unusual delimiters.
TEST(CohesionConfig, JsonFormReadsBackToTheSameRecord) {
  Bm25CohesionConfig word = Bm25CohesionConfig::default_for_mode(coh::WindowMode::word);
  Bm25CohesionConfig custom;
  custom.window_mode = coh::WindowMode::word;
  custom.threshold = 0.1;
  custom.merge_threshold = 0.0;
  custom.chunk_size = 0;
  custom.token_counter = TokenCounterKind::character;
  custom.similarity_window = 7;
  custom.next_unit_size = 2;
  custom.skip_window = 4;
  custom.min_units_per_chunk = 9;
  custom.minimum_words = 0;
  custom.minimum_sentences = 3;
  custom.min_characters_per_sentence = 0;
  custom.min_characters_per_word = 5;
  custom.delimiters = {};
  custom.include_delim = coh::IncludeDelim::next;
  custom.use_stopwords = false;
  custom.filter_window = 4;
  custom.filter_polyorder = 1;
  custom.filter_tolerance = 0.999;
  Bm25CohesionConfig approx;
  approx.token_counter = TokenCounterKind::approximate;
  // The delimiters here are a multi-byte character, a blank line and an empty string, and all must
  // come back as written.
  approx.delimiters = {"\xC3\xA9", "\n\n", ""};
  for (const Bm25CohesionConfig& c : {Bm25CohesionConfig{}, word, custom, approx}) {
    const json::Value v = c.to_value();
    // All 20 keys are written even when they equal the defaults.
    EXPECT_EQ(v.as_object().size(), 20u);
    EXPECT_EQ(Bm25CohesionConfig::from_partial(v), c) << json::write_compact(v);
    // Through text as well, as the page-index parameters store it.
    EXPECT_EQ(Bm25CohesionConfig::from_partial(parse(json::write_pretty(v))), c);
  }
  // JSON has no infinity, so an infinite threshold is written as null.
  Bm25CohesionConfig inf;
  inf.threshold = std::numeric_limits<double>::infinity();
  EXPECT_TRUE(inf.to_value().get("threshold")->is_null());
}
