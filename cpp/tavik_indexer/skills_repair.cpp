/*
 * Repairs one chunk variant of a skill entry in place. load_entry_to_cut reads the entry from
 * disk, not from the hot cache, and fails on a node file that is missing, empty or not UTF-8.
 * populate_node_text copies each node's body into a copy of the document's structure.
 * repair_skill_variant_chunks walks that structure and recuts every node with text whose chunk
 * references do not all resolve to files. It then writes the new chunk files and the chunk index,
 * and passes each file it wrote to skills_io::store_entry_write on success and on failure alike.
 */
#include "tavik_indexer/skills_repair.h"

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/fs.h"
#include "platform/path.h"
#include "platform/text.h"
#include "platform/utf8.h"
#include "tavik_indexer/bm25_cohesion/chunker.h"
#include "tavik_indexer/pageindex/build.h"
#include "tavik_indexer/pageindex/cache_layout.h"
#include "tavik_indexer/pageindex/decompose.h"
#include "tavik_indexer/pageindex/document_json.h"
#include "tavik_indexer/pageindex/entry_format.h"
#include "tavik_indexer/pageindex/front_header.h"
#include "tavik_indexer/pageindex/node_id.h"
#include "tavik_indexer/pageindex/tree.h"
#include "tavik_indexer/skills_io.h"

