// The node tree ("structure") of a skill document: nesting header sections by level,
// numbering, the frontmatter and preamble nodes, projection onto stored keys, and the walks
// every later stage uses (pre-order listing, key removal).
//
// A structure is a JSON array of node objects: {"title", "node_id", "kind", "line_num",
// "text", "chunks", "nodes"} as each node kind has them. Walks never fail on malformed nodes:
// non-objects are skipped and a "nodes" that is not an array is not walked. Pure functions,
// thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/value.h"
#include "tavik_indexer/pageindex/config.h"
#include "tavik_indexer/pageindex/parse.h"

namespace tavik_indexer::pageindex::tree {

namespace json = platform::json;

// Work record of the nesting: a node object, its header level and its children so far.
struct MutableNode {
  std::vector<MutableNode> children;
  json::Value value;
  int level = 0;
};

// Root node objects; a header becomes a child of the nearest earlier header of a strictly
// smaller level.
json::Value build_tree_from_nodes(const std::vector<parse::ContentNode>& sections);
json::Value mutable_to_value(MutableNode node);

// Numbers header nodes from 2 (when configured), puts the frontmatter node (id 0) and the
// preamble node (id 1) in front, and projects with node texts kept.
json::Value finalize_skill_structure(json::Value tree, const std::optional<std::string>& frontmatter,
                                     std::optional<uint32_t> frontmatter_line,
                                     const std::optional<std::string>& preamble,
                                     std::optional<uint32_t> preamble_line, const PageIndexConfig& config);

json::Value prefix_node(std::string_view kind, uint32_t id, uint32_t line, std::string_view text);
// Sets "node_id" on every object in pre-order from `next`; returns the next free id.
uint32_t write_node_id(json::Value& value, uint32_t next);

// Keeps only the listed keys at every depth; an empty or non-array "nodes" is dropped.
json::Value format_structure(const json::Value& value, std::span<const std::string_view> keys);
json::Value format_structure_for_output(const json::Value& structure, const PageIndexConfig& config);

// Copies of every node object in pre-order ("nodes" still inside each copy).
void collect_nodes(const json::Value& value, std::vector<json::Value>& out);
std::vector<json::Value> structure_to_list(const json::Value& value);
// The same pre-order, without copying.
void visit_nodes(const json::Value& value, std::vector<const json::Value*>& out);

// A copy without the listed keys, at every depth.
json::Value remove_fields(const json::Value& value, std::span<const std::string_view> names);

}  // namespace tavik_indexer::pageindex::tree
