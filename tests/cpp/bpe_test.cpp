// Internals of the byte-pair encoder: rank table parsing, the two merge loops, the
// pre-tokenizer rewrite, special-token segmentation and the embedded encodings.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "platform/bpe/encoder.h"
#include "platform/bpe/merge.h"
#include "platform/bpe/rank_table.h"

using namespace platform::bpe;

namespace {

const Encoder& cl100k() {
  static auto enc = Encoder::load("cl100k_base");
  EXPECT_TRUE(enc.has_value());
  return **enc;
}

std::string_view cl100k_pattern() { return find_embedded_encoding("cl100k_base")->pat_str; }

std::vector<uint32_t> ids(const Encoder& e, std::string_view text, bool special = true) {
  auto r = e.encode(text, special);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
  return r ? *r : std::vector<uint32_t>{};
}

}  // namespace

TEST(RankTable, ParsesAndRejectsMalformedTables) {
  // "a"=0 "b"=1 "ab"=2, and one key longer than eight bytes.
  auto t = RankTable::parse("YQ== 0\nYg== 1\nYWI= 2\nYWJjZGVmZ2hpams= 3\n", 4);
  ASSERT_TRUE(t.has_value()) << t.error();
  EXPECT_EQ(t->find("a"), 0u);
  EXPECT_EQ(t->find("ab"), 2u);
  EXPECT_EQ(t->find("abcdefghijk"), 3u);
  EXPECT_EQ(t->find("abcdefghijl"), RankTable::kNoRank);
  EXPECT_EQ(t->find("ba"), RankTable::kNoRank);
  EXPECT_EQ(t->find(""), RankTable::kNoRank);
  EXPECT_EQ(t->token(2), "ab");

  for (const char* bad : {"YQ== x\n", "YQ==\n", "Y!== 0\n", "YQ== 0\nYQ== 1\n", "YQ== 0\nYg== 0\n"}) {
    EXPECT_FALSE(RankTable::parse(bad, 0).has_value()) << bad;
  }
  EXPECT_FALSE(RankTable::parse("YQ== 0\n", 2).has_value());
}

TEST(RankTable, EmbeddedTablesLoadWithTheirPublishedSizes) {
  for (const EmbeddedEncoding& e : embedded_encodings()) {
    auto t = RankTable::parse(e.rank_file, e.mergeable_ranks);
    ASSERT_TRUE(t.has_value()) << e.name << ": " << t.error();
    EXPECT_EQ(t->size(), e.mergeable_ranks);
    // Every single byte is a token, so every piece can be encoded.
    for (int b = 0; b < 256; ++b) {
      uint8_t c = static_cast<uint8_t>(b);
      EXPECT_NE(t->find(&c, 1), RankTable::kNoRank) << e.name << " byte " << b;
    }
  }
}

TEST(Merge, HeapLoopAgreesWithLinearLoop) {
  const RankTable& ranks = cl100k().ranks();
  std::mt19937 rng(7);
  std::vector<uint32_t> a, b;
  const std::string alphabet = "aaaabbe  \n.,0123xyzé";
  for (int round = 0; round < 400; ++round) {
    std::string s;
    size_t n = 1 + rng() % 300;
    for (size_t i = 0; i < n; ++i) s += alphabet[rng() % alphabet.size()];
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    merge_linear(ranks, p, s.size(), a);
    merge_heap(ranks, p, s.size(), b);
    ASSERT_EQ(a, b) << s;
  }
}

