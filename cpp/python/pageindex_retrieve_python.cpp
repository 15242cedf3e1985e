// The retrieval and reconstruction functions of the page index and the class
// ReconstructOptions (native type PyReconstructOptions). Results that report errors inside
// them come back as they are; reconstruction errors become ValueError.
#include "platform/pyapi/pyapi.h"
#include "python/pageindex_conversions.h"
#include "python/pageindex_python.h"
#include "tavik_indexer/pageindex/front_header.h"
#include "tavik_indexer/pageindex/reconstruct.h"
#include "tavik_indexer/pageindex/retrieve.h"

namespace pageindex_python {

namespace {

namespace pyapi = platform::pyapi;
namespace json = platform::json;
namespace reconstruct = pageindex::reconstruct;
using pyapi::Args;

// Native state of a ReconstructOptions instance. The flag defaults to false, which matches the
// constructor's keyword default of False.
struct ReconstructOptions {
  bool keep_all_headers = false;
};

// The three spec lists of a call, None and missing read as empty.
struct Specs {
  std::vector<std::string> lines, nodes, chunks;
  // Each list is read with opt_str_list. A missing or None argument gives an empty vector rather
  // than an error, so a call may give any subset of the three lists.
  explicit Specs(const Args& a)
      : lines(a.opt_str_list("line_num_specs").value_or(std::vector<std::string>())),
        nodes(a.opt_str_list("node_id_specs").value_or(std::vector<std::string>())),
        chunks(a.opt_str_list("chunk_id_specs").value_or(std::vector<std::string>())) {}
  // Copies the three lists into a Selection together with the flag. The three reconstruction
  // handlers below use it, while the two line-content handlers pass the lists directly.
  reconstruct::Selection selection(bool keep_all_headers) const {
    return reconstruct::Selection{lines, nodes, chunks, keep_all_headers};
  }
};

// Converts each id into a JSON array element, keeping the order. An empty vector gives an empty
// array, not null.
json::Value id_array(const std::vector<uint32_t>& ids) {
  json::Array a;
  a.reserve(ids.size());
  for (uint32_t id : ids) a.push_back(id);
  return a;
}

// Checks that self is a ReconstructOptions instance; "self" is the argument name used if the check
// fails.
pyapi::Instance<ReconstructOptions>* options_of(PyObject* self) {
  return pyapi::instance_of<ReconstructOptions>(self, reconstruct_options_type(), "self");
}

PyObject* reconstruct_options_new(Args& a) {
  // The flag is keyword-only, as the signature string shows. The native struct is built from that
  // flag alone.
  return pyapi::new_instance(a.self(), ReconstructOptions{a.boolean("keep_all_headers")});
}

PyObject* get_keep_all_headers(PyObject* self) {
  // Reading takes a shared hold, while the setter below takes an exclusive one.
  pyapi::Shared<ReconstructOptions> o(options_of(self));
  return pyapi::to_py(o->keep_all_headers);
}

void set_keep_all_headers(PyObject* self, PyObject* value) {
  // The value is converted before the exclusive hold is taken, so a bad value raises without the
  // instance ever being held.
  bool flag = pyapi::extract_bool(value, "keep_all_headers");
  pyapi::Exclusive<ReconstructOptions> o(options_of(self));
  o->keep_all_headers = flag;
}

const pyapi::Property kProperties[] = {
    pyapi::read_write<get_keep_all_headers, set_keep_all_headers>("keep_all_headers"),
};

const pyapi::ClassSpec kSpec = {
    "tavik_indexer._native.ReconstructOptions",
    pyapi::function<"ReconstructOptions(*, keep_all_headers=False)", reconstruct_options_new>(),
    {},
    kProperties,
};

}  // namespace

PyObject* reconstruct_options_type() {
  // The function-local static is built on the first call, and every later call returns that same
  // pointer.
  static PyObject* type = pyapi::make_class<ReconstructOptions, kSpec>();
  return type;
}

bool reconstruct_options_from_py(PyObject* options) {
  // A missing or None options argument means the flag is false.
  if (options == nullptr || options == Py_None) return false;
  // An actual ReconstructOptions instance is read directly under a shared hold, without converting
  // it to JSON.
  if (PyObject_TypeCheck(options, reinterpret_cast<PyTypeObject*>(reconstruct_options_type()))) {
    return pyapi::Shared<ReconstructOptions>(options_of(options))->keep_all_headers;
  }
  // Any other object is converted to JSON. The snake_case key is looked up first, and the
  // camelCase key only when the first is absent. The flag is true only for a JSON boolean true.
  // For example, {"keep_all_headers": "yes", "keepAllHeaders": true} gives false, because the
  // first key is found but is not a bool. Likewise {"keepAllHeaders": 1} gives false.
  json::Value value = pyapi::py_to_value_or_raise(options);
  const json::Value* flag = value.get("keep_all_headers");
  if (flag == nullptr) flag = value.get("keepAllHeaders");
  return flag != nullptr && flag->is_bool() && flag->as_bool();
}

PyObject* get_skill_line_content_from_spec_py(Args& a) {
  std::string doc_id = a.str("doc_id");
  // The single spec becomes a one-element line list, and the node and chunk lists are passed
  // empty.
  std::vector<std::string> lines{a.str("line_num_spec")};
  pageindex::SkillsIndex index = skills_index_from_py(a.get("index_or_docs"));
  return pyapi::to_py(pageindex::retrieve::get_line_content(index, doc_id, lines, {}, {}));
}

PyObject* get_skill_line_content_py(Args& a) {
  std::string doc_id = a.str("doc_id");
  Specs specs(a);
  pageindex::SkillsIndex index = skills_index_from_py(a.get("index_or_docs"));
  return pyapi::to_py(pageindex::retrieve::get_line_content(index, doc_id, specs.lines, specs.nodes, specs.chunks));
}

PyObject* get_skill_content_retrieve_result_py(Args& a) {
  std::string doc_id = a.str("doc_id");
  Specs specs(a);
  pageindex::SkillsIndex index = skills_index_from_py(a.get("index_or_docs"));
  bool keep_all_headers = reconstruct_options_from_py(a.get("options"));
  return pyapi::to_py(reconstruct::get_content_retrieve_result(index, doc_id, specs.selection(keep_all_headers)));
}

PyObject* reconstruct_skill_markdown_py(Args& a) {
  std::string doc_id = a.str("doc_id");
  Specs specs(a);
  pageindex::SkillsIndex index = skills_index_from_py(a.get("index_or_docs"));
  bool keep_all_headers = reconstruct_options_from_py(a.get("options"));
  auto r = reconstruct::reconstruct_skill_markdown(index, doc_id, specs.selection(keep_all_headers));
  // A failed reconstruction raises ValueError with the error text. On success the five result
  // fields are added under keys in alphabetical order.
  if (!r) pyapi::raise(PyExc_ValueError, r.error());
  json::Object out;
  out.push_back_sorted("markdown", std::move(r->markdown));
  out.push_back_sorted("matched_chunk_ids", id_array(r->matched_chunk_ids));
  out.push_back_sorted("matched_node_ids", id_array(r->matched_node_ids));
  out.push_back_sorted("node_ids", id_array(r->node_ids));
  out.push_back_sorted("output_rel_path", std::move(r->output_rel_path));
  return pyapi::to_py(json::Value(std::move(out)));
}

PyObject* write_reconstructed_skill_py(Args& a) {
  std::string catalog_dir = a.str("catalog_dir");
  std::string doc_id = a.str("doc_id");
  Specs specs(a);
  pageindex::SkillsIndex index = skills_index_from_py(a.get("index_or_docs"));
  bool keep_all_headers = reconstruct_options_from_py(a.get("options"));
  auto written =
      reconstruct::write_reconstructed_skill(catalog_dir, index, doc_id, specs.selection(keep_all_headers));
  // The write result either converts to the return value or raises ValueError.
  return pyapi::ok_or_raise(written, PyExc_ValueError);
}

PyObject* token_count_from_decomposed_frontmatter_py(Args& a) {
  std::optional<uint64_t> count = pageindex::retrieve::token_count_from_decomposed_frontmatter(a.str("content"));
  return pyapi::to_py(count);
}

}  // namespace pageindex_python
