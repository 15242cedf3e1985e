// Cutting a description to a token budget.
//
// Thread-safe; counts through count.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tavik_indexer::tiktoken {

// The text itself when it is empty, fits `max_tokens` or cannot be counted; otherwise the
// longest prefix (whole characters) that fits with "..." appended, shortened to its last
// space when it has one after its first character, followed by "...". When "..." alone
// does not fit below the budget, exactly "...".
std::string truncate_description_or_passthrough(std::string_view text, uint64_t max_tokens);

}  // namespace tavik_indexer::tiktoken
