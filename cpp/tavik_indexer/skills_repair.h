// Chunk repair: brings one chunk variant of a skill entry folder back into a usable state
// without rebuilding it. Nodes whose chunk files all exist are kept; every other node with
// text is cut anew under fresh chunk ids, its chunk files written, and the chunk index
// rewritten. An intact variant is left byte for byte as it was. It loads the entry and
// tells the hot caches what it wrote through skills_io, so it sits beside it, above pageindex/.
//
// Runs on the caller's thread and holds no lock. Two repairs of one variant at the same time
// may pick the same new ids; nothing here keeps them apart.
#pragma once

#include <optional>
#include <string>

#include "platform/json/value.h"
#include "platform/result.h"
#include "tavik_indexer/pageindex/config.h"
#include "tavik_indexer/pageindex/types.h"

namespace tavik_indexer::skills_repair {

// Sets each node's "text" from its node file in the index (front header removed) when that
// body is not empty.
void populate_node_text(platform::json::Value& structure, const pageindex::SkillsIndex& index);

// The entry's index from disk, as skills_io::load_skills_index_from_entry_impl loads it, for a
// cut of its node texts: every node file that the document's structure names (the page
// index's, when the load fails) must be there, not empty and UTF-8, or the call fails naming
// the first that is not: "node file '<path>' of skill '<doc_id>' is missing" ("is empty", "is
// not valid UTF-8"). A cut from what is left would lose those nodes' texts without a word.
// Other load failures are returned as they are.
platform::Result<pageindex::SkillsIndex> load_entry_to_cut(const std::string& entry_dir, const std::string& doc_id,
                                                           const std::optional<std::string>& variant_dir);

// Loads the entry from disk (not from the hot cache; load_entry_to_cut, so a damaged node file
// fails it), repairs the variant, and stores what it
// wrote into the hot caches that hold the entry (skills_io::store_entry_write). "skill document not found: <doc_id>" for an unknown document.
platform::Result<void> repair_skill_variant_chunks(const std::string& entry_dir, const std::string& doc_id,
                                                   const std::string& pipeline, const std::string& params_hash,
                                                   const pageindex::PageIndexConfig& config);

}  // namespace tavik_indexer::skills_repair
