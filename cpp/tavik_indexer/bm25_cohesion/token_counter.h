// Token counters of the cohesion chunker and the page-index builder: how many language-model
// tokens a piece of text costs, by the configured byte-pair encoding, by a cheap
// approximation, or as a plain character count.
//
// No counter ever fails and none returns 0: every count is at least 1, the empty text
// included (a chunk always costs something, and budgets divide by nothing). Counters hold no
// state, so one instance may be used from any number of threads at once; the BPE counter
// reaches the tokenizer records only through tiktoken::count_tokens, which does its own
// locking.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavik_indexer::bm25_cohesion {

enum class TokenCounterKind { tiktoken, approximate, character };

class TokenCounter {
 public:
  virtual ~TokenCounter() = default;
  // Tokens of a UTF-8 text, at least 1.
  virtual uint64_t count(std::string_view text) const = 0;
  // count() of each text, in order; texts are counted one by one, never jointly.
  virtual std::vector<uint64_t> count_batch(std::span<const std::string_view> texts) const;
  std::vector<uint64_t> count_batch(std::span<const std::string> texts) const;
};

// The configured byte-pair encoding; a count that cannot be made (no encoding can be loaded,
// invalid UTF-8) is 1, silently.
class TiktokenCounter final : public TokenCounter {
 public:
  uint64_t count(std::string_view text) const override;
};

// Half a token per ASCII character and one per other character, rounded down, plus one.
class ApproximateTokenCounter final : public TokenCounter {
 public:
  uint64_t count(std::string_view text) const override;
};

// Unicode scalar values of the text.
class CharacterTokenCounter final : public TokenCounter {
 public:
  uint64_t count(std::string_view text) const override;
};

std::unique_ptr<TokenCounter> token_counter_for_kind(TokenCounterKind kind);

}  // namespace tavik_indexer::bm25_cohesion
