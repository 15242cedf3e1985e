/*
 * Rebuilds one skill document's Markdown from a selection and offers it either as a file on disk
 * or as one JSON object. reconstruct_skill_markdown turns the specs into matched node ids, widens
 * them with every ancestor from a child-to-parent map, and walks the kept nodes in pre-order. It
 * puts frontmatter and preamble text in front, taken from the document or, only when that lacks
 * them, read once from the source file, and joins the parts with blank lines.
 * write_reconstructed_skill and get_content_retrieve_result both start from that result. Node
 * bodies come from a node's own "text" or from the index's files, and chunk bodies from chunk
 * files.
 */
#include "tavik_indexer/pageindex/reconstruct.h"

#include <algorithm>

#include "platform/fs.h"
#include "platform/path.h"
#include "platform/text.h"
#include "platform/utf8.h"
#include "tavik_indexer/pageindex/front_header.h"
#include "tavik_indexer/pageindex/id_specs.h"
#include "tavik_indexer/pageindex/node_id.h"
#include "tavik_indexer/pageindex/parse.h"
#include "tavik_indexer/pageindex/retrieve.h"
#include "tavik_indexer/pageindex/tree.h"
#include "tavik_indexer/paths.h"

namespace tavik_indexer::pageindex::reconstruct {

namespace fs = platform::fs;
namespace path = platform::path;

namespace {

// Used both for the written file and for "restored_path", so the reported path matches where
// write_reconstructed_skill puts the file.
constexpr std::string_view kRetrieveDir = "skills/retrieve";

// Iteration order of an unordered set is unspecified, so every id list in the result goes through
// here to come out ascending.
std::vector<uint32_t> sorted(const IdSet& ids) {
  std::vector<uint32_t> out(ids.begin(), ids.end());
  std::sort(out.begin(), out.end());
  return out;
}

// Header nodes carry no "kind", so only prefix nodes such as "frontmatter" or "preamble" can
// match.
bool has_kind(const std::vector<const json::Value*>& nodes, std::string_view kind) {
  return std::any_of(nodes.begin(), nodes.end(), [&](const json::Value* n) {
    const json::Value* k = n->get("kind");
    return k != nullptr && k->is_string() && k->as_string() == kind;
  });
}

// The pointers refer into `structure` and stay valid only while it lives unchanged.
std::vector<const json::Value*> pre_order(const json::Value& structure) {
  std::vector<const json::Value*> nodes;
  tree::visit_nodes(structure, nodes);
  return nodes;
}

// The nodes pre_order(prune_structure(value, kept)) gives, in the same order, as pointers into
// `value` itself: a selection rebuilds its passage on every try, and copying the kept part of
// the tree each time cost more than the rest of the rebuild. The pointed-to nodes differ from
// the pruned copies only in "nodes", which the readers of the list never look at.
void kept_pre_order(const json::Value& value, const IdSet& kept, std::vector<const json::Value*>& out) {
  // Arrays are passed through, and an object outside `kept` is skipped together with its whole
  // subtree, even if a descendant is kept, exactly as prune_structure drops it.
  if (const json::Array* a = value.if_array()) {
    for (const json::Value& e : *a) kept_pre_order(e, kept, out);
  } else if (const json::Object* o = value.if_object()) {
    if (!kept.contains(node_id::of_node(value))) return;
    out.push_back(&value);
    if (const json::Value* kids = o->find("nodes"); kids && kids->is_array()) kept_pre_order(*kids, kept, out);
  }
}

// The frontmatter and preamble of the document's source file, found once when first needed.
class SourcePrefix {
 public:
  // `stored_path` is held by reference, so it must outlive this object; here it is the document's
  // own path inside the index.
  SourcePrefix(const std::string& stored_path, const SourcePrefixReader* reader)
      : stored_path_(stored_path), reader_(reader) {}
  // Reads at most once. An unreadable file is cached as an empty prefix, so it is not retried and
  // gives neither part. A document with its own frontmatter and preamble never gets here.
  const parse::SkillPrefix& get() {
    if (!prefix_) {
      prefix_ = reader_ != nullptr ? (*reader_)(stored_path_) : read_source_prefix(stored_path_).value_or(parse::SkillPrefix{});
    }
    return *prefix_;
  }

