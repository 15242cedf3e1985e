// Token counts of texts that share most of their lines with texts counted before.
//
// A text is cut at runs of line feeds that lie between two visible ASCII characters (the
// second not "/" and not the start of "<|", where a special token may begin and end the
// text the split pattern sees), where no pre-token of the encoding's split pattern crosses:
// - cl100k and o200k: after the run. A pre-token holding a line feed is white space only or
//   punctuation followed by line feeds (in o200k also "/"), and a run of line feeds reads
//   the same at a text's end as before a visible character.
// - r50k and p50k: before the run's last line feed. There a run of white space followed by
//   a visible character leaves its last character as a pre-token of its own, while at a
//   text's end it stays whole; cut before that last line feed, both sides read as the whole.
// No special token holds a line feed. So the count of the text is the sum of the counts of
// its pieces, and each distinct piece is counted once and remembered. Under any other
// encoding the text is counted whole.
//
// Budget selection rebuilds a skill's passage, one item more each time, and counts it; with
// this counter only the lines a try adds are tokenised.
//
// One counter per call; not thread-safe.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tavik_indexer::bm25_search {

enum class PieceCuts { none, after_line_feeds, before_last_line_feed };

// The cuts that keep counts exact under the encoding of that name.
PieceCuts piece_cuts_for(std::string_view encoding);

class PieceTokenCounter {
 public:
  // What tiktoken::count_tokens gives for the text, or nullopt when that fails.
  std::optional<size_t> count(std::string_view text);

  // The pieces the text is counted in, in order (they join to the text).
  static std::vector<std::string_view> pieces(std::string_view text, PieceCuts cuts);

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
  };
  std::optional<PieceCuts> cuts_;  // of the encoding in use, found at the first count
  std::unordered_map<std::string, std::optional<size_t>, Hash, std::equal_to<>> counts_;
};

}  // namespace tavik_indexer::bm25_search
