// The skill entries a search takes: one registered skill each, named by its entry folder and
// document id, with the source path, frontmatter, content hash and chunk-variant folder the
// registry reported for it.
//
// Plain data and a pure parser; thread-safe.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/json/value.h"

namespace tavik_indexer::bm25_search {

namespace json = platform::json;

struct SkillEntryInput {
  std::string entry_dir;
  std::string doc_id;
  std::string source_path;                 // "" when missing
  std::optional<std::string> frontmatter;  // none when missing or not a string
  std::string cache_key;                   // "" when missing
  std::string bm25_chunk_dir;              // entry_dir when missing
  size_t position = 0;                     // index of the object in the array it was read from
};

// The objects among `entries` that hold a string "entry_dir" and a string "doc_id", in input
// order; every other value is dropped. Other members read as their string value, else their
// default.
std::vector<SkillEntryInput> parse_entries(const json::Array& entries);

// The identity of a registered skill: (entry_dir, doc_id).
using SkillKey = std::pair<std::string, std::string>;

}  // namespace tavik_indexer::bm25_search
