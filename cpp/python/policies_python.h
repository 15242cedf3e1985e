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

}  // namespace policies_python
