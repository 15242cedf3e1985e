/*
 * Maps tool policies and kinds to and from their names; a policy's name is found at the index of
 * its enum value.
 */
#include "plenko_tools/policies/tool_policy.h"

namespace plenko_tools::policies {

namespace {
constexpr std::array<std::string_view, 5> kNames = {
    "always_include", "prune_optional", "prune_all", "prune_optional_descriptions", "prune_all_descriptions",
};
}  // namespace

std::optional<ToolPolicy> parse_tool_policy(std::string_view name) {
  for (size_t i = 0; i < kNames.size(); ++i) {
    // The index is the enum value, so kNames must stay in enum order: index 2, for example, gives
    // prune_all.
    if (kNames[i] == name) return static_cast<ToolPolicy>(i);
  }
  return std::nullopt;
}

std::string_view policy_name(ToolPolicy policy) { return kNames[static_cast<size_t>(policy)]; }

std::optional<ToolKind> parse_tool_kind(std::string_view name) {
  if (name == "system") return ToolKind::system;
  if (name == "mcp") return ToolKind::mcp;
  return std::nullopt;
}

// Any kind other than mcp is named system.
std::string_view tool_kind_name(ToolKind kind) { return kind == ToolKind::mcp ? "mcp" : "system"; }

}  // namespace plenko_tools::policies
