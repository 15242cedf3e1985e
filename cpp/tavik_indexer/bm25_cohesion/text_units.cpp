// Sentence and word units; see text_units.h.
#include "tavik_indexer/bm25_cohesion/text_units.h"

#include "platform/text.h"

namespace tavik_indexer::bm25_cohesion {

namespace {

// ASCII whitespace only, and without vertical tab. Non-breaking and other Unicode spaces stay
// inside words.
bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Any counter will do for counting units: token counts play no part in where units lie.
const TokenCounter& unused_counter() {
  // Never destroyed: threads may still use it at exit.
  static const CharacterTokenCounter& counter = *new CharacterTokenCounter();
  return counter;
}

}  // namespace

// The subclass's unit_ranges supplies the byte ranges. Each unit copies its slice of `text` and
// takes its token count from the segmenter's counter.
std::vector<TextUnit> UnitSegmenter::segment(std::string_view text) const {
  const std::vector<ByteRange> ranges = unit_ranges(text);
  std::vector<TextUnit> units;
  units.reserve(ranges.size());
  for (const ByteRange& r : ranges) {
    TextUnit u;
    u.text.assign(text.substr(r.start, r.end - r.start));
    u.start = r.start;
    u.end = r.end;
    u.token_count = counter_.count(u.text);
    units.push_back(std::move(u));
  }
  return units;
}

SentenceSegmenter::SentenceSegmenter(const Bm25CohesionConfig& config, const TokenCounter& counter)
    : UnitSegmenter(counter),
      delimiters_(config.delimiters),
      placement_(config.include_delim == IncludeDelim::next ? platform::signal::DelimiterPlacement::start_of_next
                                                            : platform::signal::DelimiterPlacement::end_of_previous),
      min_length_(config.min_characters_per_sentence) {}

std::vector<ByteRange> SentenceSegmenter::unit_ranges(std::string_view text) const {
  std::vector<ByteRange> units;
  if (platform::text::is_blank(text)) return units;
  for (const ByteRange& r : platform::signal::split_at_delimiters(text, delimiters_, placement_, min_length_)) {
    // Blank segments are dropped, so their bytes lie in no unit and become gaps between units.
    if (!platform::text::is_blank(text.substr(r.start, r.end - r.start))) units.push_back(r);
  }
  // Non-blank text always yields at least one sentence unit: when no segment survives, the whole
  // text becomes a single unit.
  if (units.empty()) units.push_back({0, text.size()});
  return units;
}

WordSegmenter::WordSegmenter(const Bm25CohesionConfig& config, const TokenCounter& counter)
    : UnitSegmenter(counter), min_length_(config.min_characters_per_word) {}

std::vector<ByteRange> WordSegmenter::unit_ranges(std::string_view text) const {
  std::vector<ByteRange> units;
  if (platform::text::is_blank(text)) return units;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_ascii_space(text[i])) ++i;
    const size_t start = i;
    while (i < text.size() && !is_ascii_space(text[i])) ++i;
    // Lengths are counted in bytes. With a minimum of 2, "a" is dropped but "é" (two bytes) is
    // kept, and a non-blank text made only of short words gives no units.
    if (i > start && i - start >= min_length_) units.push_back({start, i});
  }
  return units;
}

std::vector<TextUnit> segment_units(std::string_view text, const Bm25CohesionConfig& config,
                                    const TokenCounter& counter) {
  if (config.window_mode == WindowMode::word) return WordSegmenter(config, counter).segment(text);
  return SentenceSegmenter(config, counter).segment(text);
}

size_t count_units(std::string_view text, const Bm25CohesionConfig& config) {
  // Only unit_ranges is called, so no unit text is copied and no token is counted.
  if (config.window_mode == WindowMode::word) return WordSegmenter(config, unused_counter()).unit_ranges(text).size();
  return SentenceSegmenter(config, unused_counter()).unit_ranges(text).size();
}

std::string join_units(const TextUnit* first, size_t count, WindowMode mode) {
  std::string out;
  size_t bytes = 0;
  // One extra byte per unit covers the space that word mode inserts. Sentence mode joins texts
  // with nothing between them, so two units can run together into one word.
  for (size_t k = 0; k < count; ++k) bytes += first[k].text.size() + 1;
  out.reserve(bytes);
  for (size_t k = 0; k < count; ++k) {
    if (k > 0 && mode == WindowMode::word) out += ' ';
    out += first[k].text;
  }
  return out;
}

}  // namespace tavik_indexer::bm25_cohesion
