#include "tavik_indexer/pageindex/document_files.h"

#include "platform/path.h"
#include "tavik_indexer/pageindex/cache_layout.h"

namespace tavik_indexer::pageindex {

namespace {

const std::string* file_text(const SkillsIndex& index, const std::string& key) {
  auto it = index.files.find(key);
  return it == index.files.end() ? nullptr : &it->second;
}

}  // namespace

DocumentFiles::DocumentFiles(const SkillsIndex& index, std::string_view doc_id)
    : index_(index), doc_id_(doc_id), prefix_(index.key_prefix(doc_id)) {}

const std::string* DocumentFiles::node_file(uint32_t node_id) const {
  return file_text(index_, prefix_ + cache_layout::node_md_rel(node_id));
}

std::optional<std::string> DocumentFiles::chunk_rel(uint32_t chunk_id) const {
  if (index_.variant_pipeline && index_.variant_params_hash) {
    return prefix_ + cache_layout::chunk_md_rel(*index_.variant_pipeline, *index_.variant_params_hash, chunk_id);
  }
  return retrieve::find_chunk_rel(index_, doc_id_, chunk_id);
}

const std::string* DocumentFiles::chunk_file(uint32_t chunk_id) const {
  auto rel = chunk_rel(chunk_id);
  return rel ? file_text(index_, *rel) : nullptr;
}

namespace retrieve {

std::optional<std::string> find_chunk_rel(const SkillsIndex& index, std::string_view doc_id, uint32_t chunk_id) {
  std::string prefix = index.key_prefix(doc_id);
  std::string name = "c" + std::to_string(chunk_id) + ".md";
  const std::string* best = nullptr;
  for (const auto& [key, text] : index.files) {
    if (!key.starts_with(prefix) || platform::path::file_name(key) != name) continue;
    if (best == nullptr || key < *best) best = &key;
  }
  if (best == nullptr) return std::nullopt;
  return *best;
}

}  // namespace retrieve

}  // namespace tavik_indexer::pageindex
