// The three token counters; see token_counter.h.
#include "tavik_indexer/bm25_cohesion/token_counter.h"

#include "tavik_indexer/tiktoken/count.h"

namespace tavik_indexer::bm25_cohesion {

namespace {

// Characters of a UTF-8 text, counted as the bytes that start one (not 10xxxxxx).
struct CharacterTally {
  uint64_t ascii = 0;
  uint64_t other = 0;
};

CharacterTally tally_characters(std::string_view text) {
  CharacterTally t;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      ++t.ascii;
    } else if ((c & 0xC0) != 0x80) {
      ++t.other;
    }
  }
  return t;
}

}  // namespace

std::vector<uint64_t> TokenCounter::count_batch(std::span<const std::string_view> texts) const {
  std::vector<uint64_t> counts(texts.size());
  // Each text is counted on its own through the virtual count(), so a subclass's count() is used
  // here too.
  for (size_t i = 0; i < texts.size(); ++i) counts[i] = count(texts[i]);
  return counts;
}

std::vector<uint64_t> TokenCounter::count_batch(std::span<const std::string> texts) const {
  std::vector<uint64_t> counts(texts.size());
  for (size_t i = 0; i < texts.size(); ++i) counts[i] = count(texts[i]);
  return counts;
}

uint64_t TiktokenCounter::count(std::string_view text) const {
  auto n = tiktoken::count_tokens(text);
  // A missing count or a zero count becomes 1, so this counter never returns 0.
  if (!n || *n == 0) return 1;
  return *n;
}

uint64_t ApproximateTokenCounter::count(std::string_view text) const {
  if (text.empty()) return 1;
  const CharacterTally t = tally_characters(text);
  // Example: "ab" followed by "é" gives ascii 2 and other 1, so (2 + 2) / 2 + 1 = 3.
  return (t.ascii + 2 * t.other) / 2 + 1;
}

uint64_t CharacterTokenCounter::count(std::string_view text) const {
  const CharacterTally t = tally_characters(text);
  const uint64_t n = t.ascii + t.other;
  // An empty text has no characters and still gives 1.
  return n == 0 ? 1 : n;
}

std::unique_ptr<TokenCounter> token_counter_for_kind(TokenCounterKind kind) {
  switch (kind) {
    case TokenCounterKind::approximate: return std::make_unique<ApproximateTokenCounter>();
    case TokenCounterKind::character: return std::make_unique<CharacterTokenCounter>();
    // Both tiktoken and any value outside the listed cases reach the byte-pair encoding counter
    // below.
    case TokenCounterKind::tiktoken: break;
  }
  return std::make_unique<TiktokenCounter>();
}

}  // namespace tavik_indexer::bm25_cohesion
