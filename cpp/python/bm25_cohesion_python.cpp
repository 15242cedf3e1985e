// Registration of the bm25_cohesion family; its functions join the table as they are built.
#include "python/registration.h"

namespace bm25_cohesion_python {

bool register_functions(PyObject*) { return true; }

}  // namespace bm25_cohesion_python
