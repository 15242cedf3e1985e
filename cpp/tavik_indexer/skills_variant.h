// One chunk variant of a skill entry folder on disk: building it from the entry's page index
// (loaded through skills_io, the hot skills caches told what was written) and
// checking that it is complete. It orchestrates over the page index and the cache, so it
// sits beside skills_io rather than in pageindex/, which stays below what uses it.
//
// Runs on the caller's thread and takes no lock of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/json/value.h"
#include "platform/result.h"
#include "tavik_indexer/pageindex/config.h"
#include "tavik_indexer/pageindex/types.h"

namespace tavik_indexer::skills_variant {

// Loads the entry from disk, cuts the document's node texts into the variant and writes the
// variant's files (chunk files and chunk index) into the entry folder; stores what it wrote
// into the hot caches that hold the entry and returns the updated index. A node file that is
// missing, empty or not UTF-8 fails the call, naming the file, before anything is written
// (skills_repair::load_entry_to_cut); nothing is rebuilt from a source.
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
// The test of chunk_variant_valid but for the chunk files, which are not looked at: the chunk
// ids its structure names, sorted and unique, or none when the variant fails the test already.
std::optional<std::vector<uint32_t>> chunk_variant_ids(const std::string& entry_dir, const std::string& pipeline,
                                                       const std::string& params_hash, const std::string& doc_id);
// The same with the entry's page index as the caller has just read it (the value of its
// "nodes/page_index.json"), which is then not read again.
std::optional<std::vector<uint32_t>> chunk_variant_ids(const platform::json::Value& page, const std::string& entry_dir,
                                                       const std::string& pipeline, const std::string& params_hash,
                                                       const std::string& doc_id);

}  // namespace tavik_indexer::skills_variant
