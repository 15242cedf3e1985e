// SkillDocument (the index record of one Markdown skill file) and SkillsIndex (a set of
// documents plus the text of every entry-folder file that belongs to them), with their JSON
// forms, the flat skills dict and the document id of a file found in a folder walk.
//
// Plain values without shared state: copying an index copies everything, so the caches can
// keep and hand out copies that share nothing. Not synchronised; share for reading only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/json/value.h"
#include "tavik_indexer/pageindex/config.h"
#include "tavik_indexer/pageindex/index.h"

namespace tavik_indexer::pageindex {

struct SkillDocument {
  std::string id;
  std::string type = "md";
  std::string path;      // source path, "~" form below the home directory
  std::string doc_name;  // stem of the source file name
  uint32_t line_count = 0;
  json::Value structure;  // node tree as stored (with "text" only when configured)
  std::optional<std::string> frontmatter;  // with its two "---" lines
  std::optional<std::string> preamble;

  json::Value to_json() const;
  // None unless the value is an object with a string "id"; other members are read leniently.
  static std::optional<SkillDocument> from_json(const json::Value& value);

  bool operator==(const SkillDocument&) const = default;
};

// Document id -> document.
using DocumentMap = std::unordered_map<std::string, SkillDocument>;

struct SkillsIndex {
  // The chunk variant the index carries, when chunks were attached or a variant folder was
  // loaded; chunk-file paths are formed from these two.
  std::optional<std::string> variant_pipeline;
  std::optional<std::string> variant_params_hash;
  DocumentMap documents;
  // Entry-folder relative path ("nodes/n3.md") -> file text.
  std::unordered_map<std::string, std::string> files;

  // Where a document's files sit in `files`: "{doc_id}/" when the map holds keys under
  // "{doc_id}/nodes/" (an index of several documents), else "" (one document, the entry
  // folder's own keys). Every reader of a document's files goes through this.
  std::string key_prefix(std::string_view doc_id) const;

  // {doc id: document JSON}.
  json::Value documents_as_json() const;
  // {"documents": documents_as_json()}.
  json::Value to_skills_index_json() const;
  // {"md": [item, ...]}: one item per node and chunk Markdown file, in key order; a chunk
  // item names the document its file belongs to.
  json::Value to_skills_dict() const;
  SkillsIndex clone() const { return *this; }

  bool operator==(const SkillsIndex&) const = default;
};

namespace types {

SkillDocument build_skill_document(std::string id, std::string path, const index::MdIndexResult& result,
                                   const PageIndexConfig& config, std::optional<std::string> frontmatter,
                                   std::optional<std::string> preamble);

// "Git/Commit.md" -> "git__commit": one trailing ".md" removed, "/" (or "\") -> "__", ASCII
// letters lowercased.
std::string doc_id_from_rel_path(std::string_view rel_path);

}  // namespace types

}  // namespace tavik_indexer::pageindex
