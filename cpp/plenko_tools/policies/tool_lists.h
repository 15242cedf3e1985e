// Tool-list operations around pruning: stash and restore the MCP or system tools of a list,
// split a list into its non-system and system tools, choose what enters the catalog under a
// context, and rebuild a list in its original order from pruned and stashed copies.
//
// Tools are Anthropic-format definitions (objects with "name"); catalog entries are objects
// with "id". Every operation returns a new list of copies in input order and never changes
// its arguments. Pure and safe from any thread.
#pragma once

#include <string>
#include <unordered_map>
#include <utility>

#include "platform/json/value.h"
#include "plenko_tools/policies/policy_context.h"

namespace plenko_tools::policies {

namespace json = platform::json;

using ToolsByName = std::unordered_map<std::string, json::Value>;

json::Array stash_mcp_tools(const json::Array& tools);
json::Array stash_system_tools(const json::Array& tools);
// A copy of the stash, unchanged.
json::Array restore_mcp_tools(const json::Array& stash);
json::Array restore_system_tools(const json::Array& stash);
// (non-system tools and non-objects, system tools).
std::pair<json::Array, json::Array> split_anthropic_tools(const json::Array& tools);
// The tools that are not passed through: non-objects and nameless tools stay, named tools
// stay unless their effective policy is always_include.
json::Array tools_for_catalog(const PolicyContext& ctx, const json::Array& tools);
// The same walk over catalog entries, keyed by "id".
json::Array entries_for_policy(const PolicyContext& ctx, const json::Array& entries);
// For each named tool of `original`, in order: its stashed copy, else its pruned copy, else
// nothing.
json::Array merge_tools_preserving_order(const json::Array& original, const ToolsByName& pruned_by_name,
                                         const ToolsByName& stashed_by_name);

}  // namespace plenko_tools::policies
