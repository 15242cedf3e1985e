// The class SkillsBuilder (native type PySkillsBuilder): one skills index built from skill
// folders or a skill file, kept between calls, written into a catalog folder, read back as JSON. Build and write
// errors become ValueError; the former index stays when a build fails.
#include "platform/pyapi/pyapi.h"
#include "python/pageindex_python.h"
#include "python/pageindex_conversions.h"
#include "tavik_indexer/pageindex/build.h"
#include "tavik_indexer/skills_builder.h"

namespace pageindex_python {

namespace {

namespace pyapi = platform::pyapi;
namespace build = tavik_indexer::pageindex::build;
using tavik_indexer::skills_builder::SkillsBuilder;
using pyapi::Args;

// Checks that self is a SkillsBuilder instance; "self" names the argument if the check fails.
pyapi::Instance<SkillsBuilder>* self_of(PyObject* self) {
  return pyapi::instance_of<SkillsBuilder>(self, skills_builder_type(), "self");
}

PyObject* skills_builder_new(Args& a) {
  // The builder starts with no index. The read methods raise until build_from_dirs or
  // build_from_file succeeds.
  SkillsBuilder b;
  b.memory_only = a.boolean("memory_only");
  b.output_dir = a.opt_str("output_dir");
  return pyapi::new_instance(a.self(), std::move(b));
}

PyObject* build_from_dirs_py(Args& a) {
  // The exclusive hold is taken before the arguments are read and lasts through the whole build,
  // so no other call can reach the builder meanwhile.
  pyapi::Exclusive<SkillsBuilder> b(self_of(a.self()));
  std::vector<std::string> skill_dirs = a.str_list("skill_dirs");
  pageindex::PageIndexConfig config = page_index_config_from_py(a.get("config"));
  auto built = build::build_skills_index_with_options(skill_dirs, config, true);
  // The raise comes before the assignment, so a failed build leaves any earlier index in place.
  if (!built) pyapi::raise(PyExc_ValueError, built.error());
  b->index = std::move(*built);
  return skills_index_to_py(*b->index);
}

PyObject* build_from_file_py(Args& a) {
  pyapi::Exclusive<SkillsBuilder> b(self_of(a.self()));
  std::string source_path = a.str("source_path");
  pageindex::PageIndexConfig config = page_index_config_from_py(a.get("config"));
  // Builds from a single source file, then replaces the held index in the same way as
  // build_from_dirs.
  auto built = build::build_page_index_for_file(source_path, config);
  if (!built) pyapi::raise(PyExc_ValueError, built.error());
  b->index = std::move(*built);
  return skills_index_to_py(*b->index);
}

PyObject* write_catalog_py(Args& a) {
  pyapi::Exclusive<SkillsBuilder> b(self_of(a.self()));
  // The write result holds a pointer-like value, which is why it is dereferenced twice. A failure
  // raises ValueError.
  auto written = b->write_catalog();
  if (!written) pyapi::raise(PyExc_ValueError, written.error());
  return skills_index_to_py(**written);
}

// The built index, or ValueError "index not built".
const pageindex::SkillsIndex& built_index(const pyapi::Shared<SkillsBuilder>& b) {
  // Both read methods go through this check under a shared hold.
  if (!b->index) pyapi::raise(PyExc_ValueError, "index not built");
  return *b->index;
}

PyObject* to_skills_index_json_py(Args& a) {
  pyapi::Shared<SkillsBuilder> b(self_of(a.self()));
  return pyapi::to_py(built_index(b).to_skills_index_json());
}

PyObject* to_skills_dict_py(Args& a) {
  pyapi::Shared<SkillsBuilder> b(self_of(a.self()));
  return pyapi::to_py(built_index(b).to_skills_dict());
}

// Each entry's signature string gives the Python method name and its parameters.
const pyapi::Function kMethods[] = {
    pyapi::method<"SkillsBuilder", "build_from_dirs($self, skill_dirs, config)", build_from_dirs_py>(),
    pyapi::method<"SkillsBuilder", "build_from_file($self, source_path, config)", build_from_file_py>(),
    pyapi::method<"SkillsBuilder", "write_catalog($self)", write_catalog_py>(),
    pyapi::method<"SkillsBuilder", "to_skills_index_json($self)", to_skills_index_json_py>(),
    pyapi::method<"SkillsBuilder", "to_skills_dict($self)", to_skills_dict_py>(),
};

const pyapi::ClassSpec kSpec = {
    "tavik_indexer._native.SkillsBuilder",
    pyapi::function<"SkillsBuilder(memory_only=True, output_dir=None)", skills_builder_new>(),
    kMethods,
    {},
};

}  // namespace

PyObject* skills_builder_type() {
  // The class is created on the first call, and later calls reuse that same pointer.
  static PyObject* type = pyapi::make_class<SkillsBuilder, kSpec>();
  return type;
}

}  // namespace pageindex_python
