// The options of one recomposition: which tools keep required enum values in front, which
// values those are, and whether low-scored "json" items are left out of the input.
//
// A plain value owned by its caller and lent to recomposition. The empty options (the
// default) give no required values and no filter, so enum lists are ordered and cut by
// score alone. Pure; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "plenko_tools/retrieve/enums.h"

namespace plenko_tools::retrieve {

struct RetrieveOptions {
  // Per tool id, the values kept in front of every "enum" list of that tool.
  KeyMap<TextSet> required_by_tool;
  // The tools for which required values apply at all (matched against the tool's name).
  TextSet prune_optional_tools;
  // The values for a tool of prune_optional_tools without its own entry; the MCP set is used
  // only when the system set is absent. Present-but-empty differs from absent: it shadows.
  std::optional<TextSet> system_required;
  std::optional<TextSet> mcp_required;
  // Leave out "json" items whose score does not exceed the runtime decomposed_score.
  bool apply_decomposed_score_filter = false;

  // The required set recomposition uses for a tool, or null for none.
  const TextSet* required_for(std::string_view tool_name) const;
};

using RequiredLists = std::unordered_map<std::string, std::vector<std::string>>;
using RequiredSets = std::unordered_map<std::string, std::unordered_set<std::string>>;

// Options from plain lists: repeats collapse, a given list (even an empty one) makes its
// set present, an absent one leaves it absent.
RetrieveOptions process_groups_options_from_fields(const RequiredLists& required_by_tool,
                                                   const std::vector<std::string>& prune_optional_tools,
                                                   const std::optional<std::vector<std::string>>& system_required,
                                                   const std::optional<std::vector<std::string>>& mcp_required,
                                                   bool apply_decomposed_score_filter);
// The same with the per-tool values already gathered into sets.
RetrieveOptions process_groups_options_from_fields(const RequiredSets& required_by_tool,
                                                   const std::vector<std::string>& prune_optional_tools,
                                                   const std::optional<std::vector<std::string>>& system_required,
                                                   const std::optional<std::vector<std::string>>& mcp_required,
                                                   bool apply_decomposed_score_filter);

}  // namespace plenko_tools::retrieve
