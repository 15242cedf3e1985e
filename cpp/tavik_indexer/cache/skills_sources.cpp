/*
 * Turns skill source inputs (JSON items or bare paths) into specs, and holds the name checks and
 * hashing shared by the registry and lazy materialisation. It also builds the placeholder document
 * of a skill that has not been built yet. The functions keep no state; only
 * stub_document_from_source touches the disk, reading the file and handing its text to
 * stub_document_from_text, which takes the frontmatter from stub_frontmatter.
 */
#include "tavik_indexer/cache/skills_sources.h"

#include "platform/fs.h"
#include "platform/sha256.h"
#include "platform/text.h"
#include "platform/utf8.h"

namespace tavik_indexer::cache {

platform::Result<std::vector<SkillSourceSpec>> parse_skill_source_specs_json(const json::Array& items) {
  std::vector<SkillSourceSpec> specs;
  for (const json::Value& item : items) {
    if (const std::string* path = item.if_string()) {
      specs.push_back(SkillSourceSpec{*path, std::nullopt, std::nullopt});
      continue;
    }
    const json::Object* o = item.if_object();
    if (o == nullptr) continue;
    const json::Value* path = o->find("path");
    // One bad object fails the whole list, and specs gathered before it are dropped.
    if (path == nullptr || !path->is_string()) return platform::fail("skill source object missing path");
    SkillSourceSpec spec{path->as_string(), std::nullopt, std::nullopt};
    if (const json::Value* c = o->find("content"); c != nullptr && c->is_string()) spec.content = c->as_string();
    if (const json::Value* h = o->find("content_sha256"); h != nullptr && h->is_string()) {
      spec.content_sha256 = h->as_string();
    }
    specs.push_back(std::move(spec));
  }
  return specs;
}

std::vector<SkillSourceSpec> parse_skill_sources(const std::vector<std::string>& paths) {
  std::vector<SkillSourceSpec> specs;
  specs.reserve(paths.size());
  for (const std::string& p : paths) specs.push_back(SkillSourceSpec{p, std::nullopt, std::nullopt});
  return specs;
}

bool pipeline_chunks(std::string_view pipeline) {
  const std::string_view word = platform::text::trim(pipeline);
  // The length check keeps the loop's indexing in range: " BM25 " trims to "BM25" and then matches
  // letter by letter.
  if (word.size() != 4) return false;
  constexpr std::string_view kBm25 = "bm25";
  for (size_t i = 0; i < 4; ++i) {
    char c = word[i];
    // Only ASCII letters are lowered, so any other byte must equal the "bm25" byte exactly.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kBm25[i]) return false;
  }
  return true;
}

bool is_plain_folder_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

bool is_content_hash(std::string_view name) {
  if (name.size() != 64) return false;
  for (char c : name) {
    // Upper-case hex is rejected, so a caller's hash must match the case of computed ones.
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string content_hash(std::string_view bytes) { return platform::sha256::hex(bytes); }

std::optional<std::string_view> stub_frontmatter(std::string_view text) {
  if (!text.starts_with("---")) return std::nullopt;
  // "---\nname: x\n---" gives close = 11 and substr(3, 8) = "\nname: x", trimmed to "name: x";
  // "---\n---" gives an empty frontmatter, not none.
  const size_t close = text.find("\n---");
  if (close == std::string_view::npos) return std::nullopt;
  return platform::text::trim(text.substr(3, close - 3));
}

platform::Result<json::Value> stub_document_from_source(const std::string& source_path, std::string_view doc_id) {
  auto text = platform::fs::read_text_file(source_path);
  if (!text) return platform::fail(text.error());
  return stub_document_from_text(*text, source_path, doc_id);
}

json::Value stub_document_from_text(std::string_view text, std::string_view source_path, std::string_view doc_id) {
  const std::optional<std::string_view> frontmatter = stub_frontmatter(text);
  json::Object doc;
  doc.reserve(7);
  // Keys are pushed already in alphabetical order, which the seven reserved slots hold.
  doc.push_back_sorted("doc_name", doc_id);
  doc.push_back_sorted("frontmatter", frontmatter ? json::Value(*frontmatter) : json::Value());
  doc.push_back_sorted("id", doc_id);
  // A zero line count and an empty structure mark a stub with nothing built.
  doc.push_back_sorted("line_count", 0u);
  doc.push_back_sorted("path", platform::utf8::to_lossy(source_path));
  doc.push_back_sorted("structure", json::Array());
  doc.push_back_sorted("type", "md");
  return doc;
}

}  // namespace tavik_indexer::cache
