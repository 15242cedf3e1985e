// Counts over catalog data that the tools pipeline reports and that callers ask for before or
// after pruning: list lengths per stage, optional-property chunks, and the classification of
// a catalog's "json" items with its tool and token counts.
//
// Pure functions over JSON values (inputs are only read); thread-safe. The token count reads
// the tokenizer settings under their own locks.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "platform/json/value.h"
#include "platform/result.h"
#include "plenko_tools/policies/policy_context.h"

namespace tavik_indexer::pipeline::tools {

namespace json = platform::json;

// {"json": n, "md": m}: the lengths of the two lists, 0 for a list that is missing or not an
// array (or data that is not an object).
struct ListBreakdown {
  uint64_t json = 0;
  uint64_t md = 0;
  uint64_t total() const { return json + md; }
  bool operator==(const ListBreakdown&) const = default;
};
ListBreakdown breakdown_entry(const json::Value& data);

// Optional-property chunks among the object items of data["json"]: each is one tool's chunk,
// system or MCP as the context decides, so the count does not depend on the context.
uint64_t count_optional_property_chunks(const json::Value& data, const plenko_tools::policies::PolicyContext& ctx);

// {"catalog_tool_count", "mcp_optional", "optional_chunk_count", "system_optional"} and, when
// tool definitions are given, "tokens" (of their list as compact JSON) and "tool_count". The
// boolean lists have one entry per object item of data["json"]. Fails only with the token
// count's error.
platform::Result<json::Value> classify_and_count_catalog(const json::Value& data, const json::Array* tools);

}  // namespace tavik_indexer::pipeline::tools
