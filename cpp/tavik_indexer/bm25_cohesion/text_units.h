// Text units of the cohesion chunker: a text cut into sentences (at delimiters, short pieces
// joined) or words, each a stretch of the source with byte offsets and a token count.
//
// Units come in ascending offset order, never overlap, and start and end on character
// boundaries; blank stretches (Unicode White_Space only) belong to no unit. Segmenters are
// immutable and may be shared between threads; the counter they are given must outlive them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/signal/delimiter_split.h"
#include "tavik_indexer/bm25_cohesion/config.h"
#include "tavik_indexer/bm25_cohesion/token_counter.h"

namespace tavik_indexer::bm25_cohesion {

using platform::signal::ByteRange;

struct TextUnit {
  std::string text;  // the source between start and end, untrimmed
  uint64_t start = 0;
  uint64_t end = 0;  // exclusive
  uint64_t token_count = 1;
  bool operator==(const TextUnit&) const = default;
};

class UnitSegmenter {
 public:
  virtual ~UnitSegmenter() = default;
  // The units of `text`.
  std::vector<TextUnit> segment(std::string_view text) const;
  // Where the units of `text` lie, without counting their tokens.
  virtual std::vector<ByteRange> unit_ranges(std::string_view text) const = 0;

 protected:
  explicit UnitSegmenter(const TokenCounter& counter) : counter_(counter) {}

 private:
  const TokenCounter& counter_;
};

// Sentences: the text split at the configured delimiters (leftmost occurrence first, the
// earlier-listed delimiter first at one position; empty delimiters ignored), segments shorter
// than min_characters_per_sentence bytes joined to their neighbours, blank segments dropped.
// A non-blank text always gives at least one unit.
class SentenceSegmenter final : public UnitSegmenter {
 public:
  SentenceSegmenter(const Bm25CohesionConfig& config, const TokenCounter& counter);
  std::vector<ByteRange> unit_ranges(std::string_view text) const override;

 private:
  std::vector<std::string> delimiters_;
  platform::signal::DelimiterPlacement placement_;
  uint64_t min_length_;
};

// Words: maximal runs of bytes other than ASCII space, tab, line feed, form feed and carriage
// return, at least min_characters_per_word bytes long (shorter words are dropped).
class WordSegmenter final : public UnitSegmenter {
 public:
  WordSegmenter(const Bm25CohesionConfig& config, const TokenCounter& counter);
  std::vector<ByteRange> unit_ranges(std::string_view text) const override;

 private:
  uint64_t min_length_;
};

// The units of `text` under the configuration's window_mode.
std::vector<TextUnit> segment_units(std::string_view text, const Bm25CohesionConfig& config,
                                    const TokenCounter& counter);
// How many units segment_units would give, without counting tokens.
size_t count_units(std::string_view text, const Bm25CohesionConfig& config);

// The text a run of units stands for: their texts in order, joined with nothing in sentence
// mode (sentences carry their own spacing) and with one space in word mode (words carry
// none, and run together they would read as one term).
std::string join_units(const TextUnit* first, size_t count, WindowMode mode);

}  // namespace tavik_indexer::bm25_cohesion
