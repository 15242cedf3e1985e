// Token counting of the indexer: settings, reloading, JSON and batch counts, truncation.
// The tests share the process-wide tokenizer records, so each one restores the defaults.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/json/value.h"
#include "tavik_indexer/tiktoken/tiktoken.h"

namespace tk = tavik_indexer::tiktoken;
namespace json = platform::json;

namespace {

size_t count(std::string_view text) {
  auto n = tk::count_tokens(text);
  EXPECT_TRUE(n.has_value()) << (n ? "" : n.error());
  return n.value_or(0);
}

struct DefaultSettings : ::testing::Test {
  void TearDown() override { tk::configure_and_refresh(tk::TiktokenConfig{}); }
};

}  // namespace

TEST_F(DefaultSettings, CountsWithCl100kAndSpecialTokens) {
  EXPECT_EQ(count(""), 0u);
  EXPECT_EQ(count("hello world"), 2u);
  EXPECT_EQ(count("<|endoftext|>"), 1u);
  tk::configure_and_refresh(tk::TiktokenConfig{"cl100k_base", true});
  EXPECT_GT(count("<|endoftext|>"), 1u);
}

TEST_F(DefaultSettings, EncodingNamesAndAnUnsupportedOneAfterLoading) {
  const std::string text = "    indented code\n\n\n";  // r50k and cl100k split this differently
  size_t cl = count(text);
  tk::configure_and_refresh(tk::TiktokenConfig{"gpt2", false});
  size_t gpt2 = count(text);
  tk::configure_and_refresh(tk::TiktokenConfig{"r50k_base", false});
  EXPECT_EQ(count(text), gpt2);
  EXPECT_NE(gpt2, cl);
  // An encoder is loaded: a bad name is stored, but counting keeps the r50k encoder.
  tk::configure_and_refresh(tk::TiktokenConfig{"bogus", false});
  EXPECT_EQ(tk::config_snapshot().encoding, "bogus");
  EXPECT_EQ(count(text), gpt2);
  EXPECT_FALSE(tk::refresh_bpe_cache().has_value());
  EXPECT_EQ(tk::refresh_bpe_cache().error(), "unsupported tiktoken encoding: bogus");
  tk::configure_and_refresh(tk::TiktokenConfig{"CL100K_BASE", false});  // names are exact
  EXPECT_EQ(count(text), gpt2);
}

TEST_F(DefaultSettings, JsonAndBatchCounts) {
  json::Value a(json::Object::from_unsorted({{"b", json::Value(1)}, {"a", json::Value("x y")}}));
  auto n = tk::count_json_tokens(a);
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(*n, count(R"({"a":"x y","b":1})"));

  std::vector<std::string> texts = {"one", "", "two words", "<|endoftext|>"};
  auto counts = tk::count_tokens_batch(texts);
  ASSERT_TRUE(counts.has_value());
  EXPECT_EQ(*counts, (std::vector<size_t>{1, 0, 2, 1}));
  EXPECT_TRUE(tk::count_tokens_batch({})->empty());
  std::vector<std::string> bad = {"ok", "\xff"};
  EXPECT_FALSE(tk::count_tokens_batch(bad).has_value());
}

TEST_F(DefaultSettings, Truncation) {
  using tk::truncate_description_or_passthrough;
  EXPECT_EQ(truncate_description_or_passthrough("", 0), "");
  EXPECT_EQ(truncate_description_or_passthrough("fits well", 2), "fits well");
  EXPECT_EQ(truncate_description_or_passthrough("anything at all", 0), "...");
  EXPECT_EQ(truncate_description_or_passthrough("anything at all", 1), "...");

  // Cut at the last space inside the fitting prefix.
  std::string words;
  for (int i = 0; i < 100; ++i) words += "word" + std::to_string(i) + " ";
  std::string cut = truncate_description_or_passthrough(words, 10);
  ASSERT_TRUE(cut.ends_with("..."));
  std::string body = cut.substr(0, cut.size() - 3);
  EXPECT_TRUE(words.starts_with(body + " "));
  EXPECT_LE(count(body), 9u);

  // No space: cut at a character boundary (never inside a multi-byte character).
  std::string cjk;
  for (int i = 0; i < 200; ++i) cjk += "漢字かな";
  std::string c = truncate_description_or_passthrough(cjk, 7);
  ASSERT_TRUE(c.ends_with("..."));
  std::string cbody = c.substr(0, c.size() - 3);
  EXPECT_TRUE(cjk.starts_with(cbody));
  EXPECT_EQ(cbody.size() % 3, 0u);
  EXPECT_GT(cbody.size(), 0u);

  // The only space is the first character: not a cut point.
  std::string lead = " " + std::string(400, 'x');
  std::string l = truncate_description_or_passthrough(lead, 5);
  EXPECT_TRUE(l.starts_with(" x"));
  EXPECT_TRUE(l.ends_with("..."));

  // Text that cannot be counted comes back unchanged.
  EXPECT_EQ(truncate_description_or_passthrough("\xff\xfe", 0), "\xff\xfe");
}

TEST_F(DefaultSettings, ParallelCountsDuringReconfiguration) {
  const std::string text = "The quick brown fox jumps over the lazy dog. ";
  size_t expected = count(text);
  std::vector<std::thread> threads;
  std::atomic<bool> ok{true};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        auto n = tk::count_tokens(text);
        if (!n || *n != expected) ok = false;
      }
    });
  }
  tk::configure_and_refresh(tk::TiktokenConfig{});  // reload cl100k while they count
  for (auto& th : threads) th.join();
  EXPECT_TRUE(ok);
}
