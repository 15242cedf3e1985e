// The five pruning policies of a tool and the two tool kinds, with their names.
//
// A policy says whether a tool passes through untouched or which parts of its decomposed
// schema may be pruned. The numbers are part of the contract: the description policies are
// exactly the values above prune_all. Pure functions; safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace plenko_tools::policies {

enum class ToolPolicy : uint8_t {
  always_include = 0,
  prune_optional = 1,
  prune_all = 2,
  prune_optional_descriptions = 3,
  prune_all_descriptions = 4,
};

enum class ToolKind : uint8_t { system, mcp };

// Every policy in value order.
inline constexpr std::array<ToolPolicy, 5> kAllPolicies = {
    ToolPolicy::always_include, ToolPolicy::prune_optional, ToolPolicy::prune_all,
    ToolPolicy::prune_optional_descriptions, ToolPolicy::prune_all_descriptions,
};

// Byte-exact: another case, surrounding blanks or the empty text give nullopt.
std::optional<ToolPolicy> parse_tool_policy(std::string_view name);
std::string_view policy_name(ToolPolicy policy);
// "system" or "mcp", byte-exact.
std::optional<ToolKind> parse_tool_kind(std::string_view name);
std::string_view tool_kind_name(ToolKind kind);

// The plain policy that partition, recompose selection and retrieval treat a policy as:
// the description policies map onto prune_optional and prune_all.
constexpr ToolPolicy scoring_policy(ToolPolicy policy) {
  switch (policy) {
    case ToolPolicy::prune_optional_descriptions: return ToolPolicy::prune_optional;
    case ToolPolicy::prune_all_descriptions: return ToolPolicy::prune_all;
    default: return policy;
  }
}

constexpr bool is_description_policy(ToolPolicy policy) {
  return policy == ToolPolicy::prune_optional_descriptions || policy == ToolPolicy::prune_all_descriptions;
}

}  // namespace plenko_tools::policies