TEST(Merge, WindowLoopAgreesWithWholePieceMerge) {
  // Small windows put many meeting points into each text; the alphabets make long merge
  // chains (runs of one letter, of spaces, of CJK and of base64-like text).
  auto o200k = Encoder::load("o200k_base");
  ASSERT_TRUE(o200k.has_value());
  std::mt19937 rng(11);
  const std::vector<std::string> alphabets = {
      "a", " ", "\n", "aab", "ab ", "東京都", "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/",
      "aaaaaaaaaaaaaaaaaab", "\xe6\x9d\xb1\xe4\xba\xac\xe3\x81\x82"};
  std::vector<uint32_t> whole, windowed;
  size_t checked = 0;
  for (const RankTable* ranks : {&cl100k().ranks(), &(*o200k)->ranks()}) {
    for (int round = 0; round < 60; ++round) {
      const std::string& alphabet = alphabets[round % alphabets.size()];
      std::string s;
      const size_t n = 600 + rng() % 6000;
      // Whole characters of multi-byte alphabets, so the text stays UTF-8 for realism.
      const size_t unit = alphabet == "東京都" ? 3 : 1;
      while (s.size() < n) {
        size_t k = (rng() % (alphabet.size() / unit)) * unit;
        s += alphabet.substr(k, unit);
      }
      const auto* p = reinterpret_cast<const uint8_t*>(s.data());
      merge_heap(*ranks, p, s.size(), whole);
      for (auto [window, margin] : {std::pair<size_t, size_t>{96, 32}, {512, 128}, {kMergeWindow, kMergeWindowMargin}}) {
        if (merge_windowed(*ranks, p, s.size(), windowed, window, margin)) {
          ASSERT_EQ(windowed, whole) << "window " << window << ": " << s;
          ++checked;
        }
      }
    }
  }
  // A failed meeting check only costs time (the piece merges whole), but it must be rare.
  EXPECT_GE(checked, 340u);
}

TEST(Merge, LongRunWithoutSplitStaysFast) {
  // 200k bytes in one piece: quadratic merging would take minutes.
  std::string s(200000, 'a');
  auto n = cl100k().count(s, true);
  ASSERT_TRUE(n.has_value());
  EXPECT_GT(*n, 0u);
  EXPECT_LT(*n, s.size());
  // A long white-space run is one pattern match; it must not exhaust the
  // matcher's stack.
  for (const char* unit : {" ", "\n", " \n"}) {
    std::string run;
    while (run.size() < 300000) run += unit;
    auto m = cl100k().count(run + "x", true);
    ASSERT_TRUE(m.has_value()) << m.error();
    EXPECT_GT(*m, 1u);
  }
}

TEST(Pretokenizer, WhiteSpaceRunBeyondTheDefaultMatchLimit) {
  // Twelve million white-space characters, non-ASCII among them so the regex does all the
  // work: every character costs the match one backtracking step.
  std::string run;
  for (int i = 0; i < 4000000; ++i) run += " \xE3\x80\x80\t";
  run += "x";
  auto pre = Pretokenizer::compile(cl100k_pattern());
  ASSERT_TRUE(pre.has_value());
  std::vector<Span> pieces;
  auto split = pre->split(run, pieces);
  ASSERT_TRUE(split.has_value()) << split.error();
  size_t covered = 0;
  for (const Span& p : pieces) {
    ASSERT_EQ(p.begin, covered);
    covered = p.end;
  }
  EXPECT_EQ(covered, run.size());
}

TEST(Pretokenizer, WhiteSpaceRewrite) {
  std::string r = Pretokenizer::rewrite_pattern(R"(\s+(?!\S)|[^\s\p{L}]|\\s)");
  EXPECT_EQ(r.find("\\s"), r.find("\\\\s") + 1);  // only the escaped backslash remains
  EXPECT_EQ(r.find("\\S"), std::string::npos);
  EXPECT_NE(r.find("[^\\t-\\r"), std::string::npos);  // \S outside a class
}

