// Registration of the tokens family; its functions join the table as they are built.
#include "python/registration.h"

namespace tokens_python {

bool register_functions(PyObject*) { return true; }

}  // namespace tokens_python
