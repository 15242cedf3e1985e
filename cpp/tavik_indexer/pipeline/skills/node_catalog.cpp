/*
 * Builds one flat list of skill content nodes across entries. For each entry, add_entry_nodes
 * finds a node tree: the entry's document, its own "structure", or the merged document loaded from
 * its folder. It collects content node ids with walk_content_nodes, then reads each node's text
 * from the entry's shared skills index, giving one item per non-empty text. Token counts come from
 * the lookup's item, else from the node file's front header. build_skill_node_catalog takes
 * entries in order and stops at the first load failure.
 */
#include "tavik_indexer/pipeline/skills/node_catalog.h"

#include <algorithm>
#include <optional>
#include <string>

#include "platform/text.h"
#include "tavik_indexer/pageindex/cache_layout.h"
#include "tavik_indexer/pageindex/document_json.h"
#include "tavik_indexer/pageindex/front_header.h"
#include "tavik_indexer/pageindex/node_id.h"
#include "tavik_indexer/pageindex/retrieve.h"
#include "tavik_indexer/skills_io.h"

namespace tavik_indexer::pipeline::skills {

namespace {

namespace pi = pageindex;

// Null for absent, non-string or empty values, so an empty "doc_id" counts as missing.
const std::string* nonempty_string(const json::Object& o, std::string_view key) {
  const json::Value* v = o.find(key);
  return v != nullptr && v->is_string() && !v->as_string().empty() ? &v->as_string() : nullptr;
}

// The node's token count as its content lookup gives it, else as its file's front header
// records it.
std::optional<uint64_t> node_token_count(const json::Value& item, const pi::SkillsIndex& index,
                                         std::string_view doc_id, uint32_t id) {
  // Only a count of unsigned-integer kind is used; a count stored any other way falls through to
  // the node file.
  if (const json::Value* count = item.get("token_count"); count != nullptr && count->is_integer() &&
                                                          count->kind() == json::Value::Kind::UInt) {
    return count->as_u64();
  }
  // The node file key carries the document's prefix, so the lookup works in one- and many-document
  // indexes; no file gives no count.
  auto file = index.files.find(index.key_prefix(doc_id) + pi::cache_layout::node_md_rel(id));
  if (file == index.files.end()) return std::nullopt;
  return pi::retrieve::token_count_from_decomposed_frontmatter(file->second);
}

json::Value node_item(std::string_view content, const std::string& doc_id, const std::string& entry_dir,
                      const std::string* source_path, uint32_t id, std::optional<uint64_t> token_count) {
  json::Object item;
  item.reserve(7);
  item.push_back_sorted("content", content);
  item.push_back_sorted("doc_id", doc_id);
  item.push_back_sorted("entry_dir", entry_dir);
  item.push_back_sorted("file_path", source_path != nullptr ? *source_path : std::string());
  item.push_back_sorted("node_id", id);
  // The score is the string "0.0", not a number.
  item.push_back_sorted("score", "0.0");
  if (token_count) item.push_back_sorted("token_count", *token_count);
  return item;
}

// The items of one entry, appended to `out`.
platform::Result<void> add_entry_nodes(const json::Object& entry, json::Array& out) {
  const std::string* entry_dir = nonempty_string(entry, "entry_dir");
  const std::string* doc_id = nonempty_string(entry, "doc_id");
  // An entry lacking either member gives no items and no error.
  if (entry_dir == nullptr || doc_id == nullptr) return {};
  const std::string* source_path = nonempty_string(entry, "source_path");
  std::optional<std::string> chunk_dir;
  // A non-string "bm25_chunk_dir" is ignored and leaves chunk_dir empty.
  if (const json::Value* c = entry.find("bm25_chunk_dir"); c != nullptr && c->is_string()) chunk_dir = c->as_string();

  std::vector<uint32_t> ids;
  const json::Value* document = entry.find("document");
  const json::Object* doc = document != nullptr ? document->if_object() : nullptr;
  // Precedence: a non-empty "document" with a "structure", then the entry's own "structure", and
  // only then a load from disk, which is the one step here that can fail.
  if (doc != nullptr && !doc->empty() && doc->contains("structure")) {
    walk_content_nodes(*doc->find("structure"), ids);
  } else if (const json::Value* structure = entry.find("structure")) {
    walk_content_nodes(*structure, ids);
  } else {
    auto merged = pi::document_json::load_merged_document_from_entry(*entry_dir, chunk_dir);
    if (!merged) return platform::fail(merged.error());
    const json::Value* tree = merged->get("structure");
    if (tree == nullptr) return {};
    walk_content_nodes(*tree, ids);
  }
  // Sorting and removing duplicates emits each node once in ascending order; for example, ids [5,
  // 2, 5] become [2, 5].
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  if (ids.empty()) return {};

  // The form the search reads: node contents come from node texts (or the files of nodes
  // without text) and token counts from front headers, as from the whole index, without a copy.
  auto shared = skills_io::load_shared_skills_index_from_entry(*entry_dir, *doc_id, chunk_dir);
  if (!shared) return platform::fail(shared.error());
  const pi::SkillsIndex& index = **shared;
  for (uint32_t id : ids) {
    const std::string spec = std::to_string(id);
    // Each id is looked up as a one-element spec list of its decimal text, e.g. 7 becomes "7".
    const json::Value found = pi::retrieve::get_line_content(index, *doc_id, {}, std::span(&spec, 1), {});
    const json::Array* items = found.if_array();
    if (items == nullptr) continue;
    const json::Value* first = items->empty() ? nullptr : &items->front();
    const json::Value* content = first != nullptr ? first->get("content") : nullptr;
    const std::string_view text =
        content != nullptr && content->is_string() ? platform::text::trim(content->as_string()) : std::string_view();
    // Content that is empty after trimming gives no item; kept items carry the trimmed text.
    if (text.empty()) continue;
    out.push_back(node_item(text, *doc_id, *entry_dir, source_path, id, node_token_count(*first, index, *doc_id, id)));
  }
  return {};
}

}  // namespace

// A frontmatter node's own id is skipped but its children are still walked. Non-objects give
// nothing, an unparsable string id gives nothing, and id 0 is dropped.
void walk_content_nodes(const json::Value& value, std::vector<uint32_t>& ids) {
  if (const json::Array* items = value.if_array()) {
    for (const json::Value& item : *items) walk_content_nodes(item, ids);
    return;
  }
  const json::Object* node = value.if_object();
  if (node == nullptr) return;
  const json::Value* kind = node->find("kind");
  if (kind == nullptr || !kind->is_string() || kind->as_string() != "frontmatter") {
    std::optional<uint32_t> id;
    if (const json::Value* v = node->find("node_id"); v != nullptr) {
      uint32_t n = 0;
      if (v->is_string()) {
        if (auto parsed = pi::node_id::parse_node_id_token(v->as_string())) id = *parsed;
      } else if (pi::node_id::u32_of(*v, n)) {
        id = n;
      }
    }
    if (id && *id != 0) ids.push_back(*id);
  }
  if (const json::Value* children = node->find("nodes"); children != nullptr && children->is_array()) {
    for (const json::Value& child : children->as_array()) walk_content_nodes(child, ids);
  }
}

platform::Result<json::Array> build_skill_node_catalog(const json::Array& entries) {
  json::Array out;
  for (const json::Value& entry : entries) {
    const json::Object* o = entry.if_object();
    // Non-object and empty entries are skipped. A failing entry returns its error, and the items
    // already built are discarded.
    if (o == nullptr || o->empty()) continue;
    if (auto added = add_entry_nodes(*o, out); !added) return platform::fail(added.error());
  }
  return out;
}

}  // namespace tavik_indexer::pipeline::skills