TEST(Encoder, KnownEncodings) {
  EXPECT_EQ(ids(cl100k(), "hello world"), (std::vector<uint32_t>{15339, 1917}));
  EXPECT_EQ(ids(cl100k(), ""), std::vector<uint32_t>{});
  EXPECT_EQ(ids(cl100k(), "<|endoftext|>"), std::vector<uint32_t>{100257});
  EXPECT_EQ(ids(cl100k(), "a<|endofprompt|>b<|fim_prefix|>"),
            (std::vector<uint32_t>{64, 100276, 65, 100258}));
  // Not allowed: the same text is ordinary text and takes several tokens.
  EXPECT_GT(ids(cl100k(), "<|endoftext|>", false).size(), 1u);
  // A broken fragment is ordinary text either way.
  EXPECT_EQ(ids(cl100k(), "<|endoftext|", true), ids(cl100k(), "<|endoftext|", false));
}

TEST(Encoder, CountMatchesEncodeAndRejectsInvalidUtf8) {
  const std::string text = "Hello, 世界! x = [1, 22, 333, 4444]\n\n   \tdon'T <|endoftext|> 👩‍👩‍👧";
  for (bool special : {true, false}) {
    auto c = cl100k().count(text, special);
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(*c, ids(cl100k(), text, special).size());
  }
  for (const char* bad : {"\xff", "a\xC3", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xC0\x80"}) {
    EXPECT_FALSE(cl100k().count(bad, true).has_value()) << bad;
  }
}

TEST(Encoder, LoadsEveryEmbeddedEncodingAndRefusesOthers) {
  for (const char* name : {"r50k_base", "p50k_base", "cl100k_base", "o200k_base"}) {
    auto e = Encoder::load(name);
    ASSERT_TRUE(e.has_value()) << name << ": " << e.error();
    EXPECT_EQ(*(*e)->count("hello world", true), 2u) << name;
  }
  EXPECT_FALSE(Encoder::load("gpt2").has_value());
  EXPECT_FALSE(Encoder::load("CL100K_BASE").has_value());
}

TEST(Pretokenizer, AsciiScannerSplitsLikeTheRegex) {
  // Random texts over an alphabet that reaches every branch of the three grammars: letters
  // of both cases, contractions, digits, punctuation, every ASCII white space, controls,
  // and non-ASCII letters, digits, marks and white space that make the scanner defer.
  const std::vector<std::string> alphabet = {
      "a", "b", "s", "t", "l", "e", "r", "v", "m", "d", "A", "S", "L", "E", "R", "Z", "'", "'", "0", "7",
      "!", "/", ".", "(", "-", "_", "\x01", "\x7f", " ", " ", " ", "\t", "\n", "\r", "\v", "\f",
      "\xC3\xA9", "\xC5\xBF", "\xC2\xA0", "\xE3\x80\x80", "\xD9\xA3", "\xCC\x81", "\xE2\x80\x94", "\xC2\x85"};
  std::mt19937 rng(11);
  for (const EmbeddedEncoding& e : embedded_encodings()) {
    ASSERT_NE(grammar_of_pattern(e.pat_str), SplitGrammar::kNone) << e.name;
    auto fast = Pretokenizer::compile(e.pat_str, true);
    auto slow = Pretokenizer::compile(e.pat_str, false);
    ASSERT_TRUE(fast && slow);
    std::vector<Span> a, b;
    for (int round = 0; round < 20000; ++round) {
      std::string text;
      size_t n = rng() % 24;
      bool ascii_only = rng() % 2;
      for (size_t i = 0; i < n; ++i) {
        size_t limit = ascii_only ? alphabet.size() - 8 : alphabet.size();
        text += alphabet[rng() % limit];
      }
      a.clear();
      b.clear();
      ASSERT_TRUE(fast->split(text, a).has_value());
      ASSERT_TRUE(slow->split(text, b).has_value());
      ASSERT_EQ(a.size(), b.size()) << e.name << ": " << text;
      for (size_t i = 0; i < a.size(); ++i) {
        ASSERT_TRUE(a[i].begin == b[i].begin && a[i].end == b[i].end) << e.name << ": " << text << " piece " << i;
      }
    }
  }
}
