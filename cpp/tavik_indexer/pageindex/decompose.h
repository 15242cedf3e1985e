// Chunk variants of a skill document: cutting node texts into BM25-cohesion chunks with
// running chunk ids, the chunk references in the node tree ({"chunk_id": n} under a node's
// "chunks"), one chunk file per chunk and the variant's chunk index, all kept in a
// SkillsIndex's files under "chunks/{pipeline}/{params_hash}/".
//
// Changes only the structure and index it is given; building a chunker rewrites the
// process-wide analyzer settings (see bm25_cohesion/chunker.h).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/json/value.h"
#include "platform/result.h"
#include "tavik_indexer/bm25_cohesion/chunker.h"
#include "tavik_indexer/pageindex/config.h"
#include "tavik_indexer/pageindex/document_json.h"
#include "tavik_indexer/pageindex/types.h"

namespace tavik_indexer::pageindex {

namespace chunk_id {
// Calls `visit` with every object in a "chunks" array of every node, reached through arrays
// and "nodes" members, in document order.
void walk_structure(const json::Value& structure, const std::function<void(const json::Value&)>& visit);
// The largest chunk id referenced plus one (a reference without a readable id counts as 0),
// or 0 when there is none; 2^32 when the largest id is taken.
uint64_t next_chunk_id(const json::Value& structure);
}  // namespace chunk_id

namespace decompose {

// Refuses a pipeline or params hash that could not name one folder of an entry: empty (the
// pipeline after trimming and lower-casing), ".", "..", or holding "/", "\" or NUL.
platform::Result<void> check_variant(std::string_view pipeline, std::string_view params_hash);

// Cuts every non-blank node text (pre-order) into chunks with ids from the structure's next
// free id on, adds the references to the structure and the chunk files to the index, and
// records the variant on the index. Chunker settings errors come back before anything
// changes; "chunk id space exhausted" when the ids would pass 4294967295.
platform::Result<void> attach_chunks_to_structure(json::Value& structure, const PageIndexConfig& config,
                                                  SkillsIndex& index, std::string_view doc_id,
                                                  std::string_view pipeline, std::string_view params_hash);
// Sets "chunks" on the first node (pre-order, through "nodes") whose id is `node_id`.
bool insert_chunks_on_node(json::Value& structure, uint32_t node_id, const json::Array& refs);
// Puts the variant's chunk index (the structure with its references) into the index's files.
void decompose_chunk_variant(SkillsIndex& index, const json::Value& structure, std::string_view pipeline,
                             std::string_view params_hash, const ChunkVariantMetadata& metadata);

// A node as a chunk variant reads it: its id and line as node files give them, and its
// "text" (empty when it is not a string). Views into the node, which must outlive it.
struct NodeText {
  uint32_t node_id = 0;
  uint64_t line_num = 0;
  std::string_view text;
};
NodeText node_text(const json::Value& node);

// One node's text cut into chunks with ids from `next` on (advanced past them): the
// references {"chunk_id": n} in chunk order and each chunk file as (relative path, text).
// The chunk building and the chunk repair share it, so both write the same files.
struct NodeChunks {
  json::Array refs;
  std::vector<std::pair<std::string, std::string>> files;
};
// "chunk id space exhausted" (nothing made) when an id would pass 4294967295: a wrapped id
// would overwrite a live chunk file. "document id holds a line break" (nothing made) for an
// id with CR or LF, which would add lines to every chunk file's front header; every path
// that makes chunk files (page-index build, variant build, repair) comes through here.
platform::Result<NodeChunks> cut_node(const bm25_cohesion::Bm25CohesionChunker& chunker, const NodeText& node,
                                      std::string_view doc_id, std::string_view pipeline,
                                      std::string_view params_hash, uint64_t& next);

// The chunker settings of a page-index build: chunk_size 0 when chunking is switched off.
bm25_cohesion::Bm25CohesionConfig chunker_settings(const PageIndexConfig& config);

}  // namespace decompose

}  // namespace tavik_indexer::pageindex
