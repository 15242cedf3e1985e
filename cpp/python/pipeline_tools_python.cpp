// Tools-pipeline and coordinator handlers; see pipeline_tools_python.h. Error texts raise
// ValueError.
#include "python/pipeline_tools_python.h"

#include <optional>

#include "tavik_indexer/pipeline/tools/catalog_counts.h"

namespace pipeline_python {

namespace pyapi = platform::pyapi;
namespace json = platform::json;
namespace tools = tavik_indexer::pipeline::tools;
using pyapi::Args;

PyObject* classify_and_count_catalog_py(Args& a) {
  const json::Value data = a.json("catalog_data");
  // Only a list counts as tool definitions; None, a dict or a str means none.
  std::optional<json::Value> definitions;
  if (PyObject* given = a.get("tools"); given != nullptr && given != Py_None) definitions = a.json("tools");
  const json::Array* list = definitions ? definitions->if_array() : nullptr;
  auto result = tools::classify_and_count_catalog(data, list);
  return pyapi::ok_or_raise(result, PyExc_ValueError);
}

}  // namespace pipeline_python