namespace tavik_indexer::skills_repair {

namespace fs = platform::fs;
namespace path = platform::path;
namespace json = platform::json;
namespace build = pageindex::build;
namespace cache_layout = pageindex::cache_layout;
namespace chunk_id = pageindex::chunk_id;
namespace decompose = pageindex::decompose;
namespace document_json = pageindex::document_json;
namespace node_id = pageindex::node_id;
namespace retrieve = pageindex::retrieve;
namespace tree = pageindex::tree;
using pageindex::ChunkVariantMetadata;
using pageindex::PageIndexConfig;
using pageindex::SkillsIndex;

namespace {

// Every reference names a chunk file that exists in the variant folder.
bool chunks_intact(const json::Value& node, const std::string& variant_dir) {
  const json::Value* chunks = node.get("chunks");
  // A node with no "chunks" array, or with an empty one, counts as broken and is recut.
  if (chunks == nullptr || !chunks->is_array() || chunks->as_array().empty()) return false;
  for (const json::Value& ref : chunks->as_array()) {
    uint32_t id = 0;
    const json::Value* v = ref.get("chunk_id");
    // A reference whose chunk_id node_id::u32_of cannot read also counts as broken.
    if (v == nullptr || !node_id::u32_of(*v, id)) return false;
    std::string name = "c";  // appended, not concatenated: g++ 12 warns falsely on "c" + ...
    name += std::to_string(id);
    name += ".md";
    // For example, chunk_id 7 must exist as "c7.md" directly in variant_dir.
    if (!fs::is_file(path::join(variant_dir, name))) return false;
  }
  return true;
}

platform::Result<void> write_chunk_file(const std::string& file, std::string_view text) {
  // A path with no folder part is written without creating any folders.
  if (auto parent = path::parent(file); parent && !parent->empty()) {
    if (auto made = fs::create_dirs(std::string(*parent)); !made) return made;
  }
  return fs::write_file(file, text);
}

// "node file '<path>' of skill '<doc_id>' <what>".
std::string node_file_error(const std::string& entry_dir, const std::string& doc_id, uint32_t id,
                            std::string_view what) {
  return "node file '" + platform::utf8::to_lossy(cache_layout::node_md_path(entry_dir, id)) + "' of skill '" +
         platform::utf8::to_lossy(doc_id) + "' " + std::string(what);
}

}  // namespace

platform::Result<SkillsIndex> load_entry_to_cut(const std::string& entry_dir, const std::string& doc_id,
                                                const std::optional<std::string>& variant_dir) {
  auto index = skills_io::load_skills_index_from_entry_impl(entry_dir, doc_id, variant_dir);
  if (index) {
    auto doc = index->documents.find(doc_id);
    // If the document is absent under doc_id, the index is returned unchecked;
    // repair_skill_variant_chunks then reports it as not found.
    if (doc == index->documents.end()) return index;
    // A successful load holds only the node files it found, so each id the structure names is
    // looked up under its node_md_rel key.
    for (uint32_t id : document_json::node_file_ids(doc->second.structure)) {
      auto file = index->files.find(cache_layout::node_md_rel(id));
      if (file == index->files.end()) return platform::fail(node_file_error(entry_dir, doc_id, id, "is missing"));
      if (file->second.empty()) return platform::fail(node_file_error(entry_dir, doc_id, id, "is empty"));
    }
    return index;
  }
  // The load reads every node file as text; name the one it could not decode, if one of the
  // page index's is.
  auto page = build::page_index_ids(entry_dir, "");
  // If the page index cannot be read either, the original load error is returned as it was.
  if (!page) return index;
  for (uint32_t id : page->node_ids) {
    auto bytes = fs::read_file(cache_layout::node_md_path(entry_dir, id));
    // A file that cannot be read is passed over; only one that reads but fails UTF-8 validation
    // replaces the load error.
    if (bytes && !platform::utf8::is_valid(*bytes)) {
      return platform::fail(node_file_error(entry_dir, doc_id, id, "is not valid UTF-8"));
    }
  }
  return index;
}

void populate_node_text(json::Value& structure, const SkillsIndex& index) {
  // Both the top-level list and each "nodes" child list recurse through here, one element at a
  // time.
  if (json::Array* a = structure.if_array()) {
    for (json::Value& e : *a) populate_node_text(e, index);
    return;
  }
  json::Object* o = structure.if_object();
  if (o == nullptr) return;
  if (const json::Value* id = o->find("node_id")) {
    auto file = index.files.find(cache_layout::node_md_rel(node_id::node_id_from_value(id)));
    if (file != index.files.end()) {
      std::string_view body = retrieve::strip_decomposed_frontmatter(file->second);
      // A body that is empty once its front header is stripped leaves the node's existing "text",
      // if any, in place.
      if (!body.empty()) o->insert_or_assign("text", body);
    }
  }
  if (json::Value* kids = o->find("nodes"); kids && kids->is_array()) populate_node_text(*kids, index);
}

platform::Result<void> repair_skill_variant_chunks(const std::string& entry_dir, const std::string& doc_id,
                                                   const std::string& pipeline, const std::string& params_hash,
                                                   const PageIndexConfig& config) {
  // The pipeline and params_hash pair is checked before any folder path is built from it.
  if (auto ok = decompose::check_variant(pipeline, params_hash); !ok) return ok;
  std::string variant_dir = cache_layout::chunk_variant_dir(entry_dir, pipeline, params_hash);
  // From disk: a cached copy may predate the files this repair is about to judge.
  auto index = load_entry_to_cut(entry_dir, doc_id, variant_dir);
  if (!index) return platform::fail(index.error());
  // As for a chunk variant build: the entry's own document must carry the id asked for.
  auto doc = index->documents.find(doc_id);
  if (doc == index->documents.end() || doc->second.id != doc_id) {
    return platform::fail("skill document not found: " + doc_id);
  }
  // This is a copy: texts and new chunk references go into it, and it becomes the rewritten chunk
  // index, while the loaded document stays as it was.
  json::Value structure = doc->second.structure;
  populate_node_text(structure, *index);

  auto chunker = bm25_cohesion::Bm25CohesionChunker::create(decompose::chunker_settings(config));
  if (!chunker) return platform::fail(chunker.error());
  // New chunk ids are drawn starting from the value next_chunk_id derives from the structure.
  uint64_t next = chunk_id::next_chunk_id(structure);
  bool changed = false;
  // The files written (with the chunk files' texts), told to the hot caches however the
  // repair ends.
  std::vector<std::pair<std::string, std::optional<std::string>>> written;
  const auto stored = [&] {
    std::vector<skills_io::WrittenFile> files;
    for (const auto& [rel, text] : written) {
      files.push_back(skills_io::WrittenFile{rel, text ? std::optional<std::string_view>(*text) : std::nullopt});
    }
    skills_io::store_entry_write(entry_dir, files);
  };
  for (const json::Value& node : tree::structure_to_list(structure)) {
    decompose::NodeText n = decompose::node_text(node);
    // Nodes that are blank, or whose referenced chunk files all exist, are skipped, so a variant
    // with no broken node causes no write at all.
    if (platform::text::is_blank(n.text) || chunks_intact(node, variant_dir)) continue;
    auto cut = decompose::cut_node(*chunker, n, doc_id, pipeline, params_hash, next);
    if (!cut) {
      stored();
      return platform::fail(cut.error());
    }
    for (auto& [rel, text] : cut->files) {
      // A file is recorded only after its write succeeds, so on failure the caches hear of the
      // earlier files only.
      if (auto w = write_chunk_file(path::join(entry_dir, rel), text); !w) {
        stored();
        return w;
      }
      written.emplace_back(std::move(rel), std::move(text));
    }
    // The new references replace the node's entry in the structure copy, not in the loaded index.
    decompose::insert_chunks_on_node(structure, n.node_id, cut->refs);
    changed = true;
  }
  // Nothing was recut, so nothing was written and the caches need no notice.
  if (!changed) return {};
  ChunkVariantMetadata metadata{pipeline, config.to_index_params_value()};
  auto index_written = document_json::write_chunk_index_structure(entry_dir, pipeline, params_hash, structure, metadata);
  // The chunk index is recorded whether or not its write succeeded, so the caches reread it in
  // both cases.
  written.emplace_back(cache_layout::chunk_index_rel(pipeline, params_hash), std::nullopt);
  if (!index_written) {
    stored();
    return index_written;
  }
  // Leftover temporaries of the chunk index are removed only after its write succeeds.
  fs::remove_stale_temps_of({path::join(variant_dir, cache_layout::kChunkIndexName)});
  stored();
  return {};
}

}  // namespace tavik_indexer::skills_repair
