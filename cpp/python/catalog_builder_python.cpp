// write_catalog_index and the class CatalogBuilder; see catalog_builder_python.h.
#include "python/catalog_builder_python.h"

#include "platform/json/parse.h"
#include "plenko_tools/catalog_io.h"
#include "python/catalog_arguments.h"
#include "python/catalog_python.h"
#include "python/released.h"
#include "tavik_indexer/catalog_builder.h"

namespace catalog_builder_python {

namespace pyapi = platform::pyapi;
namespace json = platform::json;
namespace build = plenko_tools::build;
using tavik_indexer::CatalogBuilder;

PyObject* write_catalog_index_py(pyapi::Args& a) {
  // The two settings are checked before the index is looked at.
  std::optional<std::string> output_dir = a.opt_str("output_dir");
  std::optional<bool> prune = a.opt_boolean("prune");
  PyObject* given = a.get("index");
  build::CatalogIndex index = python::catalog_index_from_py(given);
  // Every index a build makes holds tools.json, a JSON array (an empty one "[]"). Something
  // read as an index without it (a catalog dict, a number), or with a text there that is no
  // array ("", "null", "[1"), would have pruning remove the whole catalog and leave a
  // tools.json that no load reads. The native writer takes such maps: the tool cache writes
  // its entries without tools.json.
  const size_t n = index.files.size();
  const std::string refused = "index has no \"tools.json\" to write (got " + pyapi::type_name(given) +
                              " read as an index of " + std::to_string(n) + (n == 1 ? " file)" : " files)");
  const auto tools_json = index.files.find("tools.json");
  if (tools_json == index.files.end()) pyapi::raise(PyExc_OSError, refused);
  auto written = python::released([&]() -> platform::Result<void> {
    auto tools = json::parse(tools_json->second);
    if (!tools || !tools->is_array()) return std::unexpected(refused);
    tools = json::Value();
    auto out = plenko_tools::catalog_io::write_catalog_index_resolved(index, output_dir, prune);
    index = build::CatalogIndex();
    return out;
  });
  return pyapi::ok_or_raise(written, PyExc_OSError);
}

namespace {

pyapi::Instance<CatalogBuilder>* instance(PyObject* self) {
  PyObject* type = catalog_builder_type();
  if (type == nullptr) pyapi::raise_current();
  return pyapi::instance_of<CatalogBuilder>(self, type, "self");
}

PyObject* new_py(pyapi::Args& a) {
  std::optional<bool> memory_only = a.opt_boolean("memory_only");
  std::optional<std::string> output_dir = a.opt_str("output_dir");
  return pyapi::new_instance(a.self(), CatalogBuilder::new_with_options(memory_only, std::move(output_dir)));
}

PyObject* add_tool_py(pyapi::Args& a) {
  // Held before the entry is read: reading a mapping may run code that calls back in.
  pyapi::Exclusive<CatalogBuilder> builder(instance(a.self()));
  return pyapi::ok_or_raise(builder->add_tool(a.json("entry")), PyExc_ValueError);
}

PyObject* get_tool_info_py(pyapi::Args& a) {
  std::string server = a.str("server_name");
  std::string tool = a.str("tool_name");
  pyapi::Shared<CatalogBuilder> builder(instance(a.self()));
  const json::Value* entry = builder->get_tool_info(server, tool);
  return entry != nullptr ? pyapi::to_py(*entry) : pyapi::none();
}

PyObject* build_index_py(pyapi::Args& a) {
  pyapi::Exclusive<CatalogBuilder> builder(instance(a.self()));
  return catalog_python::catalog_index_to_sorted_py(builder->built_index());
}

PyObject* write_catalog_py(pyapi::Args& a) {
  pyapi::Exclusive<CatalogBuilder> builder(instance(a.self()));
  auto written = builder->write_catalog();
  if (!written) pyapi::raise(PyExc_OSError, written.error());
  return catalog_python::catalog_index_to_sorted_py(**written);
}

PyObject* to_catalog_dict_py(pyapi::Args& a) {
  std::optional<std::string> prefix = a.opt_str("catalog_prefix");
  pyapi::Exclusive<CatalogBuilder> builder(instance(a.self()));
  return pyapi::to_py(builder->to_catalog_dict(std::move(prefix)));
}

const pyapi::Function kMethods[] = {
    pyapi::method<"CatalogBuilder", "add_tool($self, entry)", add_tool_py>(),
    pyapi::method<"CatalogBuilder", "get_tool_info($self, server_name, tool_name)", get_tool_info_py>(),
    pyapi::method<"CatalogBuilder", "build_index($self)", build_index_py>(),
    pyapi::method<"CatalogBuilder", "write_catalog($self)", write_catalog_py>(),
    pyapi::method<"CatalogBuilder", "to_catalog_dict($self, catalog_prefix=None)", to_catalog_dict_py>(),
};
const pyapi::ClassSpec kSpec = {
    "tavik_indexer._native.CatalogBuilder",
    pyapi::function<"CatalogBuilder(memory_only=None, output_dir=None)", new_py>(),
    kMethods,
    {},
};

}  // namespace

PyObject* catalog_builder_type() {
  static PyObject* type = pyapi::make_class<CatalogBuilder, kSpec>();
  return type;
}

}  // namespace catalog_builder_python
