/*
 * Reads the front header that node and chunk files begin with. header_end finds where the header
 * closes, and both readers work only on the text before or after that point.
 */
#include "tavik_indexer/pageindex/front_header.h"

#include "platform/number_text.h"
#include "platform/text.h"

namespace tavik_indexer::pageindex::retrieve {

namespace {

// The position of the "\n---" closing the header, or npos.
size_t header_end(std::string_view text) {
  if (!text.starts_with("---")) return std::string_view::npos;
  // Searching from offset 3 skips the opening "---" itself; "---\n---" closes at offset 3 instead
  // of matching the opener.
  return text.find("\n---", 3);
}

}  // namespace

std::string_view strip_decomposed_frontmatter(std::string_view text) {
  size_t end = header_end(text);
  if (end == std::string_view::npos) return text;
  // end + 4 skips "\n---": "---\na: 1\n---\nbody" closes at 8, leaving "\nbody", which is trimmed
  // to "body". Anything else on the closing line, such as extra dashes, stays in the result.
  return platform::text::trim_start(text.substr(end + 4));
}

std::optional<uint64_t> token_count_from_decomposed_frontmatter(std::string_view text) {
  size_t end = header_end(text);
  if (end == std::string_view::npos) return std::nullopt;
  std::string_view header = text.substr(3, end - 3);
  while (true) {
    size_t nl = header.find('\n');
    std::string_view line = header.substr(0, nl);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with("token_count:")) {
      // The first matching line ends the search even when its value does not parse, so a later
      // "token_count:" line is never read.
      return platform::number_text::parse_u64(platform::text::trim(line.substr(12)));
    }
    if (nl == std::string_view::npos) return std::nullopt;
    header.remove_prefix(nl + 1);
  }
}

void json_insert_token_count(platform::json::Value& value, uint64_t count) {
  if (platform::json::Object* o = value.if_object()) o->insert_or_assign("token_count", count);
}

}  // namespace tavik_indexer::pageindex::retrieve
