// One Markdown text to its node tree: the document name, the finalised structure (node texts
// always included) and the line count. Pure and thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/json/value.h"
#include "tavik_indexer/pageindex/config.h"

namespace tavik_indexer::pageindex::index {

struct MdIndexResult {
  std::string doc_name;
  json::Value structure;
  uint32_t line_count = 1;
};

// The finalised structure of `markdown` (frontmatter, preamble, nested headers).
json::Value finalized_structure(std::string_view markdown, const PageIndexConfig& config);

MdIndexResult md_to_tree(std::string_view markdown, std::string_view source_path, const PageIndexConfig& config);

}  // namespace tavik_indexer::pageindex::index
