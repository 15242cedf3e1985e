// Text units, the similarity curve, skip-and-merge and the cohesion chunker.
// Building a chunker rewrites the process-wide analyzer, so every test restores the defaults.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tavik_indexer/analyzer.h"
#include "tavik_indexer/bm25/config.h"
#include "tavik_indexer/bm25/corpus_index.h"
#include "tavik_indexer/bm25/score_text.h"
#include "tavik_indexer/bm25_cohesion/chunker.h"
#include "tavik_indexer/bm25_cohesion/similarity_curve.h"
#include "tavik_indexer/bm25_cohesion/text_units.h"

namespace coh = tavik_indexer::bm25_cohesion;
namespace bm25 = tavik_indexer::bm25;
namespace analyzer = tavik_indexer::analyzer;
using coh::Bm25CohesionConfig;
using coh::TextUnit;
using coh::TokenCounterKind;
using coh::WindowMode;

namespace {

class Cohesion : public ::testing::Test {
 protected:
  void SetUp() override { bm25::configure_search(bm25::Bm25SearchConfig{}); }
  void TearDown() override { bm25::configure_search(bm25::Bm25SearchConfig{}); }
};

struct Span {
  uint64_t start, end;
  bool operator==(const Span&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Span& s) { return os << "[" << s.start << "," << s.end << ")"; }

std::vector<Span> spans(const std::vector<TextUnit>& units) {
  std::vector<Span> out;
  for (const TextUnit& u : units) out.push_back({u.start, u.end});
  return out;
}

std::vector<TextUnit> units_of(std::string_view text, const Bm25CohesionConfig& c) {
  static const coh::CharacterTokenCounter counter;
  return coh::segment_units(text, c, counter);
}

Bm25CohesionConfig word_config(uint64_t min_chars) {
  Bm25CohesionConfig c = Bm25CohesionConfig::default_for_mode(WindowMode::word);
  c.min_characters_per_word = min_chars;
  return c;
}

// The curve by its definition: every position scores its query against the whole corpus and
// takes the score of the first document holding the target text.
std::vector<double> curve_by_definition(const std::vector<TextUnit>& units, const Bm25CohesionConfig& c) {
  const size_t n = units.size();
  const size_t s = c.similarity_window;
  const size_t w = c.window_mode == WindowMode::word ? c.next_unit_size : 1;
  if (n <= s || n < s + w) return {};
  const std::vector<std::string> corpus = coh::build_corpus_units(units, c);
  auto scorer = bm25::CorpusScorer::from_corpus(bm25::Corpus(corpus.begin(), corpus.end()));
  EXPECT_TRUE(scorer.has_value());
  std::vector<double> raw;
  for (size_t i = 0; i + s + w <= n; ++i) {
    const std::string query = coh::join_units(units.data() + i, s, c.window_mode);
    const std::string target = coh::join_units(units.data() + i + s, w, c.window_mode);
    auto scores = scorer->score(query);
    EXPECT_TRUE(scores.has_value());
    size_t doc = 0;
    while (corpus[doc] != target) ++doc;
    raw.push_back((*scores)[doc]);
  }
  return bm25::normalize_scores(raw, bm25::ScoreNormalization::min_max);
}

// Sentences about a few subjects, some repeated word for word.
std::string topical_text() {
  const char* cats[] = {"The cat sleeps on the warm windowsill all afternoon. ",
                        "A kitten chases the cat's tail around the sofa. ",
                        "Cats purr when the kitten curls up beside them. ",
                        "The cat sleeps on the warm windowsill all afternoon. "};
  const char* markets[] = {"Stock markets fell sharply after the bank raised interest rates. ",
                           "Investors sold bonds and shares as the markets slid. ",
                           "The central bank said interest rates would stay high. ",
                           "Traders expect the stock markets to recover slowly. "};
  const char* gardens[] = {"Tomatoes ripen in the garden under the summer sun.\n",
                           "Water the garden beds early so the tomatoes and beans thrive.\n",
                           "Beans climb the garden fence beside the tomatoes.\n"};
  std::string text;
  for (const char* s : cats) text += s;
  for (const char* s : markets) text += s;
  for (const char* s : gardens) text += s;
  for (const char* s : cats) text += s;
  return text;
}

}  // namespace

TEST_F(Cohesion, SentenceAndWordUnits) {
  struct Case {
    std::string text;
    Bm25CohesionConfig config;
    std::vector<Span> units;
  };
  Bm25CohesionConfig lines;
  lines.delimiters = {"\n"};
  lines.min_characters_per_sentence = 0;
  Bm25CohesionConfig none;
  none.delimiters = {};
  Bm25CohesionConfig next = lines;
  next.delimiters = Bm25CohesionConfig{}.delimiters;
  next.include_delim = coh::IncludeDelim::next;
  Bm25CohesionConfig prev0 = next;
  prev0.include_delim = coh::IncludeDelim::prev;
  const Case cases[] = {
      {"", Bm25CohesionConfig{}, {}},
      {" \n\t\xE3\x80\x80", Bm25CohesionConfig{}, {}},
      {" \n\t", word_config(2), {}},
      {"A.\n\nB.", lines, {{0, 3}, {4, 6}}},
      {"Hello world. Bye now. ", Bm25CohesionConfig{}, {{0, 22}}},
      {"One. Two. Three", prev0, {{0, 5}, {5, 10}, {10, 15}}},
      {"One. Two. Three", next, {{0, 3}, {3, 8}, {8, 15}}},
      {"  no delimiters at all  ", none, {{0, 24}}},
      {"a bb  ccc\tdd", word_config(2), {{2, 4}, {6, 9}, {10, 12}}},
      {"\xC3\xA9 a", word_config(2), {{0, 2}}},
      {"a\vb \xC2\xA0x", word_config(2), {{0, 3}, {4, 7}}},
      {"a b c", word_config(2), {}},
  };
  for (const Case& c : cases) EXPECT_EQ(spans(units_of(c.text, c.config)), c.units) << c.text;

  const auto units = units_of("A.\n\nB.", lines);
  ASSERT_EQ(units.size(), 2u);
  EXPECT_EQ(units[0].text, "A.\n");
  EXPECT_EQ(units[0].token_count, 3u);
  EXPECT_EQ(coh::count_units("A.\n\nB.", lines), 2u);
}

TEST_F(Cohesion, CurveLengthsAndFlatCurve) {
  Bm25CohesionConfig c;
  c.delimiters = {"\n"};
  c.min_characters_per_sentence = 0;
  EXPECT_TRUE(coh::similarity_curve(units_of("a\nb\nc\n", c), c)->empty());
  EXPECT_EQ(*coh::similarity_curve(units_of("a\nb\nc\nd\n", c), c), (std::vector<double>{0.5}));

  Bm25CohesionConfig w = word_config(1);
  w.similarity_window = 3;
  w.next_unit_size = 5;
  EXPECT_EQ(coh::similarity_curve(units_of("a b c d e f g h i j", w), w)->size(), 3u);
  EXPECT_TRUE(coh::similarity_curve(units_of("a b c d e f g", w), w)->empty());
}

TEST_F(Cohesion, CurveEqualsScoringEveryDocument) {
  const std::string text = topical_text();
  Bm25CohesionConfig sentences;
  sentences.min_characters_per_sentence = 0;
  Bm25CohesionConfig words = word_config(2);
  words.similarity_window = 12;
  words.next_unit_size = 4;
  // Delimiters that cut inside words: the units' own tokens are not the query's there.
  Bm25CohesionConfig inside = sentences;
  inside.delimiters = {"e", "ss"};
  for (const Bm25CohesionConfig& c : {sentences, words, inside}) {
    const auto units = units_of(text, c);
    auto curve = coh::similarity_curve(units, c);
    ASSERT_TRUE(curve.has_value()) << curve.error();
    EXPECT_GT(curve->size(), 10u);
    EXPECT_EQ(*curve, curve_by_definition(units, c));
  }
  // Word units joined with a space: each window reads as separate words.
  const auto units = units_of("alpha beta gamma", word_config(2));
  EXPECT_EQ(coh::join_units(units.data(), 3, WindowMode::word), "alpha beta gamma");
  EXPECT_EQ(coh::join_units(units.data(), 3, WindowMode::sentence), "alphabetagamma");
}

TEST_F(Cohesion, SkipAndMergeJoinsTheBestMatch) {
  Bm25CohesionConfig c;
  c.delimiters = {"\n"};
  c.min_characters_per_sentence = 0;
  const auto units = units_of("cats purr\ndogs bark loudly\ncats purr softly\nrain falls\n", c);
  ASSERT_EQ(units.size(), 4u);
  const std::vector<coh::UnitGroup> groups = {{0, 1}, {1, 2}, {2, 3}, {3, 4}};
  using G = std::vector<coh::UnitGroup>;
  // Group 0 reaches past group 1 to its match in group 2; nothing matches rain.
  EXPECT_EQ(coh::skip_and_merge(units, groups, 1, 0.1, WindowMode::sentence), (G{{0, 3}, {3, 4}}));
  EXPECT_EQ(coh::skip_and_merge(units, groups, 1, 0.0, WindowMode::sentence), (G{{0, 3}, {3, 4}}));
  // Without reach past the neighbour nothing scores; a threshold of 0 takes the neighbour anyway.
  EXPECT_EQ(coh::skip_and_merge(units, groups, 0, 0.1, WindowMode::sentence), groups);
  EXPECT_EQ(coh::skip_and_merge(units, groups, 0, 0.0, WindowMode::sentence), (G{{0, 2}, {2, 4}}));
  EXPECT_EQ(coh::skip_and_merge(units, groups, 1, 50.0, WindowMode::sentence), groups);
}

TEST_F(Cohesion, EarlyExits) {
  Bm25CohesionConfig c;
  c.token_counter = TokenCounterKind::approximate;
  auto chunker = coh::Bm25CohesionChunker::create(c);
  ASSERT_TRUE(chunker.has_value());
  EXPECT_TRUE(chunker->chunk("").empty());
  EXPECT_TRUE(chunker->chunk(" \n\t\xC2\xA0").empty());
  const std::string small = "  a short text.\n";
  EXPECT_EQ(chunker->chunk(small), (std::vector<coh::CohesionChunk>{{small, 0, small.size(), 9}}));

  Bm25CohesionConfig off = c;
  off.chunk_size = 0;
  off.similarity_window = 0;  // not checked when chunking is off
  const std::string big(20000, 'x');
  auto whole = coh::bm25_cohesion_chunk(big, off);
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(*whole, (std::vector<coh::CohesionChunk>{{big, 0, big.size(), 10001}}));

  // Over the budget but no more units than the window: first unit to last, the units' sum.
  Bm25CohesionConfig few = c;
  few.chunk_size = 5;
  few.min_characters_per_sentence = 0;
  const std::string text = "\n\nfirst part. second part.\n\n";
  auto one = coh::bm25_cohesion_chunk(text, few);
  ASSERT_TRUE(one.has_value());
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ((*one)[0].start_index, 2u);
  EXPECT_EQ((*one)[0].end_index, text.size() - 1);  // the line feed ends the last unit
  EXPECT_EQ((*one)[0].token_count, 7u + 7u);  // "first part. " and "second part.\n"
}

TEST_F(Cohesion, ChunksTouchAndCountAsTheirUnitsOrAnew) {
  const std::string text = "\n" + topical_text() + "\n\n";
  for (WindowMode mode : {WindowMode::sentence, WindowMode::word}) {
    Bm25CohesionConfig c = Bm25CohesionConfig::default_for_mode(mode);
    c.token_counter = TokenCounterKind::approximate;
    c.chunk_size = 60;
    c.minimum_words = 0;  // no folding: only gap absorption changes an extent
    c.minimum_sentences = 0;
    if (mode == WindowMode::word) c.similarity_window = 20;
    auto chunks = coh::bm25_cohesion_chunk(text, c);
    ASSERT_TRUE(chunks.has_value());
    ASSERT_GE(chunks->size(), 3u);
    const coh::ApproximateTokenCounter count;
    const auto units = coh::segment_units(text, c, count);
    EXPECT_EQ(chunks->front().start_index, units.front().start);
    EXPECT_EQ(chunks->back().end_index, text.size());
    size_t u = 0;
    for (size_t k = 0; k < chunks->size(); ++k) {
      const coh::CohesionChunk& ch = (*chunks)[k];
      if (k + 1 < chunks->size()) {
        EXPECT_EQ(ch.end_index, (*chunks)[k + 1].start_index);
      }
      EXPECT_EQ(ch.text, text.substr(ch.start_index, ch.end_index - ch.start_index));
      uint64_t sum = 0, last_end = 0;
      for (; u < units.size() && units[u].end <= ch.end_index; ++u) {
        sum += units[u].token_count;
        last_end = units[u].end;
      }
      if (last_end == ch.end_index) {
        EXPECT_EQ(ch.token_count, sum) << k;
      } else {
        EXPECT_EQ(ch.token_count, count.count(ch.text)) << k;
      }
      if (mode == WindowMode::sentence) {
        EXPECT_LE(ch.token_count, 60u);
      }
    }
  }
}

TEST_F(Cohesion, SplitsAtTheTopicChange) {
  std::string cats, markets;
  for (int i = 0; i < 3; ++i) {
    cats += "The cat sleeps on the warm windowsill. The kitten chases the cat around. ";
    cats += "Cats purr when a kitten curls up beside the cat. ";
    markets += "Stock markets fell after the bank raised rates. Investors sold stock and bonds. ";
    markets += "The bank expects markets to recover. ";
  }
  const std::string text = cats + markets;
  Bm25CohesionConfig c;
  c.token_counter = TokenCounterKind::approximate;
  c.min_characters_per_sentence = 0;
  c.chunk_size = 300;  // the whole text counts 359
  auto chunks = coh::bm25_cohesion_chunk(text, c);
  ASSERT_TRUE(chunks.has_value());
  ASSERT_GE(chunks->size(), 2u);
  // The smoothed curve may put its minimum one sentence after the change, where the query
  // still holds mostly the old topic.
  const size_t first_sentence = std::string("Stock markets fell after the bank raised rates. ").size();
  bool cut_near_change = false;
  for (const auto& ch : *chunks) {
    cut_near_change |= ch.start_index >= cats.size() && ch.start_index <= cats.size() + first_sentence;
  }
  EXPECT_TRUE(cut_near_change);
  // No chunk reaches from well inside one topic to well inside the other.
  for (const auto& ch : *chunks) {
    EXPECT_FALSE(ch.start_index + 100 < cats.size() && ch.end_index > cats.size() + 100);
  }
}

TEST_F(Cohesion, SmallChunksFoldIntoNeighbours) {
  // An even filter window gives one group, cut by token count alone: one line per piece.
  Bm25CohesionConfig c;
  c.token_counter = TokenCounterKind::approximate;
  c.delimiters = {"\n"};
  c.min_characters_per_sentence = 0;
  c.filter_window = 4;
  c.chunk_size = 16;
  c.minimum_words = 4;
  const std::string big = "one two three four five six\n";  // 28 bytes: 15 tokens
  auto chunks = coh::bm25_cohesion_chunk("a b\nc\n" + big + big + big + "tail end\n", c);
  ASSERT_TRUE(chunks.has_value());
  ASSERT_EQ(chunks->size(), 3u);
  // The two short lines in front (one piece) fold forward into the first big one; the small last line
  // folds back into the one before it. Grown chunks are counted anew.
  EXPECT_EQ((*chunks)[0].text, "a b\nc\n" + big);
  EXPECT_EQ((*chunks)[0].token_count, 18u);
  EXPECT_EQ((*chunks)[1].text, big);
  EXPECT_EQ((*chunks)[1].token_count, 15u);
  EXPECT_EQ((*chunks)[2].text, big + "tail end\n");
  EXPECT_EQ((*chunks)[2].token_count, 19u);

  // Every chunk small: all fold into one.
  c.minimum_words = 100;
  chunks = coh::bm25_cohesion_chunk(big + big + big + big, c);
  ASSERT_TRUE(chunks.has_value());
  ASSERT_EQ(chunks->size(), 1u);
  EXPECT_EQ((*chunks)[0].token_count, 57u);

  // Sentence units: a chunk of one line has one unit, fewer than two.
  c.minimum_words = 0;
  c.minimum_sentences = 2;
  chunks = coh::bm25_cohesion_chunk(big + big + big + big, c);
  ASSERT_TRUE(chunks.has_value());
  EXPECT_EQ(chunks->size(), 2u);
}

TEST_F(Cohesion, ConstructionStoresTheAnalyzerSettings) {
  bm25::Bm25SearchConfig search;
  search.stem_language = "none";
  bm25::configure_search(search);
  Bm25CohesionConfig c;
  c.use_stopwords = false;
  c.threshold = 1.0;
  EXPECT_EQ(coh::Bm25CohesionChunker::create(c).error(), "threshold must be between 0 and 1");
  EXPECT_TRUE(analyzer::analyzer_config_snapshot().use_stopwords);
  EXPECT_EQ(analyzer::analyzer_config_snapshot().stem_language, "none");

  c.threshold = 0.8;
  ASSERT_TRUE(coh::Bm25CohesionChunker::create(c).has_value());
  EXPECT_FALSE(analyzer::analyzer_config_snapshot().use_stopwords);
  EXPECT_EQ(analyzer::analyzer_config_snapshot().stem_language, "english");
  EXPECT_EQ(analyzer::analyze_text("The Running dogs"), (std::vector<std::string>{"the", "run", "dog"}));
  // The BM25 settings record does not follow.
  EXPECT_TRUE(bm25::search_snapshot().use_stopwords);
  EXPECT_EQ(bm25::search_snapshot().stem_language, "none");

  // Also with chunking off.
  Bm25CohesionConfig off;
  off.chunk_size = 0;
  ASSERT_TRUE(coh::Bm25CohesionChunker::create(off).has_value());
  EXPECT_TRUE(analyzer::analyzer_config_snapshot().use_stopwords);
}

TEST_F(Cohesion, UnsolvableFilterFallsBackToOneGroup) {
  // A curve long enough for a window of 301 with order 299: the fit cannot be solved, so the
  // whole text is one group, cut by token count alone.
  std::string text;
  for (int i = 0; i < 320; ++i) text += "word" + std::to_string(i % 7) + " line " + std::to_string(i) + "\n";
  Bm25CohesionConfig c;
  c.token_counter = TokenCounterKind::approximate;
  c.delimiters = {"\n"};
  c.min_characters_per_sentence = 0;
  c.filter_window = 301;
  c.filter_polyorder = 299;
  c.chunk_size = 100000;
  c.minimum_words = 0;
  auto one = coh::Bm25CohesionChunker::create(c);
  ASSERT_TRUE(one.has_value());
  const auto units = coh::segment_units(text, c, one->counter());
  EXPECT_EQ(one->split_indices(units), (std::vector<size_t>{0, units.size()}));
}
