/*
 * Turns a node tree's texts into numbered chunk files for one pipeline/params-hash variant and
 * links each node to its chunks. attach_chunks_to_structure checks the variant and builds one
 * chunker. It then takes the next free id from the references already in the tree and, for each
 * non-blank node in structure_to_list order, cuts its text with cut_node, stores the files in the
 * index and writes the refs back with insert_chunks_on_node. One `next` counter runs across all
 * nodes, so ids within a call never repeat. decompose_chunk_variant then serializes the updated
 * structure as the variant's chunk index.
 */
#include "tavik_indexer/pageindex/decompose.h"

#include <algorithm>
#include <string>
#include <vector>

#include "platform/text.h"
#include "tavik_indexer/bm25_cohesion/chunker.h"
#include "tavik_indexer/pageindex/cache_layout.h"
#include "tavik_indexer/pageindex/entry_format.h"
#include "tavik_indexer/pageindex/id_specs.h"
#include "tavik_indexer/pageindex/node_id.h"
#include "tavik_indexer/pageindex/tree.h"

namespace tavik_indexer::pageindex {

namespace chunk_id {

// Only arrays and objects are descended into; scalars are ignored, as are non-object entries
// inside "chunks".
void walk_structure(const json::Value& structure, const std::function<void(const json::Value&)>& visit) {
  if (const json::Array* a = structure.if_array()) {
    for (const json::Value& e : *a) walk_structure(e, visit);
  } else if (structure.is_object()) {
    if (const json::Value* chunks = structure.get("chunks"); chunks && chunks->is_array()) {
      for (const json::Value& c : chunks->as_array()) {
        if (c.is_object()) visit(c);
      }
    }
    if (const json::Value* kids = structure.get("nodes"); kids && kids->is_array()) walk_structure(*kids, visit);
  }
}

uint64_t next_chunk_id(const json::Value& structure) {
  bool any = false;
  uint64_t largest = 0;
  walk_structure(structure, [&](const json::Value& ref) {
    any = true;
    largest = std::max<uint64_t>(largest, chunk_id_from_value(ref.get("chunk_id")));
  });
  // Example: refs with ids 0, 4 and 2 give 5. No refs give 0, while a single ref with id 0 gives
  // 1, which is why `any` is tracked apart from `largest`.
  return any ? largest + 1 : 0;
}

}  // namespace chunk_id

namespace decompose {

namespace {

bool names_one_folder(std::string_view name) {
  // The explicit length 3 puts the NUL into the set; a plain literal would end at the NUL and
  // leave it out.
  return !name.empty() && name != "." && name != ".." && name.find_first_of(std::string_view("/\\\0", 3)) ==
                                                             std::string_view::npos;
}

}  // namespace

platform::Result<void> check_variant(std::string_view pipeline, std::string_view params_hash) {
  // The pipeline is checked after normalization because that is the folder name used, so "  "
  // fails as empty.
  if (!names_one_folder(cache_layout::normalize_pipeline(pipeline))) {
    return platform::fail("invalid pipeline '" + std::string(pipeline) + "': it must name one folder");
  }
  if (!names_one_folder(params_hash)) {
    return platform::fail("invalid params_hash '" + std::string(params_hash) + "': it must name one folder");
  }
  return {};
}

bm25_cohesion::Bm25CohesionConfig chunker_settings(const PageIndexConfig& config) {
  bm25_cohesion::Bm25CohesionConfig settings = config.bm25_cohesion;
  // Only chunk_size is overridden; the other cohesion settings pass through unchanged.
  if (!config.enable_bm25_chunking) settings.chunk_size = 0;
  return settings;
}

platform::Result<void> attach_chunks_to_structure(json::Value& structure, const PageIndexConfig& config,
                                                  SkillsIndex& index, std::string_view doc_id,
                                                  std::string_view pipeline, std::string_view params_hash) {
  if (auto ok = check_variant(pipeline, params_hash); !ok) return ok;
  // Built once and reused for every node; invalid settings fail here, before the structure or the
  // index is touched.
  auto chunker = bm25_cohesion::Bm25CohesionChunker::create(chunker_settings(config));
  if (!chunker) return platform::fail(chunker.error());
  // Held as uint64_t so a count past the last 32-bit id can be represented and caught in cut_node.
  uint64_t next = chunk_id::next_chunk_id(structure);
  for (const json::Value& node : tree::structure_to_list(structure)) {
    NodeText n = node_text(node);
    if (platform::text::is_blank(n.text)) continue;
    // `next` advances by each node's chunk count, so ids run contiguously in traversal order: with
    // next = 5, a node cut into 2 chunks takes 5 and 6 and the following node starts at 7.
    auto cut = cut_node(*chunker, n, doc_id, pipeline, params_hash, next);
    // Files and refs from earlier nodes are already in place at this point; the return does not
    // remove them.
    if (!cut) return platform::fail(cut.error());
    // insert_or_assign replaces an existing file under the same key.
    for (auto& [rel, text] : cut->files) index.files.insert_or_assign(std::move(rel), std::move(text));
    insert_chunks_on_node(structure, n.node_id, cut->refs);
  }
  // The variant is recorded only after every node has succeeded; DocumentFiles reads these fields
  // to find chunk files under this variant's folder.
  index.variant_pipeline = std::string(pipeline);
  index.variant_params_hash = std::string(params_hash);
  return {};
}

NodeText node_text(const json::Value& node) {
  const json::Value* text = node.get("text");
  // A missing or non-string "text" gives an empty view, which the caller skips as blank.
  return NodeText{node_id::of_node(node), entry_format::node_line_num(node),
                  text != nullptr && text->is_string() ? std::string_view(text->as_string()) : std::string_view()};
}

platform::Result<NodeChunks> cut_node(const bm25_cohesion::Bm25CohesionChunker& chunker, const NodeText& node,
                                      std::string_view doc_id, std::string_view pipeline,
                                      std::string_view params_hash, uint64_t& next) {
  // Every chunk file opens with a front header of one "key: value" line each; a line break in
  // the id would add lines of its own (a false token_count that the search reads).
  if (doc_id.find_first_of("\r\n") != std::string_view::npos) {
    return platform::fail("document id holds a line break");
  }
  std::vector<bm25_cohesion::CohesionChunk> chunks = chunker.chunk(node.text);
  // The emptiness test keeps size() - 1 from wrapping. Example: next = 4294967294 with 3 chunks
  // gives a last id of 4294967296, which fails, while 2 chunks end at 4294967295 and pass.
  if (!chunks.empty() && next + chunks.size() - 1 > UINT32_MAX) return platform::fail("chunk id space exhausted");
  NodeChunks out;
  out.files.reserve(chunks.size());
  for (const bm25_cohesion::CohesionChunk& chunk : chunks) {
    // The narrowing cast is lossless because of the range check above.
    uint32_t id = static_cast<uint32_t>(next++);
    json::Object ref;
    ref.push_back_sorted("chunk_id", id);
    out.refs.push_back(std::move(ref));
    // Files are added in the same order as refs, so the i-th ref and the i-th file describe the
    // same chunk.
    out.files.emplace_back(cache_layout::chunk_md_rel(pipeline, params_hash, id),
                           entry_format::chunk_file_text(doc_id, node.node_id, id, node.line_num, chunk.token_count,
                                                         chunk.text));
  }
  return out;
}

// Returns true at the first match so the search stops there. A node is tested before its children,
// and its existing "chunks" are replaced rather than appended to.
bool insert_chunks_on_node(json::Value& structure, uint32_t node_id, const json::Array& refs) {
  if (json::Array* a = structure.if_array()) {
    for (json::Value& e : *a) {
      if (insert_chunks_on_node(e, node_id, refs)) return true;
    }
    return false;
  }
  json::Object* o = structure.if_object();
  if (o == nullptr) return false;
  if (node_id::of_node(structure) == node_id) {
    o->insert_or_assign("chunks", refs);
    return true;
  }
  json::Value* kids = o->find("nodes");
  // Children are searched only when "nodes" is an array.
  return kids != nullptr && kids->is_array() && insert_chunks_on_node(*kids, node_id, refs);
}

void decompose_chunk_variant(SkillsIndex& index, const json::Value& structure, std::string_view pipeline,
                             std::string_view params_hash, const ChunkVariantMetadata& metadata) {
  // serialize_document_json, as written, always returns a value, so value_or only satisfies the
  // Result type.
  auto text = document_json::serialize_document_json(document_json::build_chunk_index_json_value(structure, metadata));
  index.files.insert_or_assign(cache_layout::chunk_index_rel(pipeline, params_hash), text.value_or(""));
}

}  // namespace decompose

}  // namespace tavik_indexer::pageindex
