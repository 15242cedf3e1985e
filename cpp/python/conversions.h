// Readers of Python arguments shared by several wrapper files: file maps, optional lists of
// str, and the per-tool required-values map.
//
// Interpreter lock required. Failures raise (pyapi::ErrorSet) with the Python error set.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/json/value.h"
#include "platform/pyapi/python_api.h"

namespace python {

using FileMap = std::unordered_map<std::string, platform::json::Value>;
using RequiredByTool = std::unordered_map<std::string, std::unordered_set<std::string>>;

// The elements of a converted list argument; any other value gives none.
platform::json::Array array_or_empty(platform::json::Value value);
// The object's members as a file map; any value that is not an object gives an empty map.
FileMap json_files_from_py(PyObject* obj);
// dict[name] as a list of str; a missing key or None gives nullopt; a str is refused.
std::optional<std::vector<std::string>> optional_string_list(std::string_view name, PyObject* dict);
// {tool id: sequence of str} as {tool id: set of str}.
RequiredByTool dict_to_required_by_tool(PyObject* dict);

}  // namespace python
