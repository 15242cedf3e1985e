// Token counting; see count.h.
#include "tavik_indexer/tiktoken/count.h"

#include "platform/json/write.h"
#include "tavik_indexer/tiktoken/config.h"

namespace tavik_indexer::tiktoken {

namespace {

struct Counter {
  EncoderPtr encoder;
  bool allow_special;
};

// Loads the encoder when none is loaded yet, then takes the settings and the encoder.
platform::Result<Counter> counter() {
  if (!loaded_encoder()) {
    auto refreshed = refresh_bpe_cache();
    if (!refreshed) return platform::fail(refreshed.error());
  }
  bool ordinary_only = config_snapshot().ordinary_only;
  EncoderPtr encoder = loaded_encoder();
  if (!encoder) return platform::fail("tiktoken BPE not initialized");
  return Counter{std::move(encoder), !ordinary_only};
}

}  // namespace

platform::Result<size_t> count_tokens(std::string_view text) {
  auto c = counter();
  if (!c) return platform::fail(c.error());
  if (text.empty()) return size_t{0};
  return c->encoder->count(text, c->allow_special);
}

platform::Result<TokenCounter> token_counter() {
  auto c = counter();
  if (!c) return platform::fail(c.error());
  TokenCounter out;
  out.encoder_ = std::move(c->encoder);
  out.allow_special_ = c->allow_special;
  return out;
}

platform::Result<size_t> TokenCounter::count(std::string_view text) const {
  if (text.empty()) return size_t{0};
  return encoder_->count(text, allow_special_);
}

platform::Result<size_t> count_json_tokens(const platform::json::Value& value) {
  return count_tokens(platform::json::write_compact(value));
}

CountBasis count_basis() {
  auto c = counter();
  if (!c) return CountBasis{};  // every count fails alike until an encoder loads
  return CountBasis{c->encoder, !c->allow_special};
}

platform::Result<std::vector<size_t>> count_tokens_batch(std::span<const std::string> texts) {
  std::vector<size_t> counts;
  if (texts.empty()) return counts;
  // One snapshot for the whole batch: the same settings and encoder count every text.
  auto c = counter();
  if (!c) return platform::fail(c.error());
  counts.reserve(texts.size());
  for (const std::string& text : texts) {
    auto n = c->encoder->count(text, c->allow_special);
    if (!n) return platform::fail(n.error());
    counts.push_back(*n);
  }
  return counts;
}

}  // namespace tavik_indexer::tiktoken
