// Cutting a text into segments at delimiter occurrences, then joining segments that are too
// short to stand alone. Byte-oriented: delimiters and the minimum length are in bytes.
// Stateless and thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform::signal {

struct ByteRange {
  size_t start = 0;
  size_t end = 0;  // exclusive
  bool operator==(const ByteRange&) const = default;
};

// Where a delimiter goes: at the end of the segment before it, or at the start of the next.
enum class DelimiterPlacement { end_of_previous, start_of_next };

// Occurrences are found left to right without overlap; at one position the delimiter listed
// first wins, whatever the lengths. Empty delimiters are ignored (they would match everywhere
// without advancing). The segments between cut points cover the text without gaps; then,
// left to right, a segment joins the pending one when either is shorter than `min_length`.
// An empty text gives no range; no usable delimiter gives the whole text as one range.
std::vector<ByteRange> split_at_delimiters(std::string_view text, std::span<const std::string> delimiters,
                                           DelimiterPlacement placement, uint64_t min_length);

}  // namespace platform::signal
