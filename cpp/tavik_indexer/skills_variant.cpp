// One chunk variant of an entry folder on disk; see skills_variant.h.
#include "tavik_indexer/skills_variant.h"

#include <algorithm>

#include "platform/fs.h"
#include "platform/path.h"
#include "tavik_indexer/pageindex/cache_layout.h"
#include "tavik_indexer/pageindex/decompose.h"
#include "tavik_indexer/pageindex/document_json.h"
#include "tavik_indexer/skills_io.h"
#include "tavik_indexer/skills_repair.h"

namespace tavik_indexer::skills_variant {

namespace fs = platform::fs;
namespace path = platform::path;
namespace json = platform::json;
namespace cache_layout = pageindex::cache_layout;
namespace decompose = pageindex::decompose;
namespace document_json = pageindex::document_json;
using pageindex::ChunkVariantMetadata;
using pageindex::PageIndexConfig;
using pageindex::SkillDocument;
using pageindex::SkillsIndex;
using platform::Result;

Result<SkillsIndex> build_chunk_variant(const std::string& entry_dir, const std::string& doc_id,
                                        const std::string& pipeline, const std::string& params_hash,
                                        const PageIndexConfig& config) {
  if (auto ok = decompose::check_variant(pipeline, params_hash); !ok) return platform::fail(ok.error());
  // From disk: a cached copy may be older than the entry's files, and its chunk index would
  // then be written back over newer ones.
  auto index = skills_repair::load_entry_to_cut(entry_dir, doc_id, std::nullopt);
  if (!index) return index;
  return write_chunk_variant(std::move(*index), entry_dir, doc_id, pipeline, params_hash, config);
}

Result<SkillsIndex> write_chunk_variant(SkillsIndex index, const std::string& entry_dir, const std::string& doc_id,
                                        const std::string& pipeline, const std::string& params_hash,
                                        const PageIndexConfig& config) {
  if (auto ok = decompose::check_variant(pipeline, params_hash); !ok) return platform::fail(ok.error());
  // The loader files the entry's document under whatever id it is asked for; a variant cut for
  // another id would carry that id in every chunk header and never check as valid.
  auto doc = index.documents.find(doc_id);
  if (doc == index.documents.end() || doc->second.id != doc_id) {
    return platform::fail("skill document not found: " + doc_id);
  }
  json::Value structure = doc->second.structure;
  skills_repair::populate_node_text(structure, index);
  if (auto r = decompose::attach_chunks_to_structure(structure, config, index, doc_id, pipeline, params_hash); !r) {
    return platform::fail(r.error());
  }
  doc->second.structure = structure;
  ChunkVariantMetadata metadata{pipeline, config.to_index_params_value()};
  decompose::decompose_chunk_variant(index, structure, pipeline, params_hash, metadata);

  // This variant's folder only: another params hash may begin with this one.
  const std::string prefix = "chunks/" + cache_layout::normalize_pipeline(pipeline) + "/" + params_hash + "/";
  std::vector<std::string> written;
  std::vector<skills_io::WrittenFile> stored;
  for (const auto& [rel, text] : index.files) {
    if (!rel.starts_with(prefix)) continue;
    written.push_back(path::join(entry_dir, rel));
    if (auto w = document_json::write_bytes_atomic(written.back(), text); !w) {
      skills_io::store_entry_write(entry_dir, stored);
      return platform::fail(w.error());
    }
    stored.push_back(skills_io::WrittenFile{rel, text});
  }
  skills_io::store_entry_write(entry_dir, stored);
  fs::remove_stale_temps_of(written);
  return index;
}

bool chunk_variant_valid(const std::string& entry_dir, const std::string& pipeline, const std::string& params_hash,
                         const std::string& doc_id) {
  auto ids = chunk_variant_ids(entry_dir, pipeline, params_hash, doc_id);
  if (!ids) return false;
  std::string variant_dir = cache_layout::chunk_variant_dir(entry_dir, pipeline, params_hash);
  return std::all_of(ids->begin(), ids->end(), [&](uint32_t id) {
    // GCC 12 warns that "text" + std::string may memcpy overlapping bytes (-Wrestrict):
    // a false positive of its inlined std::string insert, which never overlaps here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
    return fs::is_file(path::join(variant_dir, "c" + std::to_string(id) + ".md"));
#pragma GCC diagnostic pop
  });
}

std::optional<std::vector<uint32_t>> chunk_variant_ids(const std::string& entry_dir, const std::string& pipeline,
                                                       const std::string& params_hash, const std::string& doc_id) {
  auto page = document_json::load_merged_document_from_entry(entry_dir, std::nullopt);
  if (!page) return std::nullopt;
  return chunk_variant_ids(*page, entry_dir, pipeline, params_hash, doc_id);
}

std::optional<std::vector<uint32_t>> chunk_variant_ids(const json::Value& page, const std::string& entry_dir,
                                                       const std::string& pipeline, const std::string& params_hash,
                                                       const std::string& doc_id) {
  if (!decompose::check_variant(pipeline, params_hash)) return std::nullopt;
  std::string variant_dir = cache_layout::chunk_variant_dir(entry_dir, pipeline, params_hash);
  // The merged document as its reader makes it (the page index with the chunk index's
  // structure), from a chunk index that must hold the node tree: one of another shape would
  // name no chunk file and pass as complete. Its id is the page index's, as
  // SkillDocument::from_json reads it.
  if (!page.is_object()) return std::nullopt;
  auto chunk_index = document_json::read_document_json(path::join(variant_dir, cache_layout::kChunkIndexName));
  if (!chunk_index) return std::nullopt;
  const json::Value* structure = chunk_index->is_object() ? chunk_index->get("structure") : nullptr;
  if (structure == nullptr || !structure->is_array()) return std::nullopt;
  const json::Value* id = page.get("id");
  const std::string* id_text = id != nullptr ? id->if_string() : nullptr;
  if (id_text == nullptr || *id_text != doc_id) return std::nullopt;
  return document_json::chunk_file_ids(*structure);
}

}  // namespace tavik_indexer::skills_variant
