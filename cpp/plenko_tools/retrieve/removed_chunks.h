// Which chunks of a full catalog did not survive pruning, matched by survivor key.
//
// The survivor key of an item is the decomposed key of its "file_path" (or the path itself
// when it has none); an "md" item without a path is keyed "md:content:<content>". Each
// section ("json", "md") is matched only against the survivors of the same section. Reads
// the runtime defaults only when the score filter is asked for; otherwise pure.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/json/value.h"
#include "plenko_tools/retrieve/enums.h"

namespace plenko_tools::retrieve {

namespace json = platform::json;

// The key by which `item`, taken from the list named `section`, is recognised; none for an
// item that has none (which then always counts as removed).
std::optional<std::string> chunk_survivor_key(const json::Value& item, std::string_view section);

// Copies of the items of full[section] whose key is not in `survivor_keys`, in order.
json::Array removed_section(const json::Value& full, std::string_view section, const TextSet& survivor_keys);

// {"json": [...], "md": [...]}: the items of `full` that are not in `surviving`. With the
// filter, a surviving "json" item counts only when its score exceeds the runtime
// decomposed_score; "md" survivors are never filtered.
json::Value removed_chunks(const json::Value& full, const json::Value& surviving, bool apply_decomposed_score_filter);

}  // namespace plenko_tools::retrieve
