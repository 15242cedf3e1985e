// Page-index building: Markdown skill files (from folders, one file, or a text in memory)
// become a SkillsIndex with one document each and the files of its entry folder (the page
// index, one node file per node and, when the build chunks, one chunk variant); writing one
// built document into its entry folder; and checking whether an entry folder holds a
// complete page index. (Chunk variants of an entry folder on disk: skills_variant.h.)
//
// An index of one document keys its files as the entry folder does ("nodes/n2.md"); an index
// of several keys each document's files under "{doc_id}/" (see SkillsIndex::key_prefix), so
// no document's files replace another's.
//
// Builds run on the caller's thread, keep no state and take no lock; on the first error the
// partly built index is dropped and only the error text is returned.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "tavik_indexer/pageindex/config.h"
#include "tavik_indexer/pageindex/document_json.h"
#include "tavik_indexer/pageindex/types.h"

namespace tavik_indexer::pageindex::build {

using platform::Result;

// The chunk variant a build cuts node texts into.
struct ChunkVariant {
  std::string pipeline = "bm25";
  std::string params_hash = "default";
};

// Every ".md" file below each folder (a leading "~" expanded), ids from the path relative to
// the folder; folders are walked in name order and the first document of an id wins. Links
// are followed, except one leading back to a folder the walk is inside.
// A folder that does not exist: "skills directory not found: <expanded path>".
// With `with_chunks`, every document also gets the default chunk variant.
Result<SkillsIndex> build_skills_index_with_options(const std::vector<std::string>& skill_dirs,
                                                    const PageIndexConfig& config, bool with_chunks);

// Indexes one text under `doc_id` into `index` (with `chunks`, also that chunk variant); an
// id already present changes nothing.
Result<void> index_skill_md_content(std::string_view source_path, const std::string& doc_id,
                                    std::string_view markdown, const PageIndexConfig& config, SkillsIndex& index,
                                    const std::optional<ChunkVariant>& chunks = std::nullopt);

Result<SkillsIndex> build_page_index_for_file(const std::string& source_path, const PageIndexConfig& config);
Result<SkillsIndex> build_page_index_for_content(std::string_view source_path, std::string_view markdown,
                                                 const PageIndexConfig& config);

// One file with the chunk variant (pipeline, params_hash).
Result<SkillsIndex> build_skills_index_for_file(const std::string& source_path, const PageIndexConfig& config,
                                                const ChunkVariant& variant);

// The file stem ("skill" when there is none), fully lower-cased: "/x/Über.md" -> "über".
std::string doc_id_from_source_path(std::string_view source_path);

// Writes the document's page index, the metadata (when given) and every node file of the
// index into `entry_dir`, then removes the temporaries that killed writes of these files left
// there (platform::fs::remove_stale_temps). A missing document: "skill document not found:
// <doc_id>".
Result<void> write_page_index_entry(const SkillsIndex& index, const std::string& entry_dir,
                                    const std::string& doc_id, const std::optional<EntryMetadata>& metadata);

// True when the folder (named `content_hash`, unless that is empty) holds a page index with a
// structure and a node file for every node id in it. Never fails.
bool page_index_valid(const std::string& entry_dir, std::string_view content_hash);
// The same test, giving the id of the document that the valid page index holds (its "id"; the
// empty text when that is not text), or none when the folder is not valid. An entry is keyed
// by content alone, so another source of the same text may have written it under its own id.
std::optional<std::string> valid_page_index_doc_id(const std::string& entry_dir, std::string_view content_hash);

// What the page index of a folder names: its document's id (as valid_page_index_doc_id gives
// it) and its node ids, sorted and unique; and the page index as read.
struct PageIndexIds {
  std::string doc_id;
  std::vector<uint32_t> node_ids;
  json::Value page;
};
// The test of valid_page_index_doc_id without its look at the node files: none when the folder
// fails it otherwise; the folder is valid when a node file exists for each id given. Never fails.
std::optional<PageIndexIds> page_index_ids(const std::string& entry_dir, std::string_view content_hash);


}  // namespace tavik_indexer::pageindex::build
