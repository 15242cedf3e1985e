/*
 * Reads and writes a skill entry's JSON files on disk: the page index under nodes/, each variant's
 * chunk index, and metadata.json. Each write is serialized by serialize_document_json as pretty
 * JSON with a trailing newline and written through an atomic file write. The page index keeps the
 * structure without "chunks", while a variant's chunk index keeps it with them.
 * load_merged_document_from_entry swaps the variant's whole structure into the page index on read.
 * The walk functions collect node and chunk ids from a structure so callers know which n{id}.md
 * and c{id}.md files it refers to.
 */
#include "tavik_indexer/pageindex/document_json.h"

#include <algorithm>

#include "platform/fs.h"
#include "platform/json/parse.h"
#include "platform/json/write.h"
#include "platform/path.h"
#include "tavik_indexer/pageindex/cache_layout.h"
#include "tavik_indexer/pageindex/node_id.h"
#include "tavik_indexer/paths.h"

namespace tavik_indexer::pageindex::document_json {

namespace fs = platform::fs;
namespace path = platform::path;

Result<json::Value> read_document_json(const std::string& file) {
  auto text = fs::read_text_file(file);
  if (!text) return platform::fail(text.error());
  // A parse error is returned as json::parse reports it, without the file name.
  return json::parse(*text);
}

Result<void> write_bytes_atomic(const std::string& file, std::string_view bytes) {
  return fs::write_file_atomic(file, bytes);
}

Result<std::string> serialize_document_json(const json::Value& value) {
  std::string out;
  out.reserve(128);
  json::append_pretty(value, out);
  // The trailing newline makes every written file end with a line break.
  out += '\n';
  return out;
}

Result<void> write_entry_metadata(const std::string& entry_dir, const EntryMetadata& metadata) {
  json::Object o;
  // A null index_params and an empty pipeline are left out rather than written as null or "".
  if (!metadata.index_params.is_null()) o.insert_or_assign("index_params", metadata.index_params);
  if (!metadata.pipeline.empty()) o.insert_or_assign("pipeline", metadata.pipeline);
  // When shorten_home_path fails, source_path is omitted and the write still goes ahead.
  if (auto shortened = paths::shorten_home_path(metadata.source_path)) o.insert_or_assign("source_path", *shortened);
  auto text = serialize_document_json(o);
  if (!text) return platform::fail(text.error());
  return write_bytes_atomic(path::join(entry_dir, cache_layout::kMetadataName), *text);
}

json::Value strip_chunks_from_structure(const json::Value& value) {
  if (const json::Array* a = value.if_array()) {
    json::Array out;
    out.reserve(a->size());
    for (const json::Value& e : *a) out.push_back(strip_chunks_from_structure(e));
    return out;
  }
  if (const json::Object* o = value.if_object()) {
    json::Object out;
    out.reserve(o->size());
    for (const auto& [key, v] : *o) {
      // "chunks" is dropped at every level, because each nested "nodes" array is stripped by
      // recursion.
      if (key == "chunks") continue;
      if (key == "nodes") {
        // A "nodes" member that is not an array is dropped rather than copied.
        if (v.is_array()) out.push_back_sorted(key, strip_chunks_from_structure(v));
        continue;
      }
      out.push_back_sorted(key, v);
    }
    return out;
  }
  // Scalars are returned as they are.
  return value;
}

json::Value build_page_index_json_value(const SkillDocument& document) {
  json::Value doc = document.to_json();
  if (json::Object* o = doc.if_object()) {
    // Only the root "structure" member is stripped; other members stay. A document whose JSON is
    // not an object comes back unchanged.
    if (json::Value* s = o->find("structure")) *s = strip_chunks_from_structure(*s);
  }
  return doc;
}

json::Value build_chunk_index_json_value(const json::Value& structure, const ChunkVariantMetadata& metadata) {
  json::Object o;
  o.push_back_sorted("index_params", metadata.index_params);
  o.push_back_sorted("pipeline", metadata.pipeline);
  o.push_back_sorted("structure", structure);
  return o;
}

Result<void> write_chunk_index_structure(const std::string& entry_dir, std::string_view pipeline,
                                         std::string_view params_hash, const json::Value& structure,
                                         const ChunkVariantMetadata& metadata) {
  // chunk_variant_dir normalizes the pipeline; neither the pipeline nor params_hash is checked as
  // one folder here.
  std::string target =
      path::join(cache_layout::chunk_variant_dir(entry_dir, pipeline, params_hash), cache_layout::kChunkIndexName);
  auto text = serialize_document_json(build_chunk_index_json_value(structure, metadata));
  if (!text) return platform::fail(text.error());
  return write_bytes_atomic(target, *text);
}

Result<json::Value> load_merged_document_from_entry(const std::string& entry_dir,
                                                    const std::optional<std::string>& variant_dir) {
  std::string nodes_dir = path::join(entry_dir, "nodes");
  auto page = read_document_json(path::join(nodes_dir, "page_index.json"));
  if (!page) return platform::fail("page_index.json not readable at " + nodes_dir + ": " + page.error());
  // Without a variant folder, the page index is returned as stored, with its chunk-free structure.
  if (!variant_dir) return page;
  std::string chunk_index = path::join(*variant_dir, cache_layout::kChunkIndexName);
  // A missing chunk index is not an error: the result falls back to the chunk-free page index.
  if (!fs::is_file(chunk_index)) return page;
  auto variant = read_document_json(chunk_index);
  if (!variant) return platform::fail(variant.error());
  const json::Value* structure = variant->get("structure");
  // A chunk index without "structure" likewise leaves the page structure in place. When present,
  // it replaces the whole structure rather than merging node by node.
  if (structure == nullptr) return page;
  json::Object* o = page->if_object();
  // The root is checked only after the variant has been read, so a non-object page index passes
  // when no variant applies.
  if (o == nullptr) return platform::fail("page_index.json root is not an object");
  o->insert_or_assign("structure", *structure);
  return page;
}

// The unnamed string_view parameter is not used.
Result<json::Value> update_document_source_path(const std::string& entry_dir, std::string_view,
                                                const std::string& source_path) {
  auto shortened = paths::shorten_home_path(source_path);
  // A path that cannot be shortened stops the update before anything is written.
  if (!shortened) return platform::fail(shortened.error());
  std::string page_path = path::join(entry_dir, cache_layout::kPageIndexRel);
  auto page = read_document_json(page_path);
  if (!page) return platform::fail("page_index.json not readable: " + page.error());
  json::Object* o = page->if_object();
  if (o == nullptr) return platform::fail("page_index.json is not an object");
  o->insert_or_assign("path", *shortened);
  auto text = serialize_document_json(*page);
  if (!text) return platform::fail(text.error());
  // page_index.json is rewritten first, so if the metadata write below fails, the page index
  // already carries the new path.
  if (auto w = write_bytes_atomic(page_path, *text); !w) return platform::fail(w.error());

  // Starts with only the new source path; pipeline and index_params are copied over from the old
  // metadata below.
  EntryMetadata metadata{source_path, "", json::Value()};
  auto old = read_document_json(path::join(entry_dir, cache_layout::kMetadataName));
  // Unreadable or non-object old metadata drops the pipeline and index_params from the rewritten
  // file.
  if (old && old->is_object()) {
    if (const json::Value* p = old->get("pipeline"); p && p->is_string()) metadata.pipeline = p->as_string();
    if (const json::Value* ip = old->get("index_params")) metadata.index_params = *ip;
  }
  if (auto w = write_entry_metadata(entry_dir, metadata); !w) return platform::fail(w.error());
  // Reloaded with no variant, so the returned document has no chunk references.
  return load_merged_document_from_entry(entry_dir, std::nullopt);
}

std::optional<SkillDocumentOnDisk> parse_document_on_disk(const json::Value& value) {
  const json::Value* id = value.get("id");
  const json::Value* structure = value.get("structure");
  // Only a string "id" and the presence of "structure" are required. "structure" may be of any
  // type, and a non-string "path" or "frontmatter" is ignored.
  if (id == nullptr || !id->is_string() || structure == nullptr) return std::nullopt;
  SkillDocumentOnDisk d;
  d.id = id->as_string();
  if (const json::Value* p = value.get("path"); p && p->is_string()) d.path = p->as_string();
  d.structure = *structure;
  if (const json::Value* f = value.get("frontmatter"); f && f->is_string()) d.frontmatter = f->as_string();
  return d;
}

void walk_node_ids(const json::Value& value, std::vector<uint32_t>& out) {
  if (const json::Array* a = value.if_array()) {
    for (const json::Value& e : *a) walk_node_ids(e, out);
  } else if (value.is_object()) {
    uint32_t id = 0;
    // A "node_id" that u32_of cannot read is skipped; ids are collected in pre-order through
    // "nodes".
    if (const json::Value* v = value.get("node_id"); v && node_id::u32_of(*v, id)) out.push_back(id);
    if (const json::Value* kids = value.get("nodes"); kids && kids->is_array()) walk_node_ids(*kids, out);
  }
}

void walk_chunk_ids(const json::Value& value, std::vector<uint32_t>& out) {
  if (const json::Array* a = value.if_array()) {
    for (const json::Value& e : *a) walk_chunk_ids(e, out);
  } else if (value.is_object()) {
    if (const json::Value* chunks = value.get("chunks"); chunks && chunks->is_array()) {
      for (const json::Value& c : chunks->as_array()) {
        uint32_t id = 0;
        // Chunk ids are read with the same u32_of rule as node ids, and unreadable ones are
        // skipped.
        if (const json::Value* v = c.get("chunk_id"); v && node_id::u32_of(*v, id)) out.push_back(id);
      }
    }
    if (const json::Value* kids = value.get("nodes"); kids && kids->is_array()) walk_chunk_ids(*kids, out);
  }
}

namespace {

// Example: {5, 2, 5, 0} becomes {0, 2, 5}. Sorting first is required because std::unique drops
// only adjacent repeats.
std::vector<uint32_t> sorted_unique(std::vector<uint32_t> ids) {
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

}  // namespace

std::vector<uint32_t> node_file_ids(const json::Value& value) {
  std::vector<uint32_t> ids;
  walk_node_ids(value, ids);
  return sorted_unique(std::move(ids));
}

std::vector<uint32_t> chunk_file_ids(const json::Value& value) {
  std::vector<uint32_t> ids;
  walk_chunk_ids(value, ids);
  return sorted_unique(std::move(ids));
}

}  // namespace tavik_indexer::pageindex::document_json
