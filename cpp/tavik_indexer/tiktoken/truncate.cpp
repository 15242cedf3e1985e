// Description truncation; see truncate.h.
#include "tavik_indexer/tiktoken/truncate.h"

#include <vector>

#include "tavik_indexer/tiktoken/count.h"

namespace tavik_indexer::tiktoken {

std::string truncate_description_or_passthrough(std::string_view text, uint64_t max_tokens) {
  if (text.empty()) return std::string();
  auto n = count_tokens(text);
  // A failed count, or a text that already fits, is returned whole.
  if (!n || max_tokens >= *n) return std::string(text);
  auto ellipsis = count_tokens("...");
  if (!ellipsis) return std::string(text);
  // If "..." alone costs at least `max_tokens`, nothing else can fit.
  if (*ellipsis >= max_tokens) return "...";
  uint64_t budget = max_tokens - *ellipsis;

  // Byte offset of every character boundary: bounds[k] ends the prefix of k characters.
  std::vector<size_t> bounds;
  bounds.reserve(text.size() + 1);
  for (size_t i = 0; i < text.size(); ++i) {
    // UTF-8 continuation bytes match 10xxxxxx, so every other byte starts a character and marks a
    // boundary.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) bounds.push_back(i);
  }
  bounds.push_back(text.size());
  size_t lo = 0, hi = bounds.size() - 1;
  while (lo < hi) {
    // Rounding mid up makes `lo = mid` always progress; the search finds the largest character
    // count whose prefix fits `budget`.
    size_t mid = lo + (hi - lo + 1) / 2;
    auto c = count_tokens(text.substr(0, bounds[mid]));
    if (!c) return std::string(text);
    if (*c <= budget) {
      lo = mid;
    } else {
      hi = mid - 1;
    }
  }
  std::string_view prefix = text.substr(0, bounds[lo]);
  size_t space = prefix.rfind(' ');
  // `space > 0` keeps a leading space from shrinking the prefix to nothing.
  if (space != std::string_view::npos && space > 0) prefix = prefix.substr(0, space);
  std::string out(prefix);
  out += "...";
  return out;
}

}  // namespace tavik_indexer::tiktoken
