// Reading the front header of node and chunk files ("---", "name: value" lines, "---", then
// the body): the body without it, and the token count it records. Pure and thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/json/value.h"

namespace tavik_indexer::pageindex::retrieve {

// The text after the first "\n---" that follows a leading "---", leading white space
// removed; the text unchanged when it has no such header.
std::string_view strip_decomposed_frontmatter(std::string_view text);
// The first header line beginning "token_count:" decides: its trimmed value as an unsigned
// 64-bit number, or none.
std::optional<uint64_t> token_count_from_decomposed_frontmatter(std::string_view text);
// Sets "token_count" on an object; other values are left alone.
void json_insert_token_count(platform::json::Value& value, uint64_t count);

}  // namespace tavik_indexer::pageindex::retrieve
