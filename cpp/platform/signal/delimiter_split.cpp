// Delimiter split; see delimiter_split.h.
#include "platform/signal/delimiter_split.h"

#include <array>

namespace platform::signal {

namespace {

// Cut points (exclusive of 0 and the text's end) at the delimiter occurrences.
std::vector<size_t> cut_points(std::string_view text, std::span<const std::string> delimiters,
                               DelimiterPlacement placement) {
  std::vector<size_t> cuts;
  // Only positions holding the first byte of some delimiter need a closer look.
  std::array<bool, 256> starts{};
  // any stays false when every delimiter is empty; then no cut is made, and the caller returns the
  // whole text as one range.
  bool any = false;
  for (const std::string& d : delimiters) {
    if (d.empty()) continue;
    starts[static_cast<unsigned char>(d[0])] = true;
    any = true;
  }
  if (!any) return cuts;
  size_t pos = 0;
  while (pos < text.size()) {
    if (!starts[static_cast<unsigned char>(text[pos])]) {
      ++pos;
      continue;
    }
    const std::string* match = nullptr;
    // At one position, the first delimiter in list order that matches wins, even if a longer
    // delimiter listed later would also match.
    for (const std::string& d : delimiters) {
      if (!d.empty() && text.compare(pos, d.size(), d) == 0) {
        match = &d;
        break;
      }
    }
    if (!match) {
      ++pos;
      continue;
    }
    // For text "a. b" with delimiter "." at position 1: end_of_previous cuts at 2, giving "a." and
    // " b"; start_of_next cuts at 1, giving "a" and ". b".
    const size_t cut = placement == DelimiterPlacement::end_of_previous ? pos + match->size() : pos;
    // A cut at 0 or at the text's end would make an empty segment, so it is dropped, as is a
    // repeat of the last cut.
    if (cut > 0 && cut < text.size() && (cuts.empty() || cuts.back() != cut)) cuts.push_back(cut);
    // Skipping past the whole match keeps occurrences from overlapping.
    pos += match->size();
  }
  return cuts;
}

}  // namespace

std::vector<ByteRange> split_at_delimiters(std::string_view text, std::span<const std::string> delimiters,
                                           DelimiterPlacement placement, uint64_t min_length) {
  std::vector<ByteRange> segments;
  if (text.empty()) return segments;
  size_t start = 0;
  for (size_t cut : cut_points(text, delimiters, placement)) {
    segments.push_back({start, cut});
    start = cut;
  }
  segments.push_back({start, text.size()});
  if (min_length == 0 || segments.size() < 2) return segments;

  std::vector<ByteRange> joined;
  ByteRange pending = segments[0];
  auto shorter = [&](const ByteRange& r) { return r.end - r.start < min_length; };
  for (size_t i = 1; i < segments.size(); ++i) {
    // With segment lengths 3, 10, 2, 10 and min_length 5: the 3 absorbs the 10 (pending 13), then
    // the 2 joins it (15). The last 10 stands alone, since neither it nor the 15 is short, giving
    // two ranges.
    if (shorter(segments[i]) || shorter(pending)) {
      pending.end = segments[i].end;
    } else {
      joined.push_back(pending);
      pending = segments[i];
    }
  }
  joined.push_back(pending);
  return joined;
}

}  // namespace platform::signal
