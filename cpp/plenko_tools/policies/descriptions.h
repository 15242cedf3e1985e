// Description reinstatement under the two description policies.
//
// prune_optional_descriptions and prune_all_descriptions prune like prune_optional and
// prune_all, then give back what pruning took in a cheaper form: the optional-property chunks
// that pruning removed return with their descriptions stripped, surviving chunks keep theirs,
// and a lost root chunk returns too (stripped under prune_all_descriptions, which then drops
// the tool's optional chunks).
//
// Stripping removes "description" only where it describes something: the chunk content's own
// member (the tool's description in a root chunk) and the "description" keyword of every
// schema inside. Member names of "properties", "patternProperties", "$defs", "definitions",
// "dependentSchemas", "dependentRequired" and "dependencies" are names, not keywords, so a
// property called "description" stays; "enum", "const", "default" and "examples" hold data
// and are not entered.
//
// Pure functions apart from the in-place strippers; never failing; safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

#include "platform/json/value.h"
#include "plenko_tools/policies/policy_context.h"

namespace plenko_tools::policies {

namespace json = platform::json;

// The system or MCP policy, or any per-tool policy, is a description policy.
bool needs_description_reinstate(const PolicyContext& ctx);
// Removes the description members of a schema-shaped value, in place (see above).
void strip_description_key(json::Value& value);
// strip_description_key on the entry's "content", in place; other entries are left alone.
void strip_descriptions_in_chunk_content(json::Value& entry);
// The optional-property chunks of the tool in catalog["json"], in list order, whose survivor
// key is not among `survivor_keys` (chunks without a survivor key are left out).
json::Array removed_optional_chunks_for_tool(const json::Value& catalog, std::string_view tool_id,
                                             const std::unordered_set<std::string>& survivor_keys);
// The entries with the reinstated chunks of every description-policy tool of the build
// catalog appended (and, under prune_all_descriptions without a surviving root, its optional
// chunks removed).
json::Array append_description_reinstate_entries(const PolicyContext& ctx, const json::Array& entries,
                                                  const json::Value& build_catalog);

}  // namespace plenko_tools::policies
