// The Markdown files of a skill entry folder: a node file or chunk file is a front header of
// "name: value" lines between two "---" lines, then the body, with no newline added:
//
//   ---\ndoc_id: {}\nnode_id: {}\nline_num: {}\ntoken_count: {}\n---\n{body}
//   ---\ndoc_id: {}\nnode_id: {}\nchunk_id: {}\nline_num: {}\ntoken_count: {}\n---\n{text}
//
// Pure and thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/json/value.h"
#include "tavik_indexer/bm25_cohesion/token_counter.h"

namespace tavik_indexer::pageindex::entry_format {

namespace json = platform::json;

// A node's "line_num" when it is a non-negative integer, else 0.
uint64_t node_line_num(const json::Value& node);

// The body a node file holds: a frontmatter or preamble node's text (even when empty); for
// any other node its non-empty text, else "# " + title + "\n".
std::string node_body(const json::Value& node);

// The node file of `node`, its body counted with `counter`.
std::string node_file_text(std::string_view doc_id, const json::Value& node,
                           const bm25_cohesion::TokenCounter& counter);

std::string chunk_file_text(std::string_view doc_id, uint32_t node_id, uint32_t chunk_id, uint64_t line_num,
                            uint64_t token_count, std::string_view text);

}  // namespace tavik_indexer::pageindex::entry_format
