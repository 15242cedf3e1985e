/*
 * Builds RetrieveOptions from plain lists or sets and decides which required set applies to a
 * tool. Both public builders forward to one template that turns every list into a TextSet, so
 * repeats collapse, and a given optional list makes its set present even when empty. required_for
 * checks prune_optional_tools first, then the tool's own entry, then the system set, then the MCP
 * set.
 */
#include "plenko_tools/retrieve/retrieve_options.h"

namespace plenko_tools::retrieve {

namespace {

// Works for any container with begin and end, such as a vector or an unordered_set of strings.
template <class Values>
TextSet to_set(const Values& values) {
  return TextSet(values.begin(), values.end());
}

template <class PerTool>
RetrieveOptions from_fields(const PerTool& required_by_tool, const std::vector<std::string>& prune_optional_tools,
                            const std::optional<std::vector<std::string>>& system_required,
                            const std::optional<std::vector<std::string>>& mcp_required,
                            bool apply_decomposed_score_filter) {
  RetrieveOptions options;
  for (const auto& [tool, values] : required_by_tool) options.required_by_tool.emplace(tool, to_set(values));
  options.prune_optional_tools = to_set(prune_optional_tools);
  // An absent list leaves the optional empty, so required_for falls through to the MCP set or to
  // null.
  if (system_required) options.system_required = to_set(*system_required);
  if (mcp_required) options.mcp_required = to_set(*mcp_required);
  options.apply_decomposed_score_filter = apply_decomposed_score_filter;
  return options;
}

}  // namespace

const TextSet* RetrieveOptions::required_for(std::string_view tool_name) const {
  // A tool outside prune_optional_tools gets null even if required_by_tool has an entry for it.
  if (!prune_optional_tools.contains(tool_name)) return nullptr;
  // Example: with tool "a" in prune_optional_tools, required_by_tool {"a": {"x"}} and
  // system_required {"y"}, the result is {"x"}; without the entry it would be {"y"}.
  if (auto it = required_by_tool.find(tool_name); it != required_by_tool.end()) return &it->second;
  // Whatever the tool's kind: the system set first, then the MCP set.
  if (system_required) return &*system_required;
  // Reached only when system_required is absent, because a present but empty system set is
  // returned above.
  if (mcp_required) return &*mcp_required;
  return nullptr;
}

RetrieveOptions process_groups_options_from_fields(const RequiredLists& required_by_tool,
                                                   const std::vector<std::string>& prune_optional_tools,
                                                   const std::optional<std::vector<std::string>>& system_required,
                                                   const std::optional<std::vector<std::string>>& mcp_required,
                                                   bool apply_decomposed_score_filter) {
  // Both overloads share from_fields and differ only in the per-tool container type.
  return from_fields(required_by_tool, prune_optional_tools, system_required, mcp_required,
                     apply_decomposed_score_filter);
}

RetrieveOptions process_groups_options_from_fields(const RequiredSets& required_by_tool,
                                                   const std::vector<std::string>& prune_optional_tools,
                                                   const std::optional<std::vector<std::string>>& system_required,
                                                   const std::optional<std::vector<std::string>>& mcp_required,
                                                   bool apply_decomposed_score_filter) {
  return from_fields(required_by_tool, prune_optional_tools, system_required, mcp_required,
                     apply_decomposed_score_filter);
}

}  // namespace plenko_tools::retrieve
