// Registration of the pageindex family; its functions join the table as they are built.
#include "python/registration.h"

namespace pageindex_python {

bool register_functions(PyObject*) { return true; }

}  // namespace pageindex_python
