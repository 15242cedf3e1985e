#include "tavik_indexer/pageindex/document_files.h"

#include <algorithm>
#include <unordered_map>

#include "platform/number_text.h"
#include "platform/path.h"
#include "tavik_indexer/pageindex/cache_layout.h"

namespace tavik_indexer::pageindex {

namespace {

const std::string* file_text(const SkillsIndex& index, const std::string& key) {
  auto it = index.files.find(key);
  return it == index.files.end() ? nullptr : &it->second;
}

// The id of a chunk file name "c{id}.md", with the id written as std::to_string writes it
// (so "c05.md" and "c+5.md" name no chunk).
std::optional<uint32_t> chunk_id_of_name(std::string_view name) {
  if (!name.starts_with('c') || !name.ends_with(".md")) return std::nullopt;
  const std::string_view digits = name.substr(1, name.size() - 4);
  auto id = platform::number_text::parse_u32(digits);
  if (!id || std::to_string(*id) != digits) return std::nullopt;
  return id;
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

std::vector<std::pair<uint32_t, const std::string*>> DocumentFiles::chunk_files(
    std::span<const uint32_t> ids) const {
  // Each wanted id's key, found as chunk_rel finds it: exactly the variant's name for it, or
  // the first such file name in key order under the document's prefix.
  std::unordered_map<uint32_t, const std::pair<const std::string, std::string>*> found;
  const bool variant = index_.variant_pipeline && index_.variant_params_hash;
  const std::string folder =
      variant ? prefix_ + "chunks/" + cache_layout::normalize_pipeline(*index_.variant_pipeline) + "/" +
                    *index_.variant_params_hash + "/"
              : prefix_;
  for (const auto& file : index_.files) {
    const std::string& key = file.first;
    if (!key.starts_with(folder)) continue;
    std::optional<std::string_view> name;
    if (variant) {
      name = std::string_view(key).substr(folder.size());
    } else {
      name = platform::path::file_name(key);
    }
    if (!name) continue;
    const std::optional<uint32_t> id = chunk_id_of_name(*name);
    if (!id || !std::binary_search(ids.begin(), ids.end(), *id)) continue;
    auto [it, inserted] = found.try_emplace(*id, &file);
    if (!inserted && !variant && key < it->second->first) it->second = &file;
  }
  std::vector<std::pair<uint32_t, const std::string*>> out;
  out.reserve(found.size());
  for (const auto& [id, file] : found) out.emplace_back(id, &file->second);
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

namespace retrieve {

std::optional<std::string> find_chunk_rel(const SkillsIndex& index, std::string_view doc_id, uint32_t chunk_id) {
  std::string prefix = index.key_prefix(doc_id);
  // GCC 12 warns that "text" + std::string may memcpy overlapping bytes (-Wrestrict):
  // a false positive of its inlined std::string insert, which never overlaps here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
  std::string name = "c" + std::to_string(chunk_id) + ".md";
#pragma GCC diagnostic pop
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
