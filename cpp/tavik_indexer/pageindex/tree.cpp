/*
 * Builds the node tree of a skill document from flat header sections, numbers it and gives it its
 * output shape. build_tree_from_nodes nests sections by header level with a stack, and
 * finalize_skill_structure then numbers nodes in pre-order from 2. It puts frontmatter (id 0) and
 * preamble (id 1) nodes in front and keeps only the listed keys. visit_nodes is the shared
 * pre-order traversal behind collect_nodes and structure_to_list.
 */
#include "tavik_indexer/pageindex/tree.h"

#include <utility>

#include "platform/text.h"

namespace tavik_indexer::pageindex::tree {

namespace {

// format_structure copies only these keys, and any other key of a node is dropped.
constexpr std::string_view kKeysWithText[] = {"title", "node_id", "kind", "line_num", "text", "chunks", "nodes"};
constexpr std::string_view kKeysWithoutText[] = {"title", "node_id", "kind", "line_num", "chunks", "nodes"};

// Pops the top work node and attaches it to its parent (the new top) or to the roots.
void attach_top(std::vector<MutableNode>& stack, std::vector<MutableNode>& roots) {
  // Children are attached in the order they close, which for siblings is document order.
  MutableNode top = std::move(stack.back());
  stack.pop_back();
  if (stack.empty()) roots.push_back(std::move(top));
  else stack.back().children.push_back(std::move(top));
}

}  // namespace

json::Value build_tree_from_nodes(const std::vector<parse::ContentNode>& sections) {
  std::vector<MutableNode> stack, roots;
  for (const parse::ContentNode& s : sections) {
    json::Object o;
    o.push_back_sorted("line_num", s.line_num);
    o.push_back_sorted("text", s.text);
    o.push_back_sorted("title", s.title);
    while (!stack.empty() && stack.back().level >= s.level) attach_top(stack, roots);
    stack.push_back(MutableNode{{}, json::Value(std::move(o)), s.level});
  }
  while (!stack.empty()) attach_top(stack, roots);
  json::Array out;
  out.reserve(roots.size());
  for (MutableNode& r : roots) out.push_back(mutable_to_value(std::move(r)));
  return out;
}

// A non-object value yields an empty object. "nodes" is added only when there are children,
// converted recursively.
json::Value mutable_to_value(MutableNode node) {
  json::Object o;
  if (json::Object* src = node.value.if_object()) o = std::move(*src);
  if (!node.children.empty()) {
    json::Array kids;
    kids.reserve(node.children.size());
    for (MutableNode& c : node.children) kids.push_back(mutable_to_value(std::move(c)));
    o.insert_or_assign("nodes", std::move(kids));
  }
  return o;
}

json::Value prefix_node(std::string_view kind, uint32_t id, uint32_t line, std::string_view text) {
  json::Object o;
  o.push_back_sorted("kind", kind);
  o.push_back_sorted("line_num", line);
  o.push_back_sorted("node_id", id);
  o.push_back_sorted("text", text);
  return o;
}

// Numbers objects in pre-order and returns the next free id. Example: [A[B, C], D] starting at 2
// gives A=2, B=3, C=4, D=5 and returns 6.
uint32_t write_node_id(json::Value& value, uint32_t next) {
  if (json::Object* o = value.if_object()) {
    o->insert_or_assign("node_id", next);
    ++next;
    if (json::Value* kids = o->find("nodes"); kids && kids->is_array()) {
      for (json::Value& k : kids->as_array()) next = write_node_id(k, next);
    }
  } else if (json::Array* a = value.if_array()) {
    for (json::Value& e : *a) next = write_node_id(e, next);
  }
  return next;
}

json::Value finalize_skill_structure(json::Value tree, const std::optional<std::string>& frontmatter,
                                     std::optional<uint32_t> frontmatter_line,
                                     const std::optional<std::string>& preamble,
                                     std::optional<uint32_t> preamble_line, const PageIndexConfig& config) {
  // Starting at 2 leaves ids 0 and 1 for the frontmatter and preamble nodes added below.
  if (config.if_add_node_id) write_node_id(tree, 2);
  json::Array prefix;
  if (frontmatter) {
    std::string_view t = platform::text::trim(*frontmatter);
    // Only trimmed, non-empty text becomes a node, and a missing line number defaults to 1.
    if (!t.empty()) prefix.push_back(prefix_node("frontmatter", 0, frontmatter_line.value_or(1), t));
  }
  if (preamble) {
    std::string_view t = platform::text::trim(*preamble);
    if (!t.empty()) prefix.push_back(prefix_node("preamble", 1, preamble_line.value_or(1), t));
  }
  if (!prefix.empty()) {
    if (json::Array* a = tree.if_array()) {
      a->insert(a->begin(), std::make_move_iterator(prefix.begin()), std::make_move_iterator(prefix.end()));
    } else if (tree.is_object()) {
      prefix.push_back(std::move(tree));
      tree = std::move(prefix);
    }
  }
  // Texts are always kept here, whatever the caller's if_add_node_text.
  PageIndexConfig with_text = config;
  with_text.if_add_node_text = true;
  return format_structure_for_output(tree, with_text);
}

json::Value format_structure(const json::Value& value, std::span<const std::string_view> keys) {
  if (const json::Array* a = value.if_array()) {
    json::Array out;
    out.reserve(a->size());
    for (const json::Value& e : *a) out.push_back(format_structure(e, keys));
    return out;
  }
  if (const json::Object* o = value.if_object()) {
    json::Object out;
    for (std::string_view key : keys) {
      const json::Value* v = o->find(key);
      if (v == nullptr) continue;
      // "nodes" is kept only as a non-empty array, formatted recursively; other keys are copied as
      // they are.
      if (key == "nodes") {
        const json::Array* kids = v->if_array();
        if (kids != nullptr && !kids->empty()) out.insert_or_assign(std::string(key), format_structure(*v, keys));
      } else {
        out.insert_or_assign(std::string(key), *v);
      }
    }
    return out;
  }
  return value;
}

json::Value format_structure_for_output(const json::Value& structure, const PageIndexConfig& config) {
  if (config.if_add_node_text) return format_structure(structure, kKeysWithText);
  return format_structure(structure, kKeysWithoutText);
}

// Appends a copy of every node, each with its whole subtree, in pre-order.
void collect_nodes(const json::Value& value, std::vector<json::Value>& out) {
  std::vector<const json::Value*> nodes;
  visit_nodes(value, nodes);
  out.reserve(out.size() + nodes.size());
  for (const json::Value* n : nodes) out.push_back(*n);
}

std::vector<json::Value> structure_to_list(const json::Value& value) {
  std::vector<json::Value> out;
  collect_nodes(value, out);
  return out;
}

// Parents come before their children. Arrays are only passed through and scalars are ignored.
void visit_nodes(const json::Value& value, std::vector<const json::Value*>& out) {
  if (const json::Array* a = value.if_array()) {
    for (const json::Value& e : *a) visit_nodes(e, out);
  } else if (const json::Object* o = value.if_object()) {
    out.push_back(&value);
    if (const json::Value* kids = o->find("nodes"); kids && kids->is_array()) visit_nodes(*kids, out);
  }
}

json::Value remove_fields(const json::Value& value, std::span<const std::string_view> names) {
  if (const json::Array* a = value.if_array()) {
    json::Array out;
    out.reserve(a->size());
    for (const json::Value& e : *a) out.push_back(remove_fields(e, names));
    return out;
  }
  if (const json::Object* o = value.if_object()) {
    json::Object out;
    out.reserve(o->size());
    for (const auto& [key, v] : *o) {
      bool drop = false;
      // A key is dropped when it equals any of the names, at every depth, since values are rebuilt
      // recursively.
      for (std::string_view n : names) drop = drop || key == n;
      if (!drop) out.push_back_sorted(key, remove_fields(v, names));
    }
    return out;
  }
  return value;
}

}  // namespace tavik_indexer::pageindex::tree
