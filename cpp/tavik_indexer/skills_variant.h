// One chunk variant of a skill entry folder on disk: building it from the entry's page index
// (loaded through skills_io, the hot skills-index cache refreshed after the write) and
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
// variant's files (chunk files and chunk index) into the entry folder; refreshes the hot
// cache and returns the updated index.
platform::Result<pageindex::SkillsIndex> build_chunk_variant(const std::string& entry_dir, const std::string& doc_id,
                                                             const std::string& pipeline,
                                                             const std::string& params_hash,
                                                             const pageindex::PageIndexConfig& config);
// True when the entry holds `doc_id` and the variant's chunk index and every chunk file its
// structure names. Never fails.
bool chunk_variant_valid(const std::string& entry_dir, const std::string& pipeline, const std::string& params_hash,
                         const std::string& doc_id);

}  // namespace tavik_indexer::skills_variant
