// One chunk variant of a skill entry folder on disk: building it from the entry's page index
// (loaded through skills_io, the hot skills caches told what was written) and
// checking that it is complete. It orchestrates over the page index and the cache, so it
// sits beside skills_io rather than in pageindex/, which stays below what uses it.
//
// Runs on the caller's thread and takes no lock of its own.
#pragma once

#include <string>

#include "platform/result.h"
#include "tavik_indexer/pageindex/config.h"
#include "tavik_indexer/pageindex/types.h"

namespace tavik_indexer::skills_variant {

// Loads the entry from disk, cuts the document's node texts into the variant and writes the
// variant's files (chunk files and chunk index) into the entry folder; stores what it wrote
// into the hot caches that hold the entry and returns the updated index.
platform::Result<pageindex::SkillsIndex> build_chunk_variant(const std::string& entry_dir, const std::string& doc_id,
                                                             const std::string& pipeline,
                                                             const std::string& params_hash,
                                                             const pageindex::PageIndexConfig& config);
// The cutting and writing of build_chunk_variant, from an index already at hand that holds the
// entry's document under `doc_id` and its node files (loaded, or built anew from the skill's
// source when the entry's files cannot be loaded). The files written are stored into the hot
// caches that hold the entry (skills_io::store_entry_write).
platform::Result<pageindex::SkillsIndex> write_chunk_variant(pageindex::SkillsIndex index, const std::string& entry_dir,
                                                             const std::string& doc_id, const std::string& pipeline,
                                                             const std::string& params_hash,
                                                             const pageindex::PageIndexConfig& config);
// True when the entry holds `doc_id` and the variant's chunk index (an object whose
// "structure" is an array) and every chunk file its structure names. Never fails.
bool chunk_variant_valid(const std::string& entry_dir, const std::string& pipeline, const std::string& params_hash,
                         const std::string& doc_id);

}  // namespace tavik_indexer::skills_variant
