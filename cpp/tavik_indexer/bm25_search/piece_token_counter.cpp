/*
 * Sums token counts piece by piece, remembering each distinct piece's count (or failure) in
 * counts_, so a text repeating earlier lines only tokenises its new pieces. The cut rule is fixed
 * on the first count from the loaded encoding's name.
 */
#include "tavik_indexer/bm25_search/piece_token_counter.h"

#include "tavik_indexer/tiktoken/config.h"
#include "tavik_indexer/tiktoken/count.h"

namespace tavik_indexer::bm25_search {

namespace {

bool visible_ascii(char c) { return c > ' ' && c < 0x7F; }

}  // namespace

PieceCuts piece_cuts_for(std::string_view encoding) {
  if (encoding == "cl100k_base" || encoding == "o200k_base") return PieceCuts::after_line_feeds;
  if (encoding == "r50k_base" || encoding == "p50k_base") return PieceCuts::before_last_line_feed;
  return PieceCuts::none;
}

std::vector<std::string_view> PieceTokenCounter::pieces(std::string_view text, PieceCuts cuts) {
  std::vector<std::string_view> out;
  size_t start = 0;
  if (cuts != PieceCuts::none) {
    // The search starts at 1 so that text[run - 1] always exists; a line feed at position 0 is
    // never a cut.
    for (size_t run = text.find('\n', 1); run != std::string_view::npos; run = text.find('\n', run)) {
      size_t end = run;
      while (end < text.size() && text[end] == '\n') ++end;
      // Example "a\n\nb": run is 1 and end is 3; after_line_feeds cuts at 3 giving "a\n\n" and
      // "b", before_last_line_feed cuts at 2 giving "a\n" and "\nb".
      if (end < text.size() && visible_ascii(text[run - 1]) && visible_ascii(text[end]) && text[end] != '/' &&
          !text.substr(end).starts_with("<|")) {
        const size_t cut = cuts == PieceCuts::after_line_feeds ? end : end - 1;
        // Skips a cut at the current start so no piece is empty.
        if (cut > start) {
          out.push_back(text.substr(start, cut - start));
          start = cut;
        }
      }
      run = end;
    }
  }
  out.push_back(text.substr(start));
  return out;
}

std::optional<size_t> PieceTokenCounter::count(std::string_view text) {
  if (!cuts_) {
    // Loads the encoding when none is loaded yet, so that its name is known.
    if (!tiktoken::count_tokens(std::string_view()).has_value()) return std::nullopt;
    const tiktoken::EncoderPtr encoder = tiktoken::loaded_encoder();
    cuts_ = encoder ? piece_cuts_for(encoder->name()) : PieceCuts::none;
  }
  size_t total = 0;
  for (std::string_view piece : pieces(text, *cuts_)) {
    auto it = counts_.find(piece);
    if (it == counts_.end()) {
      auto n = tiktoken::count_tokens(piece);
      // A failed count is remembered too, so that piece fails again without a recount.
      it = counts_.emplace(std::string(piece), n ? std::optional<size_t>(*n) : std::nullopt).first;
    }
    if (!it->second) return std::nullopt;
    total += *it->second;
  }
  return total;
}

}  // namespace tavik_indexer::bm25_search
