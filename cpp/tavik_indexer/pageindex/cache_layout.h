// The layout of a skill entry folder: the one place that forms the paths of its files.
//
//   metadata.json
//   nodes/page_index.json
//   nodes/n{node_id}.md
//   chunks/{pipeline}/{params_hash}/chunk_index.json
//   chunks/{pipeline}/{params_hash}/c{chunk_id}.md
//
// The pipeline folder is the pipeline name trimmed of White_Space with ASCII letters
// lowercased; params_hash is used as given. Relative paths always use "/". Pure and
// thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace tavik_indexer::pageindex::cache_layout {

inline constexpr std::string_view kPageIndexRel = "nodes/page_index.json";
inline constexpr std::string_view kMetadataName = "metadata.json";
inline constexpr std::string_view kChunkIndexName = "chunk_index.json";

std::string normalize_pipeline(std::string_view pipeline);

std::string node_md_rel(uint32_t node_id);
std::string chunk_md_rel(std::string_view pipeline, std::string_view params_hash, uint32_t chunk_id);
std::string chunk_index_rel(std::string_view pipeline, std::string_view params_hash);

std::string node_md_path(std::string_view entry_dir, uint32_t node_id);
std::string chunk_variant_dir(std::string_view entry_dir, std::string_view pipeline, std::string_view params_hash);

// Refuses a files-map key that holds a NUL byte, that would leave the folder it is written
// under (a root or a ".." component) or that names no file, before anything is written.
platform::Result<void> check_file_key(std::string_view key);

}  // namespace tavik_indexer::pageindex::cache_layout
