// Catalog counts; see catalog_counts.h.
#include "tavik_indexer/pipeline/tools/catalog_counts.h"

#include "plenko_tools/build_index.h"
#include "plenko_tools/paths.h"
#include "plenko_tools/policies/classify.h"
#include "tavik_indexer/tiktoken/count.h"

namespace tavik_indexer::pipeline::tools {

namespace policies = plenko_tools::policies;

namespace {

// A member that is missing or is not an array counts as 0, so the breakdown below never fails; for
// example {"json": [a, b, c], "md": "x"} gives json 3, md 0, total 3.
uint64_t array_length(const json::Value& data, std::string_view key) {
  const json::Value* member = data.get(key);
  const json::Array* items = member ? member->if_array() : nullptr;
  return items ? items->size() : 0;
}

// Null when "json" is missing or is not an array; both callers then count nothing from it.
const json::Array* json_items(const json::Value& data) {
  const json::Value* member = data.get("json");
  return member ? member->if_array() : nullptr;
}

}  // namespace

ListBreakdown breakdown_entry(const json::Value& data) {
  return {array_length(data, "json"), array_length(data, "md")};
}

// The context is not read: every object item is classified the same way through chunk_info with
// the path settings of this moment.
uint64_t count_optional_property_chunks(const json::Value& data, const policies::PolicyContext&) {
  const json::Array* items = json_items(data);
  if (!items) return 0;
  const plenko_tools::paths::PathConfig cfg = plenko_tools::paths::snapshot();  // once, not per item
  uint64_t n = 0;
  for (const json::Value& item : *items) {
    // Items that are not objects are skipped, so they are never counted as optional.
    if (item.is_object() && policies::chunk_info(item, cfg).kind == policies::ChunkKind::optional) ++n;
  }
  return n;
}

platform::Result<json::Value> classify_and_count_catalog(const json::Value& data, const json::Array* tools) {
  json::Array system_optional, mcp_optional;
  uint64_t optional_count = 0;
  // Without a "json" array both boolean lists stay empty and the count stays 0, but
  // catalog_tool_count is still read from the data.
  if (const json::Array* items = json_items(data)) {
    for (const json::Value& item : *items) {
      if (!item.is_object()) continue;
      const bool system = policies::is_system_optional_chunk(item);
      const bool mcp = policies::is_mcp_optional_chunk(item);
      // Both lists gain one entry per object item, so index k of each refers to the same item; an
      // item that is both system and MCP optional adds 1 to optional_count, not 2.
      system_optional.emplace_back(system);
      mcp_optional.emplace_back(mcp);
      if (system || mcp) ++optional_count;
    }
  }
  json::Object out;
  out.push_back_sorted("catalog_tool_count", json::Value(plenko_tools::build::catalog_tool_count(data)));
  out.push_back_sorted("mcp_optional", json::Value(std::move(mcp_optional)));
  out.push_back_sorted("optional_chunk_count", json::Value(optional_count));
  out.push_back_sorted("system_optional", json::Value(std::move(system_optional)));
  // With no tool definitions, "tokens" and "tool_count" are left out; when counting fails, the
  // partly built object is dropped and the tokenizer's error is returned unchanged.
  if (tools) {
    auto tokens = tiktoken::count_json_tokens(json::Value(*tools));
    if (!tokens) return platform::fail(std::move(tokens.error()));
    out.push_back_sorted("tokens", json::Value(static_cast<uint64_t>(*tokens)));
    out.push_back_sorted("tool_count", json::Value(static_cast<uint64_t>(tools->size())));
  }
  return json::Value(std::move(out));
}

}  // namespace tavik_indexer::pipeline::tools
