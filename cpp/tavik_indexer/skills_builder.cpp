/*
 * Persists the last built skills index unless the builder is memory-only, and returns a pointer
 * into the builder's own copy of it.
 */
#include "tavik_indexer/skills_builder.h"

#include "tavik_indexer/skills_io.h"

namespace tavik_indexer::skills_builder {

platform::Result<const pageindex::SkillsIndex*> SkillsBuilder::write_catalog() const {
  if (!index) return platform::fail("call build_from_dirs before write_catalog");
  if (!memory_only) {
    if (auto w = skills_io::write_skills_index(*index, output_dir.value_or(".catalog")); !w) {
      return platform::fail(w.error());
    }
  }
  // Points into `index`, so it stays valid only while that member is unchanged and the builder
  // lives.
  return &*index;
}

}  // namespace tavik_indexer::skills_builder
