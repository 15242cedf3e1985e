/*
 * Filters and regroups Anthropic tool lists and catalog entries around pruning; each operation
 * builds a new list of copies in input order and leaves its arguments untouched. The stash
 * functions keep the MCP or system tools, and the restore functions hand a stash back as a copy.
 * The catalog filters drop only the items whose id names a passed-through tool under the context.
 * The order-preserving merge walks the original list and prefers the stashed copy of a name over
 * the pruned one.
 */
#include "plenko_tools/policies/tool_lists.h"

#include "plenko_tools/policies/classify.h"

namespace plenko_tools::policies {

namespace {

// Copies each item for which keep returns true, in input order.
template <class Keep>
json::Array copies_where(const json::Array& items, Keep keep) {
  json::Array out;
  for (const json::Value& item : items) {
    if (keep(item)) out.push_back(item);
  }
  return out;
}

// Keeps what is not passed through; `key` names the member that holds the tool id.
json::Array not_passed_through(const PolicyContext& ctx, const json::Array& items, std::string_view key) {
  return copies_where(items, [&](const json::Value& item) {
    // Non-objects and items with an empty id text cannot be looked up, so they stay rather than
    // being dropped.
    if (!item.is_object()) return true;
    std::string id = str_field(item, key);
    return id.empty() || !tool_pass_through(ctx, id);
  });
}

}  // namespace

json::Array stash_mcp_tools(const json::Array& tools) { return copies_where(tools, anthropic_tool_is_mcp); }
json::Array stash_system_tools(const json::Array& tools) { return copies_where(tools, anthropic_tool_is_system); }
json::Array restore_mcp_tools(const json::Array& stash) { return stash; }
json::Array restore_system_tools(const json::Array& stash) { return stash; }

std::pair<json::Array, json::Array> split_anthropic_tools(const json::Array& tools) {
  std::pair<json::Array, json::Array> out;
  // An item goes to second only when it is a system tool; everything else, non-objects included,
  // goes to first.
  for (const json::Value& tool : tools) (anthropic_tool_is_system(tool) ? out.second : out.first).push_back(tool);
  return out;
}

json::Array tools_for_catalog(const PolicyContext& ctx, const json::Array& tools) {
  return not_passed_through(ctx, tools, "name");
}

json::Array entries_for_policy(const PolicyContext& ctx, const json::Array& entries) {
  return not_passed_through(ctx, entries, "id");
}

json::Array merge_tools_preserving_order(const json::Array& original, const ToolsByName& pruned_by_name,
                                         const ToolsByName& stashed_by_name) {
  json::Array out;
  for (const json::Value& tool : original) {
    if (!tool.is_object()) continue;
    std::string name = str_field(tool, "name");
    if (name.empty()) continue;
    // A tool found in both maps comes back as its stashed copy; names in neither map are dropped,
    // as are non-objects and nameless tools.
    if (auto it = stashed_by_name.find(name); it != stashed_by_name.end()) {
      out.push_back(it->second);
    } else if (auto jt = pruned_by_name.find(name); jt != pruned_by_name.end()) {
      out.push_back(jt->second);
    }
  }
  return out;
}

}  // namespace plenko_tools::policies
