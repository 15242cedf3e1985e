// The skills registry: skill sources become entry folders that the skill chunk search reads.
//
// Each source's entry lives in `<catalog root>/entries/<content hash>`, holding the skill's
// page index and, when the pipeline chunks, its BM25 chunk variant in
// `chunks/bm25/<index params hash>`. Per source the registry reuses a valid entry ("hit"),
// builds and writes it ("miss"), or holds what it built in memory ("memory_fallback"); with
// lazy registration a path-only source whose entry is not on disk yet is returned as a stub,
// completed later by materialize_skill_entry when a search first needs its chunks.
//
// No state of its own and no build lock: every file is replaced whole by a rename, so
// concurrent registrations of one entry each write the same files. Thread-safe; the hot
// caches it fills lock themselves.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/value.h"
#include "platform/result.h"
#include "tavik_indexer/cache/cache_result.h"
#include "tavik_indexer/cache/memory_config.h"
#include "tavik_indexer/cache/skills_sources.h"
#include "tavik_indexer/pageindex/config.h"

namespace tavik_indexer::cache {

struct SkillEntryRef {
  std::string entry_dir;
  std::string doc_id;
  std::string content_sha256;                  // the entry folder's name
  std::string source_path;                     // display text of the path as given
  std::optional<std::string> bm25_chunk_dir;   // when the pipeline chunks
  std::optional<std::string> nodes_dir;        // when disk backed
  std::shared_ptr<const json::Value> document;  // merged, built or stub document; may be null
  bool disk_backed = false;
  bool lazy_pending = false;                   // a lazy stub, nothing built yet
  CacheStatus cache_status = CacheStatus::MemoryFallback;
};

// One ref per registered source, in order. Sources without content whose path is not a
// regular file are left out. A pipeline that is not a plain folder name, and with chunking an
// index_params_hash that is not one, fail the call before anything is read. The first
// failure ends the call (what earlier sources wrote stays).
platform::Result<std::vector<SkillEntryRef>> ensure_skills_registry_from_specs(
    const std::vector<SkillSourceSpec>& specs, std::string_view catalog_root, const pageindex::PageIndexConfig& config,
    std::string_view pipeline, std::string_view index_params_hash, CachePolicy policy);

// Whether `entry_dir` can be an entry folder of the registry for these values: its last
// component a 64-digit lower-case hex hash (equal to `cache_key` when that is given) and
// `index_params_hash` a plain folder name. Materialisation writes into no other folder.
bool is_registry_entry_folder(std::string_view entry_dir, std::string_view cache_key,
                              std::string_view index_params_hash);

// Completes a lazily registered entry: reuses what the caches or the entry folder hold, else
// builds the skill from its source file and writes the entry (or keeps it in memory when the
// disk cannot be used, when `force_memory`, or when the file no longer has the content hash
// the folder is named by; memory placement builds no chunk variant).
// Refuses an `entry_dir` that is_registry_entry_folder rejects.
platform::Result<SkillEntryRef> materialize_skill_entry(const std::string& source_path, const std::string& entry_dir,
                                                        std::string_view doc_id, std::string_view content_sha256,
                                                        const pageindex::PageIndexConfig& config,
                                                        std::string_view pipeline, std::string_view index_params_hash,
                                                        bool force_memory);

}  // namespace tavik_indexer::cache
