// Catalog entries: the one record shape under which the tool catalog knows a tool.
//
// An entry is {"full_schema": {"description", "id", "inputSchema", "name"}, "id", "server",
// "summary", "tool"}; "summary" is the description cut to 60 tokens. Entries are made from
// their parts or from tools in the Anthropic format ("name", optional "description", the
// schema under "input_schema", else "inputSchema", else "parameters"). Nothing here fails but
// the build, for an id it refuses: malformed input gives what the rules give.
//
// Pure functions; thread-safe (the summary reads the tokenizer settings under their lock).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/json/value.h"
#include "platform/result.h"
#include "plenko_tools/build_index.h"

namespace tavik_indexer::tool_entries {

// Token budget of an entry's summary.
inline constexpr uint64_t kSummaryTokens = 60;

platform::json::Value prepare_tool_entry(std::string_view server_name, std::string_view name,
                                         std::string_view description,
                                         const platform::json::Value& input_schema);

// The entry, or none when the tool has no non-empty string "name".
std::optional<platform::json::Value> anthropic_tool_to_catalog_entry(const platform::json::Value& tool);

struct EntriesAndEnums {
  platform::json::Array entries;  // one per convertible tool, in input order
  platform::json::Array enums;    // every enum value of their input schemas, repeats kept
};
EntriesAndEnums anthropic_tools_to_catalog_entries(const platform::json::Array& tools);

// A token-counted catalog index of a mixed list: an item with a non-empty string "id" and an
// object "full_schema" is taken as a finished entry, any other item is converted from the
// Anthropic format (and skipped when it has no usable name). Fails for an id that cannot
// name its files (build::check_tool_id).
platform::Result<plenko_tools::build::CatalogIndex> build_catalog_from_tools(const platform::json::Array& items);

}  // namespace tavik_indexer::tool_entries
