// Catalog-entry root functions; see tool_entries_python.h.
#include "python/tool_entries_python.h"

#include "python/released.h"
#include "tavik_indexer/tiktoken/truncate.h"
#include "tavik_indexer/tool_entries.h"

namespace tool_entries_python {

namespace pyapi = platform::pyapi;
namespace json = platform::json;
namespace tool_entries = tavik_indexer::tool_entries;

// All four arguments are converted before the call, and the interpreter lock is held throughout.
PyObject* prepare_tool_entry_py(pyapi::Args& a) {
  std::string server_name = a.str("server_name");
  std::string name = a.str("name");
  std::string description = a.str("description");
  json::Value schema = a.json("input_schema");
  return pyapi::to_py(tool_entries::prepare_tool_entry(server_name, name, description, schema));
}

PyObject* anthropic_tool_to_catalog_entry_py(pyapi::Args& a) {
  return pyapi::to_py(tool_entries::anthropic_tool_to_catalog_entry(a.json("tool")));
}

PyObject* anthropic_tools_to_catalog_entries_py(pyapi::Args& a) {
  json::Value tools = a.json("tools");
  // The work returns one dict with keys "entries" and "enums", which push_back_sorted keeps in
  // sorted key order.
  json::Value result = python::released([&] {
    static const json::Array& kNoTools = *new json::Array();  // never destroyed: threads may still use it at exit
    const json::Array* list = tools.if_array();
    // A tools value that is not an array is treated as an empty list rather than raising.
    tool_entries::EntriesAndEnums out = tool_entries::anthropic_tools_to_catalog_entries(list ? *list : kNoTools);
    // tools is emptied once the entries are built, so the input is freed inside the released work.
    tools = json::Value();
    json::Object both;
    both.push_back_sorted("entries", json::Value(std::move(out.entries)));
    both.push_back_sorted("enums", json::Value(std::move(out.enums)));
    return json::Value(std::move(both));
  });
  return pyapi::to_py(result);
}

PyObject* truncate_description_py(pyapi::Args& a) {
  std::string description = a.str("description");
  // Left out means the signature's 60; None is not the default but a wrong type.
  uint64_t max_tokens = a.u64("max_tokens");
  return pyapi::to_py(tavik_indexer::tiktoken::truncate_description_or_passthrough(description, max_tokens));
}

}  // namespace tool_entries_python
