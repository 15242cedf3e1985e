// Cutting a description to a token budget.
//
// Thread-safe; counts through count.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tavik_indexer::tiktoken {

// The text itself when it is empty, fits `max_tokens` or cannot be counted. Otherwise the
// longest prefix of whole characters that fits in `max_tokens` minus the tokens of "...",
// cut back to its last ASCII space when it has one after its first character, followed by
// "..." (the result is not counted again). When "..." alone takes the whole budget, exactly
// "...".
std::string truncate_description_or_passthrough(std::string_view text, uint64_t max_tokens);

}  // namespace tavik_indexer::tiktoken
