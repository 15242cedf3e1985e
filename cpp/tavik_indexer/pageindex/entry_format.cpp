/*
 * Builds the text of a skill entry's node and chunk Markdown files: a front header of doc_id,
 * node_id, chunk_id for chunks, line_num and token_count lines, then the body. Node files read
 * those values from the node's JSON. Their token count is taken from the same body string that is
 * appended, so the recorded count matches the file's body.
 */
#include "tavik_indexer/pageindex/entry_format.h"

#include "tavik_indexer/pageindex/node_id.h"

namespace tavik_indexer::pageindex::entry_format {

namespace {

// An absent member and a non-string value both give the empty string, so callers cannot tell them
// apart.
std::string string_member(const json::Value& node, std::string_view key) {
  const json::Value* v = node.get(key);
  const std::string* s = v ? v->if_string() : nullptr;
  return s ? *s : std::string();
}

}  // namespace

uint64_t node_line_num(const json::Value& node) {
  const json::Value* v = node.get("line_num");
  // Only the unsigned-integer kind counts; any other kind, such as the string "12", gives 0.
  return v != nullptr && v->kind() == json::Value::Kind::UInt ? v->as_u64() : 0;
}

std::string node_body(const json::Value& node) {
  std::string kind = string_member(node, "kind");
  std::string text = string_member(node, "text");
  // A frontmatter or preamble node keeps its text even when it is empty. A header node with empty
  // text gets a heading line instead: title "Usage" gives "# Usage\n".
  if (kind == "frontmatter" || kind == "preamble" || !text.empty()) return text;
  return "# " + string_member(node, "title") + "\n";
}

std::string node_file_text(std::string_view doc_id, const json::Value& node,
                           const bm25_cohesion::TokenCounter& counter) {
  std::string body = node_body(node);
  std::string out = "---\ndoc_id: ";
  out += doc_id;
  out += "\nnode_id: " + std::to_string(node_id::of_node(node));
  out += "\nline_num: " + std::to_string(node_line_num(node));
  out += "\ntoken_count: " + std::to_string(counter.count(body));
  out += "\n---\n";
  out += body;
  return out;
}

std::string chunk_file_text(std::string_view doc_id, uint32_t node_id, uint32_t chunk_id, uint64_t line_num,
                            uint64_t token_count, std::string_view text) {
  std::string out = "---\ndoc_id: ";
  out += doc_id;
  out += "\nnode_id: " + std::to_string(node_id);
  out += "\nchunk_id: " + std::to_string(chunk_id);
  out += "\nline_num: " + std::to_string(line_num);
  out += "\ntoken_count: " + std::to_string(token_count);
  out += "\n---\n";
  out += text;
  return out;
}

}  // namespace tavik_indexer::pageindex::entry_format
