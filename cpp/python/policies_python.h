// The policy wrapper files: the class PolicyContext, the conversion of a Python context
// argument, and the handlers that policies_python.cpp registers in its fixed order.
//
// Everything here runs with the interpreter lock held and raises (pyapi::ErrorSet) with the
// Python error set on failure.
#pragma once

#include <string_view>

#include "platform/pyapi/pyapi.h"
#include "plenko_tools/policies/policy_context.h"

namespace policies_python {

// The class object of PolicyContext (borrowed; created on first use and kept for the process),
// or nullptr with the Python error set.
PyObject* policy_context_type();

// A context argument: a copy of a PolicyContext instance's context, or one read from a dict
// with the keys "system_policy", "mcp_policy", "per_tool" and "tool_kind" (missing or
// unusable entries keep the defaults). Any other value raises TypeError naming `arg`, and so
// does a "per_tool" dict with a key or value that is not a str.
plenko_tools::policies::PolicyContext ctx_from_py_any(PyObject* obj, std::string_view arg = "ctx");

// tool_policies(), scoring_policy(policy), effective_policy(ctx, tool_id),
// policy_context_from_values(config).
PyObject* tool_policies_py(platform::pyapi::Args& a);
PyObject* scoring_policy_py(platform::pyapi::Args& a);
PyObject* effective_policy_py(platform::pyapi::Args& a);
PyObject* policy_context_from_values_py(platform::pyapi::Args& a);

// Recompose selection, description reinstatement and the empty-properties fallback
// (policies_recompose_python.cpp), named after their Python functions.
PyObject* catalog_needs_pruned_recompose_py(platform::pyapi::Args& a);
PyObject* filter_recompose_json_entries_py(platform::pyapi::Args& a);
PyObject* mitigate_empty_optional_properties_py(platform::pyapi::Args& a);
PyObject* ensure_root_json_for_surviving_tools_py(platform::pyapi::Args& a);
PyObject* json_entries_for_recompose_py(platform::pyapi::Args& a);
PyObject* append_description_reinstate_entries_py(platform::pyapi::Args& a);
PyObject* needs_description_reinstate_py(platform::pyapi::Args& a);
PyObject* is_description_policy_py(platform::pyapi::Args& a);
PyObject* drop_recomposed_tools_with_empty_properties_py(platform::pyapi::Args& a);
PyObject* classify_optional_chunks_batch_py(platform::pyapi::Args& a);
PyObject* optional_leaf_survived_rerank_py(platform::pyapi::Args& a);
PyObject* needs_pruned_recompose_py(platform::pyapi::Args& a);
PyObject* direct_root_optional_chunks_for_tool_py(platform::pyapi::Args& a);
PyObject* root_chunk_properties_empty_py(platform::pyapi::Args& a);
PyObject* tool_id_has_empty_decomposed_root_py(platform::pyapi::Args& a);
PyObject* tool_id_had_empty_original_root_properties_py(platform::pyapi::Args& a);

// The converted argument as a list; any other JSON value counts as an empty list.
platform::json::Array list_arg(const platform::pyapi::Args& a, std::string_view name);

}  // namespace policies_python
