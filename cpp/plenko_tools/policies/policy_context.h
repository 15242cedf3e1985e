// The policy context of one request: which policy governs which tool.
//
// A context holds an explicit policy per tool id, one policy for system tools, one for MCP
// tools (ids beginning with "mcp__") and an optional tool kind that forces one of the two.
// It is a plain value: every operation takes its own copy or a const reference and none
// changes a context it was given. Building a default context reads the runtime defaults
// (under their own lock); everything else is pure and safe from any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/json/value.h"
#include "plenko_tools/policies/tool_policy.h"

namespace plenko_tools::policies {

// Looked up by string_view without building a key string.
struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};
using PerToolPolicies = std::unordered_map<std::string, ToolPolicy, TextHash, std::equal_to<>>;

// The exact five-byte prefix of MCP tool ids and names.
inline constexpr std::string_view kMcpPrefix = "mcp__";
inline bool has_mcp_prefix(std::string_view id) { return id.starts_with(kMcpPrefix); }

struct PolicyContext {
  PerToolPolicies per_tool;
  ToolPolicy system_policy = ToolPolicy::prune_optional;
  ToolPolicy mcp_policy = ToolPolicy::prune_all;
  std::optional<ToolKind> tool_kind;

  // The default context: the runtime default policies (an unknown configured name gives
  // prune_optional for system tools and prune_all for MCP tools), no per-tool entries, kind
  // unset.
  static PolicyContext defaults();
  // The default context with each given policy in place of its default and `per_tool` taken
  // over whole; the kind stays unset.
  static PolicyContext with_overrides(std::optional<ToolPolicy> system_policy, std::optional<ToolPolicy> mcp_policy,
                                      PerToolPolicies per_tool);

  bool operator==(const PolicyContext&) const = default;
};

// The policy that governs one tool: its per-tool entry, else the policy of the context's
// kind, else the MCP policy for an id with the MCP prefix and the system policy otherwise.
ToolPolicy effective_policy(const PolicyContext& ctx, std::string_view tool_id);

// Whether a tool id counts as MCP for the sides that partition and batch classification
// assign: the kind when set, else the prefix. Per-tool entries play no part.
inline bool counts_as_mcp(const PolicyContext& ctx, std::string_view tool_id) {
  return ctx.tool_kind ? *ctx.tool_kind == ToolKind::mcp : has_mcp_prefix(tool_id);
}

// A context read from {"pruning": {"tools": {"policy": {"system_tool", "mcp_tool",
// "per_tool"}}}}; every part optional, unknown names and other shapes fall back to the
// defaults. Never fails.
PolicyContext policy_context_from_values(const platform::json::Value& config);

}  // namespace plenko_tools::policies
