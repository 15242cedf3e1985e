// The extension module's entry point, execution slot and body.
//
// Import runs the body once on the importing thread with the interpreter lock held: it adds
// every name in its fixed order and stops at the first failure. Nothing else happens at
// import: no file is touched, no tokenizer loaded, no thread started; the only settings
// record created is the runtime defaults, read to set the four score attributes.
#include "platform/pyapi/pyapi.h"
#include "python/registration.h"

namespace pyapi = platform::pyapi;

namespace python {

namespace {

PyObject* get_version_py(pyapi::Args&) { return pyapi::to_py("2.11.4"); }

const pyapi::Function kFirst[] = {
    pyapi::function<"get_version()", get_version_py>(),
};

}  // namespace

bool _native(PyObject* module) {
  return pyapi::add_functions(module, kFirst) &&
         policies_python::refresh_runtime_attrs(module) &&
         add_root_functions(module) &&
         add_root_classes(module) &&
         add_retrieve_tools(module) &&
         policies_python::register_functions(module) &&
         pageindex_python::register_functions(module) &&
         bm25_cohesion_python::register_functions(module) &&
         bm25_search_python::register_functions(module) &&
         tokens_python::register_functions(module) &&
         cache_python::register_functions(module) &&
         pipeline_python::register_functions(module);
}

}  // namespace python

namespace {

int exec_native(PyObject* module) {
  if (!PyModule_Check(module)) {
    // GCC 12 warns that "text" + std::string may memcpy overlapping bytes (-Wrestrict):
    // a false positive of its inlined std::string insert, which never overlaps here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
    pyapi::set_error(PyExc_TypeError, "'" + pyapi::type_name(module) + "' object cannot be converted to 'PyModule'");
#pragma GCC diagnostic pop
    return -1;
  }
  // The panic exception is created here, at import, so that no later call creates it.
  if (pyapi::panic_type() == nullptr) return -1;
  return pyapi::guarded<int>(-1, [&] { return python::_native(module) ? 0 : -1; });
}

PyModuleDef_Slot kSlots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec_native)},
    {0, nullptr},
};

PyModuleDef kModule = {
    PyModuleDef_HEAD_INIT, "_native", "", 0, nullptr, kSlots, nullptr, nullptr, nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit__native(void) { return PyModuleDef_Init(&kModule); }
