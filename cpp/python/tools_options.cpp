// Tools-pipeline options from Python; see tools_options.h.
#include "python/tools_options.h"

#include <optional>
#include <string>

#include "python/option_values.h"

namespace python {

namespace {

// The str items of an iterable, in order; nothing for a value that cannot be iterated. An
// item that raises ends the walk (an iterator that keeps raising would never end it
// otherwise); its error is discarded.
std::optional<std::vector<std::string>> str_items(PyObject* value) {
  PyObject* it = PyObject_GetIter(value);
  if (it == nullptr) {
    PyErr_Clear();
    return std::nullopt;
  }
  std::vector<std::string> out;
  while (PyObject* item = PyIter_Next(it)) {
    // A str holding a lone surrogate is not text: skipped like any other non-str item.
    if (auto text = as_str(item)) out.push_back(std::move(*text));
    Py_DECREF(item);
  }
  Py_DECREF(it);
  if (PyErr_Occurred()) PyErr_Clear();
  return out;
}

}  // namespace

tavik_indexer::pipeline::tools::PruneBm25Options options_from_py(PyObject* options) {
  auto out = tavik_indexer::pipeline::tools::PruneBm25Options::defaults();
  if (options == nullptr || options == Py_None) return out;
  // Each value is used right after its lookup: a conversion may run Python code that changes
  // the dict, and the values are borrowed from it.
  if (PyObject* v = lookup(options, "score_tool")) {
    if (auto d = as_double(v)) out.score_tool = *d;
  }
  if (PyObject* v = lookup(options, "score_tool_enum")) {
    if (auto d = as_double(v)) out.score_tool_enum = *d;
  }
  if (PyObject* v = lookup(options, "prune_enums")) {
    if (auto b = as_bool(v)) out.prune_enums = *b;
  }
  if (PyObject* v = lookup(options, "pipeline")) {
    if (auto items = str_items(v)) out.pipeline = std::move(*items);
  }
  return out;
}

}  // namespace python
