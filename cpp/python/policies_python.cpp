// Policy wrapper file: the runtime-default attributes and the policy family's registration.
#include "platform/pyapi/pyapi.h"
#include "plenko_tools/runtime_config.h"
#include "python/registration.h"

namespace policies_python {

namespace pyapi = platform::pyapi;
namespace runtime_config = plenko_tools::runtime_config;

bool refresh_runtime_attrs(PyObject* module) {
  // Each value through its own accessor, as the attributes are plain copies of the moment.
  return pyapi::module_add(module, "DECOMPOSED_SCORE", PyFloat_FromDouble(runtime_config::decomposed_score())) &&
         pyapi::module_add(module, "ENUM_SCORE", PyFloat_FromDouble(runtime_config::enum_score())) &&
         pyapi::module_add(module, "RERANK_SCORE", PyFloat_FromDouble(runtime_config::rerank_score())) &&
         pyapi::module_add(module, "EMPTY_OPTIONAL_FALLBACK_K",
                           PyLong_FromUnsignedLongLong(runtime_config::empty_optional_fallback_k()));
}

bool register_functions(PyObject* module) {
  // The policy functions and classes join after the attributes as they are built.
  return refresh_runtime_attrs(module);
}

}  // namespace policies_python
