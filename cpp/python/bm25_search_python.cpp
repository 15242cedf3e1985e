// Registration of the bm25_search family; its functions join the table as they are built.
#include "python/registration.h"

namespace bm25_search_python {

bool register_functions(PyObject*) { return true; }

}  // namespace bm25_search_python
