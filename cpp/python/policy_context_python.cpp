// The class PolicyContext, the context argument reader and the policy-name functions; see
// policies_python.h.
#include "python/policies_python.h"

#include <optional>

#include "plenko_tools/policies/policy_context.h"

namespace policies_python {

namespace {

namespace pyapi = platform::pyapi;
namespace policies = plenko_tools::policies;
using policies::PolicyContext;
using policies::ToolPolicy;
using Instance = pyapi::Instance<PolicyContext>;

// The cast is only valid for objects that pass the PolicyContext class check.
Instance* instance(PyObject* self) { return reinterpret_cast<Instance*>(self); }

std::optional<ToolPolicy> parse_policy(const std::optional<std::string>& name) {
  // A missing name and an unknown name both become nullopt, which with_overrides treats as "keep
  // the default".
  return name ? policies::parse_tool_policy(*name) : std::nullopt;
}

// A {tool id: policy name} dict as a map; keys and values must be str, unknown names are left
// out. Reading str objects runs no Python code, so the dict cannot change underneath.
policies::PerToolPolicies per_tool_from_dict(PyObject* dict, std::string_view arg) {
  policies::PerToolPolicies out;
  Py_ssize_t pos = 0;
  PyObject *key, *value;
  while (PyDict_Next(dict, &pos, &key, &value)) {
    std::string tool_id = pyapi::extract_str(key, arg);
    std::string name = pyapi::extract_str(value, arg);
    // For example, {"a": "bogus"} yields an empty map. A non-str key or value raises instead.
    if (auto p = policies::parse_tool_policy(name)) out.insert_or_assign(std::move(tool_id), *p);
  }
  return out;
}

// dict[key], borrowed; nullptr when missing.
PyObject* dict_member(PyObject* dict, const char* key) {
  PyObject* k = pyapi::checked(PyUnicode_FromString(key));
  // GetItemWithError separates a lookup error, which is raised, from a missing key, which returns
  // nullptr. The result is borrowed from dict, so the dict must outlive its use.
  PyObject* v = PyDict_GetItemWithError(dict, k);
  Py_DECREF(k);
  if (v == nullptr && PyErr_Occurred()) pyapi::raise_current();
  return v;
}

// The text of a str member, nullopt for anything else.
std::optional<std::string> str_member(PyObject* dict, const char* key) {
  PyObject* v = dict_member(dict, key);
  // A present but non-str value is ignored silently, like a missing key.
  if (v == nullptr || !PyUnicode_Check(v)) return std::nullopt;
  return pyapi::extract_str(v, key);
}

PyObject* policy_context_new(pyapi::Args& a) {
  std::optional<ToolPolicy> system_policy = parse_policy(a.opt_str("system_policy"));
  std::optional<ToolPolicy> mcp_policy = parse_policy(a.opt_str("mcp_policy"));
  // Unknown policy names fall back to the defaults, and per_tool starts empty.
  return pyapi::new_instance(a.self(), PolicyContext::with_overrides(system_policy, mcp_policy, {}));
}

PyObject* get_system_policy(PyObject* self) {
  pyapi::Shared ctx(instance(self));
  return pyapi::to_py(policies::policy_name(ctx->system_policy));
}
PyObject* get_mcp_policy(PyObject* self) {
  pyapi::Shared ctx(instance(self));
  return pyapi::to_py(policies::policy_name(ctx->mcp_policy));
}

// A known name replaces the policy; an unknown one leaves it unchanged without error.
void set_policy_field(PyObject* self, PyObject* value, ToolPolicy PolicyContext::*field) {
  // The value is extracted before exclusive access is taken, so a non-str value raises and leaves
  // the context untouched.
  std::string name = pyapi::extract_str(value, "value");
  pyapi::Exclusive ctx(instance(self));
  if (auto p = policies::parse_tool_policy(name)) (*ctx).*field = *p;
}
void set_system_policy(PyObject* self, PyObject* value) { set_policy_field(self, value, &PolicyContext::system_policy); }
void set_mcp_policy(PyObject* self, PyObject* value) { set_policy_field(self, value, &PolicyContext::mcp_policy); }

PyObject* get_per_tool(PyObject* self) {
  pyapi::Shared ctx(instance(self));
  PyObject* dict = pyapi::checked(PyDict_New());
  try {
    for (const auto& [tool_id, policy] : ctx->per_tool) {
      pyapi::set_text_item(dict, tool_id, policies::policy_name(policy));
    }
  } catch (...) {
    Py_DECREF(dict);
    throw;
  }
  return dict;
}

// Anything but a dict is ignored; a bad item fails the whole assignment and keeps the old map.
void set_per_tool(PyObject* self, PyObject* value) {
  if (!PyDict_Check(value)) return;
  // The whole map is built first and swapped in only on success.
  policies::PerToolPolicies map = per_tool_from_dict(value, "value");
  pyapi::Exclusive ctx(instance(self));
  ctx->per_tool = std::move(map);
}

PyObject* get_tool_kind(PyObject* self) {
  pyapi::Shared ctx(instance(self));
  if (!ctx->tool_kind) return pyapi::none();
  return pyapi::to_py(policies::tool_kind_name(*ctx->tool_kind));
}

void set_tool_kind(PyObject* self, PyObject* value) {
  std::optional<policies::ToolKind> kind;
  // None clears tool_kind. A str is passed through parse_tool_kind and its result is stored as is.
  if (value != Py_None) kind = policies::parse_tool_kind(pyapi::extract_str(value, "value"));
  pyapi::Exclusive ctx(instance(self));
  ctx->tool_kind = kind;
}

const pyapi::Property kProperties[] = {
    pyapi::read_write<get_system_policy, set_system_policy>("system_policy"),
    pyapi::read_write<get_mcp_policy, set_mcp_policy>("mcp_policy"),
    pyapi::read_write<get_per_tool, set_per_tool>("per_tool"),
    pyapi::read_write<get_tool_kind, set_tool_kind>("tool_kind"),
};

const pyapi::ClassSpec kSpec = {
    "tavik_indexer._native.PolicyContext",
    pyapi::function<"PolicyContext(system_policy=None, mcp_policy=None)", policy_context_new>(),
    {},
    kProperties,
    "PolicyContext(system_policy=None, mcp_policy=None)\n--\n\n"
    "Python-facing policy context (defaults live in [`PolicyContext::new`]).",
};

}  // namespace

PyObject* policy_context_type() {
  // The static is initialised once, on the first call, and later calls return the same pointer.
  static PyObject* type = pyapi::make_class<PolicyContext, kSpec>();
  return type;
}

PolicyContext ctx_from_py_any(PyObject* obj, std::string_view arg) {
  PyObject* type = policy_context_type();
  if (type == nullptr) pyapi::raise_current();
  // Instances of the class, or of a subclass, are copied directly. The dict path below runs only
  // for other objects.
  if (PyObject_TypeCheck(obj, reinterpret_cast<PyTypeObject*>(type))) {
    pyapi::Shared ctx(instance(obj));
    return *ctx;
  }
  if (!PyDict_Check(obj)) pyapi::raise_conversion(obj, "PyDict", arg);
  std::optional<ToolPolicy> system_policy = parse_policy(str_member(obj, "system_policy"));
  std::optional<ToolPolicy> mcp_policy = parse_policy(str_member(obj, "mcp_policy"));
  policies::PerToolPolicies per_tool;
  if (PyObject* map = dict_member(obj, "per_tool"); map != nullptr && PyDict_Check(map)) {
    // An extra reference keeps the inner dict alive while it is read, and it is released on both
    // the normal and the throwing path.
    Py_INCREF(map);
    try {
      per_tool = per_tool_from_dict(map, arg);
    } catch (...) {
      Py_DECREF(map);
      throw;
    }
    Py_DECREF(map);
  }
  PolicyContext ctx = PolicyContext::with_overrides(system_policy, mcp_policy, std::move(per_tool));
  // tool_kind is applied only when the key holds a str; otherwise the context keeps what
  // with_overrides gave it.
  if (auto kind = str_member(obj, "tool_kind")) ctx.tool_kind = policies::parse_tool_kind(*kind);
  return ctx;
}

PyObject* tool_policies_py(pyapi::Args&) {
  std::vector<std::string_view> names;
  // Names follow the order of kAllPolicies.
  for (ToolPolicy p : policies::kAllPolicies) names.push_back(policies::policy_name(p));
  return pyapi::to_py(names);
}

PyObject* scoring_policy_py(pyapi::Args& a) {
  std::string name = a.str("policy");
  std::optional<ToolPolicy> policy = policies::parse_tool_policy(name);
  // An unknown name raises ValueError, for example "invalid policy: foo" for "foo".
  if (!policy) pyapi::raise(PyExc_ValueError, "invalid policy: " + name);
  return pyapi::to_py(policies::policy_name(policies::scoring_policy(*policy)));
}

PyObject* effective_policy_py(pyapi::Args& a) {
  std::string tool_id = a.str("tool_id");
  PolicyContext ctx = ctx_from_py_any(a.get("ctx"));
  return pyapi::to_py(policies::policy_name(policies::effective_policy(ctx, tool_id)));
}

PyObject* policy_context_from_values_py(pyapi::Args& a) {
  PyObject* type = policy_context_type();
  if (type == nullptr) pyapi::raise_current();
  // config is converted to JSON, turned into a context by the policy, and wrapped in a new
  // instance of the class.
  return pyapi::new_instance(type, policies::policy_context_from_values(a.json("config")));
}

}  // namespace policies_python