 private:
  // A reference, not a copy; see the constructor.
  const std::string& stored_path_;
  const SourcePrefixReader* reader_;
  std::optional<parse::SkillPrefix> prefix_;
};

// The first line of the node's body, or "# title" when that is empty.
std::string header_line(const DocumentFiles& files, const json::Value& node) {
  // The body may end with no newline, in which case find gives npos and substr keeps the whole
  // body.
  std::string body = resolve_node_body(files, node);
  std::string_view first = std::string_view(body).substr(0, body.find('\n'));
  if (body.find('\n') != std::string::npos && first.ends_with('\r')) first.remove_suffix(1);
  first = platform::text::trim(first);
  // Example: a body of "\n\nSome text" has a blank first line, so the node's title gives "#
  // Title". With no string title the result is "" and the caller leaves the node out.
  if (!first.empty() && !body.empty()) return std::string(first);
  const json::Value* title = node.get("title");
  return title != nullptr && title->is_string() ? "# " + title->as_string() : std::string();
}

// Keeps only the last directory and the file name. For example, "a/b/SKILL.md" gives "b/SKILL.md",
// and a path with no file name gives doc_name + ".md".
std::string output_rel_path(const SkillDocument& doc) {
  auto name = path::file_name(doc.path);
  std::string file = name ? platform::utf8::to_lossy(*name) : doc.doc_name + ".md";
  if (auto parent = path::parent(doc.path)) {
    if (auto dir = path::file_name(*parent)) return platform::utf8::to_lossy(*dir) + "/" + file;
  }
  return file;
}

}  // namespace

std::optional<parse::SkillPrefix> read_source_prefix(const std::string& stored_path) {
  // Stored paths below the home directory are in "~" form, so the path is expanded first.
  auto expanded = paths::expand_home_path(stored_path);
  // A path that cannot be expanded is handled like an unreadable file.
  if (!expanded) return std::nullopt;
  auto text = fs::read_text_file(expanded->string());
  if (!text) return std::nullopt;
  return parse::extract_skill_prefix(*text);
}

// Spec parse errors are passed up unchanged. A node matches when its line number is among the line
// specs or its id is among the node specs.
Result<IdSet> collect_matched_node_ids(const SkillDocument& document, std::span<const std::string> line_num_specs,
                                       std::span<const std::string> node_id_specs) {
  auto lines = retrieve::merge_line_num_specs(line_num_specs);
  if (!lines) return platform::fail(lines.error());
  auto ids = retrieve::merge_node_id_specs(node_id_specs);
  if (!ids) return platform::fail(ids.error());
  if (lines->empty() && ids->empty()) {
    return platform::fail("content query requires at least one --line_num or --node_id");
  }
  // Sets give constant-time lookups while every node of the tree is tested against both.
  IdSet line_set(lines->begin(), lines->end()), id_set(ids->begin(), ids->end()), matched;
  for (const json::Value* node : pre_order(document.structure)) {
    uint32_t id = node_id::of_node(*node);
    if (line_set.contains(node_id::line_num_of_node(*node)) || id_set.contains(id)) matched.insert(id);
  }
  return matched;
}

// Maps each node id to the id of the nearest enclosing object. Arrays pass the parent through
// unchanged, and top-level nodes get no entry. If ids repeat, the last visited occurrence wins.
void walk_parent_map(const json::Value& value, std::optional<uint32_t> parent, ParentMap& map) {
  if (const json::Array* a = value.if_array()) {
    for (const json::Value& e : *a) walk_parent_map(e, parent, map);
  } else if (value.is_object()) {
    uint32_t id = node_id::of_node(value);
    if (parent) map[id] = *parent;
    if (const json::Value* kids = value.get("nodes"); kids && kids->is_array()) walk_parent_map(*kids, id, map);
  }
}

// Example: with parents {5→3, 3→2} and ids {5, 3}, the climb from 5 adds 3 and 2. The start 3 was
// then already climbed and is skipped, so the result is {5, 3, 2}.
IdSet expand_with_ancestors(const IdSet& ids, const ParentMap& parents) {
  IdSet result = ids;
  IdSet climbed;  // ids a climb has started from; with repeated ids the parent map has cycles
  for (uint32_t start : ids) {
    // A start already reached as an ancestor has all its ancestors in the result already.
    if (!climbed.insert(start).second) continue;
    uint32_t current = start;
    while (true) {
      auto it = parents.find(current);
      // A parent of 1 ends the climb without being added. A start id of 1 still stays, since the
      // result begins as `ids`.
      if (it == parents.end() || it->second == 1) break;
      result.insert(it->second);
      // Reaching an id climbed before means its ancestors are already in; this also ends any
      // cycle.
      if (!climbed.insert(it->second).second) break;
      current = it->second;
    }
  }
  return result;
}

// Returns a copy that holds only kept objects. An unkept object becomes null, which its enclosing
// array drops, and scalars come back unchanged.
json::Value prune_structure(const json::Value& value, const IdSet& kept) {
  if (const json::Array* a = value.if_array()) {
    json::Array out;
    for (const json::Value& e : *a) {
      json::Value p = prune_structure(e, kept);
      if (!p.is_null()) out.push_back(std::move(p));
    }
    return out;
  }
  const json::Object* o = value.if_object();
  if (o == nullptr) return value;
  if (!kept.contains(node_id::of_node(value))) return json::Value();
  json::Object out = *o;
  if (json::Value* kids = out.find("nodes"); kids && kids->is_array()) {
    json::Value pruned = prune_structure(*kids, kept);
    // A kept node whose children were all pruned loses its "nodes" key rather than keeping an
    // empty array.
    if (pruned.as_array().empty()) out.erase("nodes");
    else *kids = std::move(pruned);
  }
  return out;
}

// In the order of the node's "chunks" array. A missing or non-array "chunks" gives an empty list.
std::vector<uint32_t> ordered_chunk_ids_for_node(const json::Value& node) {
  std::vector<uint32_t> out;
  const json::Value* chunks = node.get("chunks");
  if (chunks == nullptr || !chunks->is_array()) return out;
  for (const json::Value& c : chunks->as_array()) out.push_back(chunk_id::chunk_id_from_value(c.get("chunk_id")));
  return out;
}

// A non-empty inline "text" wins. Otherwise the node's file is used without its decomposed
// frontmatter, and neither gives "".
std::string resolve_node_body(const DocumentFiles& files, const json::Value& node) {
  if (const json::Value* text = node.get("text"); text && text->is_string() && !text->as_string().empty()) {
    return text->as_string();
  }
  const std::string* file = files.node_file(node_id::of_node(node));
  return file ? std::string(retrieve::strip_decomposed_frontmatter(*file)) : std::string();
}

std::string resolve_chunk_body(const DocumentFiles& files, uint32_t chunk_id) {
  const std::string* file = files.chunk_file(chunk_id);
  return file ? std::string(retrieve::strip_decomposed_frontmatter(*file)) : std::string();
}

// With no filter this is the whole body. With a filter it joins, in the node's chunk order and
// with no separator, the bodies of the chunks the filter names.
std::string resolve_node_body_chunk_aware(const DocumentFiles& files, const json::Value& node,
                                          const std::optional<IdSet>& chunk_filter) {
  if (!chunk_filter) return resolve_node_body(files, node);
  std::string body;
  bool any = false;
  for (uint32_t id : ordered_chunk_ids_for_node(node)) {
    if (!chunk_filter->contains(id)) continue;
    body += resolve_chunk_body(files, id);
    any = true;
  }
  if (any) return body;
  // No chunk of this node was selected, so it is kept only as an ancestor. A preamble node then
  // gives nothing, which callers drop, and any other node gives its full body.
  const json::Value* kind = node.get("kind");
  if (kind != nullptr && kind->is_string() && kind->as_string() == "preamble") return "";
  return resolve_node_body(files, node);
}

Result<ReconstructResult> reconstruct_skill_markdown(const SkillsIndex& index, std::string_view doc_id,
                                                     const Selection& selection) {
  auto found = index.documents.find(std::string(doc_id));
  if (found == index.documents.end()) return platform::fail("Document " + std::string(doc_id) + " not found");
  const SkillDocument& doc = found->second;
  // The whole tree in pre-order, used for chunk matching, the preamble check and keep_all_headers.
  const std::vector<const json::Value*> all_nodes = pre_order(doc.structure);

  IdSet matched;
  std::optional<IdSet> filter;
  // Chunk specs take precedence and line and node specs are then ignored. A node matches when any
  // of its chunks is requested, and the filter keeps every requested id, even one that no node
  // holds.
  if (!selection.chunk_id_specs.empty()) {
    auto chunks = retrieve::merge_chunk_id_specs(selection.chunk_id_specs);
    if (!chunks) return platform::fail(chunks.error());
    filter.emplace(chunks->begin(), chunks->end());
    for (const json::Value* node : all_nodes) {
      std::vector<uint32_t> ids = ordered_chunk_ids_for_node(*node);
      if (std::any_of(ids.begin(), ids.end(), [&](uint32_t c) { return filter->contains(c); })) {
        matched.insert(node_id::of_node(*node));
      }
    }
  } else {
    auto m = collect_matched_node_ids(doc, selection.line_num_specs, selection.node_id_specs);
    if (!m) return platform::fail(m.error());
    // Swapped, not moved in: GCC 12 takes the moved-from set's built-in single bucket for a
    // heap block its destructor frees (-Wfree-nonheap-object, a false positive).
    matched.swap(*m);
  }

  ParentMap parents;
  walk_parent_map(doc.structure, std::nullopt, parents);
  IdSet kept = expand_with_ancestors(matched, parents);
  std::vector<const json::Value*> walked_nodes;
  // All nodes are walked here; those outside `kept` give only their header line (see `full`
  // below).
  if (selection.keep_all_headers) walked_nodes = all_nodes;
  else kept_pre_order(doc.structure, kept, walked_nodes);

  DocumentFiles files(index, doc_id);
  SourcePrefix source(doc.path, selection.source_prefix);
  std::vector<std::string> parts;
  // Frontmatter is prepended unless a frontmatter node is among the walked nodes. A frontmatter
  // node that was not selected therefore still lets the document's or source file's frontmatter
  // in.
  if (!has_kind(walked_nodes, "frontmatter")) {
    if (doc.frontmatter) parts.push_back(*doc.frontmatter);
    else if (const auto& fm = source.get().frontmatter) parts.push_back(*fm);
  }
  // Unlike frontmatter, this checks the whole tree, so a preamble node left out of the selection
  // leaves the preamble out entirely.
  if (!has_kind(all_nodes, "preamble")) {
    if (doc.preamble) parts.push_back(*doc.preamble);
    else if (const auto& pre = source.get().preamble) parts.push_back(*pre);
  }
  for (const json::Value* node : walked_nodes) {
    bool full = !selection.keep_all_headers || kept.contains(node_id::of_node(*node));
    std::string body = full ? resolve_node_body_chunk_aware(files, *node, filter) : header_line(files, *node);
    // Empty bodies are skipped so the join below never doubles a blank line.
    if (!body.empty()) parts.push_back(std::move(body));
  }

  ReconstructResult r;
  // Parts are separated by one blank line, and there is no trailing newline.
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) r.markdown += "\n\n";
    r.markdown += parts[i];
  }
  r.matched_node_ids = sorted(matched);
  r.node_ids = sorted(kept);
  if (filter) r.matched_chunk_ids = sorted(*filter);
  r.output_rel_path = output_rel_path(doc);
  return r;
}

