/*
 * Converts skill documents and indexes to and from JSON, builds the flat skills dict, and derives
 * document ids from relative paths. SkillDocument::to_json and from_json mirror each other, and
 * from_json needs only a string "id". SkillsIndex::key_prefix decides whether a document's files
 * sit under "{id}/" or at the top of `files`. to_skills_dict uses that decision to assign each
 * node or chunk Markdown file to its document. build_skill_document stores a page-index result's
 * structure already projected by the tree's output formatting.
 */
#include "tavik_indexer/pageindex/types.h"

#include <algorithm>
#include <vector>

#include "tavik_indexer/pageindex/node_id.h"
#include "platform/path.h"
#include "tavik_indexer/pageindex/tree.h"

namespace tavik_indexer::pageindex {

namespace {

// Null when the key is absent or the value is not a string, so callers treat a wrong type the same
// as a missing member.
const std::string* string_member(const json::Value& v, std::string_view key) {
  const json::Value* m = v.get(key);
  return m ? m->if_string() : nullptr;
}

// Only ASCII A-Z are folded, so "MD" equals "md", but other bytes must match exactly; differing
// lengths fail at once.
bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// A Markdown file under `folder` whose name starts with `initial`.
bool is_md_file(std::string_view key, std::string_view folder, char initial) {
  // The folder test is a plain prefix test and the initial is case-sensitive. For example,
  // "nodes/n3.MD" passes for ("nodes/", 'n'), while "nodes/c3.md" fails on its initial.
  if (!key.starts_with(folder)) return false;
  auto name = platform::path::file_name(key);
  if (!name || !name->starts_with(initial)) return false;
  auto ext = platform::path::extension(key);
  return ext && ascii_iequals(*ext, "md");
}

}  // namespace

json::Value SkillDocument::to_json() const {
  json::Object o;
  o.insert_or_assign("doc_name", doc_name);
  // Optional members are written only when present, so from_json gives back the same empty or
  // filled optionals.
  if (frontmatter) o.insert_or_assign("frontmatter", *frontmatter);
  o.insert_or_assign("id", id);
  o.insert_or_assign("line_count", line_count);
  o.insert_or_assign("path", path);
  if (preamble) o.insert_or_assign("preamble", *preamble);
  o.insert_or_assign("structure", structure);
  o.insert_or_assign("type", type);
  return o;
}

std::optional<SkillDocument> SkillDocument::from_json(const json::Value& value) {
  const std::string* id = string_member(value, "id");
  if (id == nullptr) return std::nullopt;
  SkillDocument d;
  d.id = *id;
  if (const std::string* s = string_member(value, "type")) d.type = *s;
  if (const std::string* s = string_member(value, "path")) d.path = *s;
  if (const std::string* s = string_member(value, "doc_name")) d.doc_name = *s;
  // line_count is filled by u32_of only when the member exists; otherwise it stays 0.
  if (const json::Value* lc = value.get("line_count")) node_id::u32_of(*lc, d.line_count);
  const json::Value* structure = value.get("structure");
  // A missing structure becomes an empty array, so later walks find no nodes instead of a null.
  d.structure = structure ? *structure : json::Value(json::Array());
  if (const std::string* s = string_member(value, "frontmatter")) d.frontmatter = *s;
  if (const std::string* s = string_member(value, "preamble")) d.preamble = *s;
  return d;
}

json::Value SkillsIndex::documents_as_json() const {
  std::vector<json::Member> members;
  members.reserve(documents.size());
  // The unordered map yields members in no fixed order, which is why the object is built with
  // from_unsorted.
  for (const auto& [key, doc] : documents) members.emplace_back(key, doc.to_json());
  return json::Object::from_unsorted(std::move(members));
}

json::Value SkillsIndex::to_skills_index_json() const {
  json::Object o;
  o.push_back_sorted("documents", documents_as_json());
  return o;
}

// The exact page_index.json key is tried first; otherwise any key under "{doc_id}/nodes/" is
// enough. For example, files holding "git__commit/nodes/n2.md" give "git__commit/" for id
// "git__commit".
std::string SkillsIndex::key_prefix(std::string_view doc_id) const {
  std::string prefix = std::string(doc_id) + "/";
  std::string nodes = prefix + "nodes/";
  if (files.contains(nodes + "page_index.json")) return prefix;
  for (const auto& [key, text] : files) {
    if (key.starts_with(nodes)) return prefix;
  }
  return "";
}

json::Value SkillsIndex::to_skills_dict() const {
  std::vector<const std::string*> keys;
  keys.reserve(files.size());
  for (const auto& [key, text] : files) keys.push_back(&key);
  // Key pointers are sorted so that items come out in key order even though `files` is unordered.
  std::sort(keys.begin(), keys.end(), [](const std::string* a, const std::string* b) { return *a < *b; });

  // Documents whose files carry their id as a prefix; the rest share the unprefixed keys,
  // which belong to the index's one document (or, failing that, to the first listed).
  std::vector<std::pair<std::string, const std::string*>> prefixed;
  for (const auto& [id, doc] : documents) {
    std::string prefix = key_prefix(id);
    if (!prefix.empty()) prefixed.emplace_back(std::move(prefix), &id);
  }
  // Unprefixed keys go to the first document found without a prefix. If every document has a
  // prefix, they go to the map's first entry in iteration order; with no documents, the owner is
  // null.
  const std::string* unprefixed_doc = documents.empty() ? nullptr : &documents.begin()->first;
  for (const auto& [id, doc] : documents) {
    if (key_prefix(id).empty()) {
      unprefixed_doc = &id;
      break;
    }
  }

  json::Array items;
  for (const std::string* key : keys) {
    std::string_view rest = *key;
    const std::string* doc_id = unprefixed_doc;
    size_t best = 0;
    // The longest matching prefix wins. For example, "git__commit/nodes/n2.md" matched by
    // "git__commit/" sets best to 12 and leaves "nodes/n2.md". A key no prefix matches keeps best
    // 0 and the unprefixed owner.
    for (const auto& [prefix, id] : prefixed) {
      if (prefix.size() > best && key->starts_with(prefix)) {
        best = prefix.size();
        doc_id = id;
      }
    }
    rest.remove_prefix(best);
    // The file tests run on the key with its document prefix removed; files that are neither nodes
    // nor chunks give no item.
    bool node = is_md_file(rest, "nodes/", 'n');
    bool chunk = !node && is_md_file(rest, "chunks/", 'c');
    if (!node && !chunk) continue;
    json::Object item;
    item.insert_or_assign("content", files.at(*key));
    // Only chunk items name a document, and only when an owner was found.
    if (chunk && doc_id) item.insert_or_assign("doc_id", *doc_id);
    item.insert_or_assign("end_line", 1);
    item.insert_or_assign("file_path", *key);
    // The id is the file stem, e.g. "nodes/n3.md" gives "n3", or "" when there is no stem.
    item.insert_or_assign("id", std::string(platform::path::file_stem(*key).value_or("")));
    item.insert_or_assign("language", "markdown");
    item.insert_or_assign("score", 1.0);
    item.insert_or_assign("start_line", 1);
    items.push_back(std::move(item));
  }
  json::Object out;
  out.push_back_sorted("md", std::move(items));
  return out;
}

namespace types {

SkillDocument build_skill_document(std::string id, std::string path, const index::MdIndexResult& result,
                                   const PageIndexConfig& config, std::optional<std::string> frontmatter,
                                   std::optional<std::string> preamble) {
  SkillDocument d;
  d.id = std::move(id);
  d.type = "md";
  d.path = std::move(path);
  d.doc_name = result.doc_name;
  d.line_count = result.line_count;
  // The structure is stored already in output form, so to_json writes it unchanged.
  d.structure = tree::format_structure_for_output(result.structure, config);
  d.frontmatter = std::move(frontmatter);
  d.preamble = std::move(preamble);
  return d;
}

// Traced example: "Docs\Intro.MD" becomes "Docs/Intro.MD". The ".md" suffix test is
// case-sensitive, so the suffix stays, and the result is "docs__intro.md".
std::string doc_id_from_rel_path(std::string_view rel_path) {
  std::string s(rel_path);
  std::replace(s.begin(), s.end(), '\\', '/');
  if (s.ends_with(".md")) s.resize(s.size() - 3);
  std::string out;
  out.reserve(s.size() + 8);
  for (char c : s) {
    if (c == '/') out += "__";
    else if (c >= 'A' && c <= 'Z') out += static_cast<char>(c - 'A' + 'a');
    else out += c;
  }
  return out;
}

}  // namespace types

}  // namespace tavik_indexer::pageindex
