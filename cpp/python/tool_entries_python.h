// Handlers of the catalog-entry root functions (prepare_tool_entry,
// anthropic_tool_to_catalog_entry, anthropic_tools_to_catalog_entries, truncate_description);
// the root table in python.cpp lists them at their positions. Interpreter lock held throughout.
#pragma once

#include "platform/pyapi/pyapi.h"

namespace tool_entries_python {

// prepare_tool_entry(server_name, name, description, input_schema)
PyObject* prepare_tool_entry_py(platform::pyapi::Args& a);
// anthropic_tool_to_catalog_entry(tool)
PyObject* anthropic_tool_to_catalog_entry_py(platform::pyapi::Args& a);
// anthropic_tools_to_catalog_entries(tools)
PyObject* anthropic_tools_to_catalog_entries_py(platform::pyapi::Args& a);
// truncate_description(description, max_tokens=60)
PyObject* truncate_description_py(platform::pyapi::Args& a);

}  // namespace tool_entries_python
