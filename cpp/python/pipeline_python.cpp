// Registration of the pipeline family; its functions join the table as they are built.
#include "python/registration.h"

namespace pipeline_python {

bool register_functions(PyObject*) { return true; }

}  // namespace pipeline_python
