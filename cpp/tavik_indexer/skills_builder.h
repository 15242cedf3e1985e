// SkillsBuilder: one skills index built from skill folders or one skill file, kept between
// calls, written into a catalog folder on request.
//
// A plain value; the Python class that wraps it keeps one mutable use at a time.
#pragma once

#include <optional>
#include <string>

#include "platform/result.h"
#include "tavik_indexer/pageindex/types.h"

namespace tavik_indexer::skills_builder {

struct SkillsBuilder {
  std::optional<std::string> output_dir;  // absent: ".catalog" under the working directory
  std::optional<pageindex::SkillsIndex> index;  // the last successful build
  bool memory_only = true;                // write_catalog writes nothing

  // Writes the index's files (unless memory_only) and returns the index;
  // "call build_from_dirs before write_catalog" before any build.
  platform::Result<const pageindex::SkillsIndex*> write_catalog() const;
};

}  // namespace tavik_indexer::skills_builder
