// The retrieval options of one request, read from its build catalog, its policy context and
// the store that recomposition will use.
//
// Pure function of its arguments and the path settings (read under their lock); safe from
// any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/json/value.h"
#include "plenko_tools/policies/policy_context.h"
#include "plenko_tools/retrieve/decomposed_catalog.h"
#include "plenko_tools/retrieve/retrieve_options.h"

namespace plenko_tools::retrieve {

// Required values from the catalog data's "system_required_enum_values" (or, when that is
// empty, `preserve_values`), "mcp_required_enum_values" and "required_enum_values_by_tool";
// prune_optional_tools = the tools of the store whose effective policy prunes only optional
// parts. An empty set is left absent. The filter flag stays false; the caller sets it.
RetrieveOptions build_process_groups_options(const policies::PolicyContext& ctx, const json::Value& catalog_data,
                                             const DecomposedCatalog& store,
                                             const std::optional<std::vector<std::string>>& preserve_values);

}  // namespace plenko_tools::retrieve
