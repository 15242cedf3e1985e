// The skill sources a registration takes, and the rules the skills registry shares with the
// materialisation of lazy entries: which pipelines chunk, which names may become entry and
// variant folders, and the stub document of a skill registered before it is built.
//
// Stateless and thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/value.h"
#include "platform/result.h"

namespace tavik_indexer::cache {

namespace json = platform::json;

struct SkillSourceSpec {
  std::string path;                           // as given; relative to the working directory
  std::optional<std::string> content;         // the skill's Markdown; the file is not read
  std::optional<std::string> content_sha256;  // the caller's hash, used as given when not empty
};

// Strings are paths; objects need a string "path" ("content" and "content_sha256" count when
// they are strings); other items are skipped. An object without a string "path" fails with
// "skill source object missing path".
platform::Result<std::vector<SkillSourceSpec>> parse_skill_source_specs_json(const json::Array& items);

// One spec per path, with no content and no hash.
std::vector<SkillSourceSpec> parse_skill_sources(const std::vector<std::string>& paths);

// Whether the pipeline builds a BM25 chunk variant: "bm25" after trimming white space,
// ASCII case ignored.
bool pipeline_chunks(std::string_view pipeline);

// A name that can be one folder below another and no more: not empty, no "/", not "." or
// "..". Caller-given hashes must be such names, so entries stay inside their root.
bool is_plain_folder_name(std::string_view name);

// 64 lower-case hexadecimal digits, as every computed content hash is.
bool is_content_hash(std::string_view name);

// SHA-256 of the bytes as 64 lower-case hexadecimal digits.
std::string content_hash(std::string_view bytes);

// The placeholder document of a skill registered lazily: {"doc_name", "frontmatter",
// "id", "line_count": 0, "path", "structure": [], "type": "md"}, with the frontmatter read
// from the source file (null when it has none). Fails with the read error's text when the
// file cannot be read as UTF-8.
platform::Result<json::Value> stub_document_from_source(const std::string& source_path, std::string_view doc_id);

// The same document from the source's text.
json::Value stub_document_from_text(std::string_view text, std::string_view source_path, std::string_view doc_id);

// The frontmatter of a skill text: what lies between a leading "---" and the first "\n---",
// white space trimmed; none when the text does not begin with "---" or is never closed.
std::optional<std::string_view> stub_frontmatter(std::string_view text);

}  // namespace tavik_indexer::cache
