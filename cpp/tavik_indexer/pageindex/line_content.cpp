// retrieve::get_line_content: the content of the nodes or chunks that id specs select.
#include <algorithm>
#include <unordered_set>

#include "tavik_indexer/pageindex/document_files.h"
#include "tavik_indexer/pageindex/front_header.h"
#include "tavik_indexer/pageindex/id_specs.h"
#include "tavik_indexer/pageindex/node_id.h"
#include "tavik_indexer/pageindex/retrieve.h"
#include "tavik_indexer/pageindex/tree.h"

namespace tavik_indexer::pageindex::retrieve {

namespace {

// Prefix for line and node spec errors; chunk errors leave out the examples.
constexpr std::string_view kExamples = "Use \"5-7\", \"3,8\", or \"12\". Error: ";

// Each item holds the chunk id and its body without the front header. token_count is added only
// when the header records a value that parses.
json::Value chunk_items(const DocumentFiles& files, const std::vector<uint32_t>& chunk_ids) {
  json::Array items;
  for (const auto& [id, text] : files.chunk_files(chunk_ids)) {  // the ids are sorted and unique
    json::Object item;
    item.push_back_sorted("chunk_id", id);
    item.push_back_sorted("content", strip_decomposed_frontmatter(*text));
    json::Value v(std::move(item));
    if (auto count = token_count_from_decomposed_frontmatter(*text)) json_insert_token_count(v, *count);
    items.push_back(std::move(v));
  }
  return items;
}

// Selects nodes whose line number is in `lines` or whose id is in `ids`, in the order
// tree::visit_nodes lists them.
json::Value node_items(const SkillDocument& doc, const DocumentFiles& files, const std::vector<uint32_t>& lines,
                       const std::vector<uint32_t>& ids) {
  std::unordered_set<uint32_t> line_set(lines.begin(), lines.end()), id_set(ids.begin(), ids.end()), seen;
  std::vector<const json::Value*> nodes;
  tree::visit_nodes(doc.structure, nodes);
  std::vector<std::pair<uint32_t, json::Value>> items;
  for (const json::Value* node : nodes) {
    uint32_t id = node_id::of_node(*node);
    uint32_t line = node_id::line_num_of_node(*node);
    if (!line_set.contains(line) && !id_set.contains(id)) continue;
    // An id already emitted is skipped, so nodes sharing an id yield only the first. For example,
    // two nodes with missing ids both read as 0.
    if (!seen.insert(id).second) continue;
    const std::string* file = files.node_file(id);
    const json::Value* text = node->get("text");
    std::string_view content;
    // Non-empty inline text wins over the node file; a node with neither gives empty content.
    if (text != nullptr && text->is_string() && !text->as_string().empty()) content = text->as_string();
    else if (file != nullptr) content = strip_decomposed_frontmatter(*file);
    json::Object item;
    item.push_back_sorted("content", content);
    item.push_back_sorted("line_num", line);
    item.push_back_sorted("node_id", id);
    json::Value v(std::move(item));
    if (file != nullptr) {
      if (auto count = token_count_from_decomposed_frontmatter(*file)) json_insert_token_count(v, *count);
    }
    items.emplace_back(line, std::move(v));
  }
  std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  json::Array out;
  out.reserve(items.size());
  for (auto& [line, v] : items) out.push_back(std::move(v));
  return out;
}

}  // namespace

json::Value get_line_content(const SkillsIndex& index, std::string_view doc_id,
                             std::span<const std::string> line_num_specs, std::span<const std::string> node_id_specs,
                             std::span<const std::string> chunk_id_specs) {
  auto doc = index.documents.find(std::string(doc_id));
  if (doc == index.documents.end()) return error_value("Document " + std::string(doc_id) + " not found");
  // This check comes after the document lookup, so an unknown document is reported before a
  // missing selector.
  if (line_num_specs.empty() && node_id_specs.empty() && chunk_id_specs.empty()) {
    return error_value("content query requires at least one --line_num, --node_id, or --chunk_id");
  }
  auto lines = merge_line_num_specs(line_num_specs);
  if (!lines) return error_value("Invalid line_num format. " + std::string(kExamples) + lines.error());
  auto ids = merge_node_id_specs(node_id_specs);
  if (!ids) return error_value("Invalid node_id format. " + std::string(kExamples) + ids.error());
  auto chunks = merge_chunk_id_specs(chunk_id_specs);
  if (!chunks) return error_value("Invalid chunk_id format. Error: " + chunks.error());

  DocumentFiles files(index, doc_id);
  // Chunk ids take precedence: when any are given, the line and node specs are still parsed, and
  // can fail, but are not used.
  if (!chunks->empty()) return chunk_items(files, *chunks);
  // Specs that hold only blanks or commas, such as ",", parse to empty lists and give an empty
  // array, not an error.
  if (lines->empty() && ids->empty()) return json::Array();
  return node_items(doc->second, files, *lines, *ids);
}

}  // namespace tavik_indexer::pageindex::retrieve
