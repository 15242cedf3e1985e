// The module body and the registration function of each wrapper file.
//
// Each registration function adds its family's names to the module in its fixed order and
// returns false with the Python error set at the first failure, which aborts the import.
#pragma once

#include "platform/pyapi/python_api.h"

namespace python {
// Populates the module with every function, class and attribute, in order.
bool _native(PyObject* module);
// The functions the body adds before and after the two classes of the first table.
bool add_root_functions(PyObject* module);
bool add_root_classes(PyObject* module);
bool add_retrieve_tools(PyObject* module);
}  // namespace python

namespace policies_python {
// Sets DECOMPOSED_SCORE, ENUM_SCORE, RERANK_SCORE, EMPTY_OPTIONAL_FALLBACK_K from the runtime
// defaults (each through the module-add operation).
bool refresh_runtime_attrs(PyObject* module);
bool register_functions(PyObject* module);
}  // namespace policies_python

namespace pageindex_python {
bool register_functions(PyObject* module);
}
namespace bm25_cohesion_python {
bool register_functions(PyObject* module);
}
namespace bm25_search_python {
bool register_functions(PyObject* module);
}
namespace tokens_python {
bool register_functions(PyObject* module);
}
namespace cache_python {
bool register_functions(PyObject* module);
}
namespace pipeline_python {
bool register_functions(PyObject* module);
}