// The catalog folder is checked before any reconstruction work is done.
Result<std::string> write_reconstructed_skill(const std::string& catalog_dir, const SkillsIndex& index,
                                              std::string_view doc_id, const Selection& selection) {
  if (auto ok = path::check_no_nul(catalog_dir); !ok) return platform::fail(ok.error());
  auto r = reconstruct_skill_markdown(index, doc_id, selection);
  if (!r) return platform::fail(r.error());
  if (auto ok = path::check_no_nul(r->output_rel_path); !ok) return platform::fail(ok.error());
  // The document path (or the name it falls back to) must not lead out of skills/retrieve.
  auto parts = path::components(r->output_rel_path);
  bool inside = !parts.empty() && std::all_of(parts.begin(), parts.end(), [](const path::Component& c) {
    return c.kind == path::ComponentKind::kNormal;
  });
  if (!inside) return platform::fail("reconstructed skill path leaves skills/retrieve: " + r->output_rel_path);
  std::string target = path::join(path::join(catalog_dir, kRetrieveDir), r->output_rel_path);
  // Missing folders up to the file are created before writing.
  if (auto parent = path::parent(target); parent && !parent->empty()) {
    if (auto made = fs::create_dirs(std::string(*parent)); !made) return platform::fail(made.error());
  }
  if (auto w = fs::write_file(target, r->markdown); !w) return platform::fail(w.error());
  return target;
}

