/*
 * Builds the RetrieveOptions of one request: the required enum values read from the catalog data,
 * and the store's tools whose effective scoring policy is prune_optional. Each tool id is resolved
 * against the policies once.
 */
#include "plenko_tools/retrieve/request_options.h"

#include "plenko_tools/paths.h"
#include "plenko_tools/policies/partition.h"

namespace plenko_tools::retrieve {

namespace {

template <class Values>
std::optional<TextSet> present_unless_empty(const Values& values) {
  // An empty list becomes absent, so readers never see an empty set.
  if (values.empty()) return std::nullopt;
  return TextSet(values.begin(), values.end());
}

}  // namespace

RetrieveOptions build_process_groups_options(const policies::PolicyContext& ctx, const json::Value& catalog_data,
                                             const DecomposedCatalog& store,
                                             const std::optional<std::vector<std::string>>& preserve_values) {
  RetrieveOptions options;
  policies::TextSet system = policies::system_required_enum_values(catalog_data);
  options.system_required = present_unless_empty(system);
  // preserve_values is used only when the catalog gives no system values, and an empty one also
  // stays absent.
  if (!options.system_required && preserve_values) options.system_required = present_unless_empty(*preserve_values);
  options.mcp_required = present_unless_empty(policies::mcp_required_enum_values(catalog_data));
  for (auto& [tool, values] : policies::required_enum_values_by_tool(catalog_data)) {
    // Unlike the other two, per-tool sets are stored even when empty; for a repeated tool, emplace
    // keeps the first.
    options.required_by_tool.emplace(tool, TextSet(values.begin(), values.end()));
  }

  // One policy lookup per tool, not per chunk.
  TextSet seen;
  const paths::PathConfig cfg = paths::snapshot();
  store.for_each_entry([&](const std::string& key, const json::Value&) {
    std::optional<std::string> root_key = paths::get_root_tool_key(key, cfg);
    // Keys that belong to no tool are skipped.
    if (!root_key) return;
    std::string tool_id = paths::tool_id_from_decomposed_rel(*root_key);
    if (!seen.insert(tool_id).second) return;
    policies::ToolPolicy policy = policies::effective_policy(ctx, tool_id);
    if (policies::scoring_policy(policy) == policies::ToolPolicy::prune_optional) {
      options.prune_optional_tools.insert(std::move(tool_id));
    }
  });
  return options;
}

}  // namespace plenko_tools::retrieve
