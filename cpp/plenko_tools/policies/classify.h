// Classification of tools, tool ids and catalog chunks: system or MCP, root chunk or
// optional-property chunk, passed through or pruned.
//
// A tool, tool id or chunk is MCP when its id or name begins with the exact bytes "mcp__"
// and system otherwise; these predicates never consult a context's tool kind. Members are
// compared by their display text (json_util::value_to_string), whatever their type. The
// chunk-key tests read the current path settings on every call. Pure, never failing, and
// safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/value.h"
#include "plenko_tools/paths.h"
#include "plenko_tools/policies/policy_context.h"

namespace plenko_tools::policies {

namespace json = platform::json;

// The value's object when it is one.
inline const json::Object* item_object(const json::Value& value) { return value.if_object(); }
// Display text of member `key`; empty when `value` is not an object or has no such member.
std::string str_field(const json::Value& value, std::string_view key);
// Display text of "id" when present, else of "name" when present, else empty.
std::string chunk_tool_id(const json::Value& item);
// Display text of "file_path"; nullopt when the item is not an object or has none.
std::optional<std::string> chunk_path_text(const json::Value& item);

inline bool is_non_system_tool_id(std::string_view tool_id) { return has_mcp_prefix(tool_id); }
inline bool is_system_tool_id(std::string_view tool_id) { return !has_mcp_prefix(tool_id); }
bool is_system_chunk(const json::Value& item);
bool is_non_system_chunk(const json::Value& item);

// The chunk file directly below the decomposed root: a tool's root chunk.
bool is_decomposed_tool_root_chunk(const json::Value& item);
// Any chunk file deeper under a tool: one of its optional-property chunks.
bool is_decomposed_optional_property_chunk(const json::Value& item);
// An optional-property chunk of a top-level property (root/<tool>/<property><ext>).
bool is_direct_root_optional_property_chunk(const json::Value& item);

bool is_system_root_chunk(const json::Value& item);
bool is_mcp_root_chunk(const json::Value& item);
bool is_system_optional_chunk(const json::Value& item);
bool is_mcp_optional_chunk(const json::Value& item);

// The tool id from the path's root tool key; without one, chunk_tool_id's rule. Empty for a
// value that is not an object.
std::string root_tool_id_from_chunk(const json::Value& item);

// What a chunk is and which tool it belongs to, from one analysis of its path: for passes that
// ask both questions of every item.
enum class ChunkKind : uint8_t { other, root, optional };
struct ChunkInfo {
  ChunkKind kind = ChunkKind::other;
  std::string tool_id;  // root_tool_id_from_chunk
};
ChunkInfo chunk_info(const json::Value& item);
// The same under path settings the caller holds (one snapshot for a whole pass).
ChunkInfo chunk_info(const json::Value& item, const paths::PathConfig& cfg);
// chunk_info of every element of a list, in order.
std::vector<ChunkInfo> chunk_infos(const json::Array& items, const paths::PathConfig& cfg);

// Tools in the Anthropic format, by their "name". A non-object is neither; an object without
// "name" is a system tool.
bool anthropic_tool_is_mcp(const json::Value& tool);
bool anthropic_tool_is_system(const json::Value& tool);

inline bool tool_pass_through(const PolicyContext& ctx, std::string_view tool_id) {
  return effective_policy(ctx, tool_id) == ToolPolicy::always_include;
}
std::vector<bool> batch_tool_pass_through(const PolicyContext& ctx, const std::vector<std::string>& tool_ids);
// True when every object of the list with a non-empty "name" is passed through (also when
// there is none).
bool request_pass_through(const PolicyContext& ctx, const json::Array& tools);

// Tests on the context's two kind policies only; per-tool entries and the kind are ignored.
inline bool system_tools_pass_through(const PolicyContext& ctx) {
  return ctx.system_policy == ToolPolicy::always_include;
}
inline bool mcp_tools_pass_through(const PolicyContext& ctx) { return ctx.mcp_policy == ToolPolicy::always_include; }
inline bool full_pass_through(const PolicyContext& ctx) {
  return system_tools_pass_through(ctx) && mcp_tools_pass_through(ctx);
}

}  // namespace plenko_tools::policies
