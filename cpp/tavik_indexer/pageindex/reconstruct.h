// Rebuilding a trimmed Markdown text of one skill document from a selection of line numbers,
// node ids or chunk ids: the matched nodes with every ancestor, frontmatter first, the
// preamble when the tree has no preamble node; a node matched through chunk ids contributes
// only its matched chunks. Also writes the result under "<catalog>/skills/retrieve" and
// gives it as one JSON object with the kept nodes' bodies.
//
// Reads the index it is given (node and chunk bodies come from its files, never from disk;
// only the frontmatter/preamble fallback reads the source file). No shared state: several
// threads may reconstruct from one unchanging index at once.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/json/value.h"
#include "platform/result.h"
#include "tavik_indexer/pageindex/document_files.h"
#include "tavik_indexer/pageindex/parse.h"
#include "tavik_indexer/pageindex/types.h"

namespace tavik_indexer::pageindex::reconstruct {

using platform::Result;
using IdSet = std::unordered_set<uint32_t>;
using ParentMap = std::unordered_map<uint32_t, uint32_t>;

struct ReconstructResult {
  std::string markdown;
  std::vector<uint32_t> matched_node_ids;   // matched directly, ascending
  std::vector<uint32_t> matched_chunk_ids;  // the requested chunk ids, ascending
  std::vector<uint32_t> node_ids;           // matched ids and their ancestors, ascending
  std::string output_rel_path;              // under "skills/retrieve"
};

// The frontmatter and preamble of a document's source file, from its stored path ("~" form
// below the home directory).
using SourcePrefixReader = std::function<parse::SkillPrefix(const std::string& stored_path)>;

// Reads them from the file; nothing when the file cannot be read.
std::optional<parse::SkillPrefix> read_source_prefix(const std::string& stored_path);

struct Selection {
  std::span<const std::string> line_num_specs;
  std::span<const std::string> node_id_specs;
  std::span<const std::string> chunk_id_specs;
  bool keep_all_headers = false;
  // Where the fallback for a document without a frontmatter or preamble of its own comes
  // from; none reads the source file (read_source_prefix, an unreadable file giving neither).
  const SourcePrefixReader* source_prefix = nullptr;
};

// "Document <id> not found", a spec error unchanged, or
// "content query requires at least one --line_num or --node_id".
Result<ReconstructResult> reconstruct_skill_markdown(const SkillsIndex& index, std::string_view doc_id,
                                                     const Selection& selection);
// Writes the markdown to <catalog>/skills/retrieve/<output_rel_path> and returns that path; a
// path that would leave "skills/retrieve", or a folder or path holding a NUL byte ("path
// contains a NUL byte"), is refused and nothing is written.
Result<std::string> write_reconstructed_skill(const std::string& catalog_dir, const SkillsIndex& index,
                                              std::string_view doc_id, const Selection& selection);
// {"doc_id", "matched_chunk_ids", "matched_node_ids", "node_ids", "nodes", "restored_markdown",
// "restored_path"}, or {"error": text}.
json::Value get_content_retrieve_result(const SkillsIndex& index, std::string_view doc_id,
                                        const Selection& selection);

Result<IdSet> collect_matched_node_ids(const SkillDocument& document, std::span<const std::string> line_num_specs,
                                       std::span<const std::string> node_id_specs);
void walk_parent_map(const json::Value& value, std::optional<uint32_t> parent, ParentMap& map);
// The ids with every ancestor (never the preamble id 1); a climb stops at a parent already
// visited, so repeated ids cannot loop.
IdSet expand_with_ancestors(const IdSet& ids, const ParentMap& parents);
json::Value prune_structure(const json::Value& value, const IdSet& kept);
std::vector<uint32_t> ordered_chunk_ids_for_node(const json::Value& node);

std::string resolve_node_body(const DocumentFiles& files, const json::Value& node);
std::string resolve_chunk_body(const DocumentFiles& files, uint32_t chunk_id);
std::string resolve_node_body_chunk_aware(const DocumentFiles& files, const json::Value& node,
                                          const std::optional<IdSet>& chunk_filter);

}  // namespace tavik_indexer::pageindex::reconstruct