// Builds the same selection as the Markdown, then lists each kept node with its content, line
// number and id.
json::Value get_content_retrieve_result(const SkillsIndex& index, std::string_view doc_id,
                                        const Selection& selection) {
  auto r = reconstruct_skill_markdown(index, doc_id, selection);
  if (!r) return retrieve::error_value(r.error());
  // Cannot throw: the reconstruction above succeeded, so the document exists.
  const SkillDocument& doc = index.documents.at(std::string(doc_id));
  // Only kept nodes are listed, even when keep_all_headers put every header into the Markdown.
  json::Value pruned = prune_structure(doc.structure, IdSet(r->node_ids.begin(), r->node_ids.end()));
  std::optional<IdSet> filter;
  // The chunk filter is rebuilt from the reported ids so that node contents match the Markdown's
  // chunk selection.
  if (!r->matched_chunk_ids.empty()) filter.emplace(r->matched_chunk_ids.begin(), r->matched_chunk_ids.end());
  DocumentFiles files(index, doc_id);
  json::Array items;
  for (const json::Value* node : pre_order(pruned)) {
    json::Object item;
    item.push_back_sorted("content", resolve_node_body_chunk_aware(files, *node, filter));
    item.push_back_sorted("line_num", node_id::line_num_of_node(*node));
    item.push_back_sorted("node_id", node_id::of_node(*node));
    items.push_back(std::move(item));
  }
  auto ids = [](const std::vector<uint32_t>& v) {
    json::Array a;
    // Built in place: pushing a temporary Value makes GCC 12 warn that the moved variant's
    // other alternatives may be uninitialized (-Wmaybe-uninitialized, a false positive).
    for (uint32_t id : v) a.emplace_back(id);
    return a;
  };
  json::Object out;
  out.push_back_sorted("doc_id", doc_id);
  out.push_back_sorted("matched_chunk_ids", ids(r->matched_chunk_ids));
  out.push_back_sorted("matched_node_ids", ids(r->matched_node_ids));
  out.push_back_sorted("node_ids", ids(r->node_ids));
  out.push_back_sorted("nodes", std::move(items));
  out.push_back_sorted("restored_markdown", std::move(r->markdown));
  // Relative to the catalog folder; nothing is written by this function.
  out.push_back_sorted("restored_path", std::string(kRetrieveDir) + "/" + r->output_rel_path);
  return out;
}

}  // namespace tavik_indexer::pageindex::reconstruct
