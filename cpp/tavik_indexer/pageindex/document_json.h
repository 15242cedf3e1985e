// The JSON documents of a skill entry folder: reading and writing them (pretty, two-space
// indent, one final newline, written atomically), the entry metadata, the page-index and
// chunk-index values, the merged document of an entry, the source-path update, and the
// node-id and chunk-id walks.
//
// No state and no locks; each call runs on its caller's thread. Errors are the operating
// system's, the JSON parser's or the texts quoted in each comment, unchanged.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/value.h"
#include "platform/result.h"
#include "tavik_indexer/pageindex/types.h"

namespace tavik_indexer::pageindex {

// What "metadata.json" records of a build.
struct EntryMetadata {
  std::string source_path;
  std::string pipeline;      // as the caller gives it
  json::Value index_params;  // null when unknown
};

// What a chunk variant's "chunk_index.json" records besides the structure.
struct ChunkVariantMetadata {
  std::string pipeline;  // as the caller gives it
  json::Value index_params;
};

// The fields of a stored document that readers of entry folders need.
struct SkillDocumentOnDisk {
  std::string id;
  std::string path;
  json::Value structure;
  std::optional<std::string> frontmatter;
};

namespace document_json {

using platform::Result;

Result<json::Value> read_document_json(const std::string& path);
Result<void> write_bytes_atomic(const std::string& path, std::string_view bytes);
// Pretty JSON text with one final newline.
Result<std::string> serialize_document_json(const json::Value& value);

// {"index_params"?, "pipeline"?, "source_path"?} into <entry>/metadata.json; the source path
// is left out when the home directory is unknown.
Result<void> write_entry_metadata(const std::string& entry_dir, const EntryMetadata& metadata);

// The document JSON with every chunk reference removed from its structure.
json::Value build_page_index_json_value(const SkillDocument& document);
// Drops "chunks" from every node reached through arrays and "nodes".
json::Value strip_chunks_from_structure(const json::Value& value);
json::Value build_chunk_index_json_value(const json::Value& structure, const ChunkVariantMetadata& metadata);
Result<void> write_chunk_index_structure(const std::string& entry_dir, std::string_view pipeline,
                                         std::string_view params_hash, const json::Value& structure,
                                         const ChunkVariantMetadata& metadata);

// The page index of the entry, its structure taken from the variant's chunk index when
// `variant_dir` holds one. A missing page index gives
// "page_index.json not readable at <entry>/nodes: <error>".
Result<json::Value> load_merged_document_from_entry(const std::string& entry_dir,
                                                    const std::optional<std::string>& variant_dir);
// Rewrites the page index's "path" and the metadata's source path; returns the merged
// document. `doc_id` is not used.
Result<json::Value> update_document_source_path(const std::string& entry_dir, std::string_view doc_id,
                                                const std::string& source_path);

std::optional<SkillDocumentOnDisk> parse_document_on_disk(const json::Value& value);

// Ids in document order (a node's own before its children's), neither sorted nor unique.
void walk_node_ids(const json::Value& value, std::vector<uint32_t>& out);
void walk_chunk_ids(const json::Value& value, std::vector<uint32_t>& out);
// The same ids sorted ascending without repeats: the node files (chunk files) a structure names.
std::vector<uint32_t> node_file_ids(const json::Value& value);
std::vector<uint32_t> chunk_file_ids(const json::Value& value);

}  // namespace document_json

}  // namespace tavik_indexer::pageindex
