// Partition of catalog data before BM25 scoring, and the merge after it.
//
// Tools whose policy keeps the required schema and prunes only optional parts must not lose
// their root chunk, nor the enum values their roots list, to scoring. A partition moves
// those roots and enum items into a pinned part that bypasses scoring; the merge appends them
// after the scored survivors. The pinned part carries the required enum values under
// "system_required_enum_values", "mcp_required_enum_values" and
// "required_enum_values_by_tool" (sorted lists), which the readers below turn back into sets.
//
// Pure functions of their arguments: they copy what they return, never change their inputs
// and never fail on malformed input (missing or non-list members count as empty, non-object
// items are passed over). Safe from any thread.
#pragma once

#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/json/value.h"
#include "plenko_tools/policies/classify.h"
#include "plenko_tools/policies/policy_context.h"

namespace plenko_tools::policies {

namespace json = platform::json;

using TextSet = std::unordered_set<std::string>;
using TextSetsByTool = std::unordered_map<std::string, TextSet>;

inline constexpr std::string_view kSystemRequiredEnumValues = "system_required_enum_values";
inline constexpr std::string_view kMcpRequiredEnumValues = "mcp_required_enum_values";
inline constexpr std::string_view kRequiredEnumValuesByTool = "required_enum_values_by_tool";

struct Partition {
  json::Value processed;
  json::Value pinned;
};

// The context alone: its system or MCP policy prunes only optional parts.
bool needs_partition(const PolicyContext& ctx);
// needs_partition, or some tool with a chunk in data["json"] whose effective policy prunes
// only optional parts.
bool catalog_needs_partition(const json::Value& data, const PolicyContext& ctx);
// The same, with `infos` holding chunk_info of every element of data["json"].
bool catalog_needs_partition(const json::Value& data, const PolicyContext& ctx, std::span<const ChunkInfo> infos);
// (copy of data, {}) when no partition is needed; otherwise the processed and pinned parts.
Partition partition_catalog(const json::Value& data, const PolicyContext& ctx);

// The partition as pointers into `data`, which must outlive them and stay unchanged: what
// partition_catalog would copy, without the copies. Without a partition every element of
// data's "json" and "md" arrays is processed (non-objects too, as in the copy) and nothing is
// pinned; with one, object items only are placed, and the three required-enum members of the
// pinned part are built. `infos` holds chunk_info of every element of data["json"].
struct PartitionRefs {
  bool partitioned = false;
  std::vector<const json::Value*> processed_json, processed_md, pinned_json, pinned_md;
  json::Value system_required, mcp_required, by_tool;  // with a partition: the sorted lists
};
PartitionRefs partition_refs(const json::Value& data, const PolicyContext& ctx, std::span<const ChunkInfo> infos);
// `processed` with the pinned "json" and "md" items appended (no de-duplication) and the three
// required-enum keys copied from `pinned`. A non-object `processed` comes back unchanged.
json::Value merge_catalog(const json::Value& processed, const json::Value& pinned);
// The same, taking `processed` over instead of copying it.
json::Value merge_catalog(json::Value&& processed, const json::Value& pinned);

// Display texts of every "enum" element anywhere inside the "content" of each object item.
TextSet collect_enum_values_from_chunks(const json::Array& items);
TextSet system_required_enum_values(const json::Value& data);
TextSet mcp_required_enum_values(const json::Value& data);
TextSetsByTool required_enum_values_by_tool(const json::Value& data);

// Copies of the object elements of a list, in order.
json::Array copy_dict_list(const json::Array& items);
// data[key] when data is an object and that member is an array; nullptr otherwise.
const json::Array* array_member(const json::Value& data, std::string_view key);

}  // namespace plenko_tools::policies
