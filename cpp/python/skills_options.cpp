/*
 * Builds a SkillsSearchOptions from an optional Python dict. It starts from the defaults and
 * overwrites a field only when its key is present and the value converts to that field's type.
 */
#include "python/skills_options.h"

#include "python/option_values.h"

namespace python {

tavik_indexer::pipeline::skills::SkillsSearchOptions search_options_from_py(PyObject* options) {
  tavik_indexer::pipeline::skills::SkillsSearchOptions out;
  if (options == nullptr) return out;
  if (PyObject* v = lookup(options, "threshold")) {
    if (auto d = as_double(v)) out.threshold = *d;
  }
  if (PyObject* v = lookup(options, "max_tokens")) {
    if (auto n = as_i64(v)) out.max_tokens = *n;
  }
  if (PyObject* v = lookup(options, "frontmatter_upper_limit")) {
    if (auto d = as_double(v)) out.frontmatter_upper_limit = *d;
  }
  if (PyObject* v = lookup(options, "item_kind")) {
    if (auto s = as_str(v)) out.item_kind = std::move(*s);
  }
  return out;
}

}  // namespace python
