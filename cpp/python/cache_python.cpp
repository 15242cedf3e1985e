// Registration of the cache family; its functions join the table as they are built.
#include "python/registration.h"

namespace cache_python {

bool register_functions(PyObject*) { return true; }

}  // namespace cache_python
