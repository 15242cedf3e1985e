#include "tavik_indexer/bm25_search/entry_folder_sources.h"

#include <string>

#include "platform/fs.h"
#include "platform/path.h"
#include "platform/utf8.h"
#include "tavik_indexer/bm25_search/reconstruct_match.h"
#include "tavik_indexer/cache/hot.h"
#include "tavik_indexer/cache/memory_config.h"
#include "tavik_indexer/cache/skills_index_hot.h"
#include "tavik_indexer/cache/skills_registry.h"
#include "tavik_indexer/pageindex/document_json.h"
#include "tavik_indexer/pageindex/reconstruct.h"
#include "tavik_indexer/pageindex/config.h"
#include "tavik_indexer/skills_io.h"
#include "tavik_indexer/tiktoken/count.h"

namespace tavik_indexer::bm25_search {

namespace {

namespace pi = pageindex;
using platform::Result;

bool has_chunk_index(std::string_view chunk_dir) {
  return platform::fs::is_file(platform::path::join(chunk_dir, "chunk_index.json"));
}

// The chunk variant's parameter hash: the chunk folder's last component.
std::string params_hash_of(std::string_view chunk_dir) {
  const std::optional<std::string_view> name = platform::path::file_name(chunk_dir);
  if (!name || !platform::utf8::is_valid(*name)) return "default";
  return std::string(*name);
}

// A lazily registered entry whose chunk variant is missing is built now from its source file,
// but only into a folder that is one of the registry's entry folders.
Result<void> complete_entry(const SkillEntryInput& e) {
  // The setting first: without it nothing is built, and a warm request looks at no file.
  if (!cache::memory_cache_config().lazy_registry) return {};
  if (has_chunk_index(e.bm25_chunk_dir)) return {};
  if (e.source_path.empty() || !platform::fs::is_file(e.source_path)) return {};
  const std::string params_hash = params_hash_of(e.bm25_chunk_dir);
  if (!cache::is_registry_entry_folder(e.entry_dir, e.cache_key, params_hash)) return {};
  auto ref = cache::materialize_skill_entry(e.source_path, e.entry_dir, e.doc_id, e.cache_key,
                                            pi::PageIndexConfig{}, "bm25", params_hash, false);
  if (!ref) return platform::fail(ref.error());
  return {};
}

// A document loaded while the variant's chunk index is missing has no chunk references; it is
// not cached under the key that names the variant, so a later variant build is seen.
Result<std::shared_ptr<const json::Value>> merged_document(std::string_view entry_dir, std::string_view chunk_dir) {
  if (auto cached = cache::get_merged_document(entry_dir, chunk_dir)) return cached;
  const cache::WriteMark mark = cache::write_mark();
  const bool cacheable = has_chunk_index(chunk_dir);
  auto loaded = pi::document_json::load_merged_document_from_entry(std::string(entry_dir), std::string(chunk_dir));
  if (!loaded) return platform::fail(loaded.error());
  if (!cacheable) return std::make_shared<const json::Value>(std::move(*loaded));
  return cache::store_merged_document(entry_dir, chunk_dir, std::move(*loaded), mark);
}

Result<std::shared_ptr<const pi::SkillsIndex>> chunk_variant_index(std::string_view entry_dir, std::string_view doc_id,
                                                                    std::string_view chunk_dir) {
  return skills_io::load_shared_skills_index_from_entry(std::string(entry_dir), std::string(doc_id),
                                                        std::string(chunk_dir));
}

// `skill`: the skill as `index` is stored in the hot caches.
Result<std::string> rebuild_from(const cache::SkillsIndexKey& skill, const std::shared_ptr<const pi::SkillsIndex>& index,
                                 std::string_view doc_id, std::span<const int64_t> chunk_ids) {
  std::vector<std::string> specs;
  specs.reserve(chunk_ids.size());
  for (int64_t id : chunk_ids) specs.push_back(std::to_string(id));
  const pi::reconstruct::SourcePrefixReader source_prefix = hot_source_prefix(skill, index);
  pi::reconstruct::Selection selection;
  selection.chunk_id_specs = specs;
  selection.source_prefix = &source_prefix;
  auto rebuilt = pi::reconstruct::reconstruct_skill_markdown(*index, doc_id, selection);
  if (!rebuilt) return platform::fail(rebuilt.error());
  return std::move(rebuilt->markdown);
}

// A skill whose index cannot be loaded gives an empty passage: the search leaves it out.
Result<std::string> reconstruct_chunks(std::string_view entry_dir, std::string_view doc_id, std::string_view chunk_dir,
                                       std::span<const int64_t> chunk_ids) {
  auto index = chunk_variant_index(entry_dir, doc_id, chunk_dir);
  if (!index) return std::string();
  return rebuild_from(cache::skills_index_key(entry_dir, doc_id, chunk_dir), *index, doc_id, chunk_ids);
}

// A search's passage is rebuilt and counted once for as long as the skill's stored index and
// the tokenizer stay the same: kept beside the skill's budget counts in the hot caches.
Result<RebuiltPassage> rebuilt_passage(std::string_view entry_dir, std::string_view doc_id, std::string_view chunk_dir,
                                       std::span<const int64_t> chunk_ids) {
  auto index = chunk_variant_index(entry_dir, doc_id, chunk_dir);
  if (!index) return RebuiltPassage{};  // left out of the search, as reconstruct_chunks does
  const tiktoken::CountBasis basis = tiktoken::count_basis();
  const auto skill = cache::skills_index_key(entry_dir, doc_id, chunk_dir);
  std::string name = "chunks";
  for (int64_t id : chunk_ids) {
    name += ' ';
    name += std::to_string(id);
  }
  if (auto kept = cache::hot::find_kept_passage(skill, *index, basis, name)) {
    return std::move(*kept);
  }
  auto markdown = rebuild_from(skill, *index, doc_id, chunk_ids);
  if (!markdown) return platform::fail(markdown.error());
  RebuiltPassage passage = counted_passage(std::move(*markdown));
  cache::hot::keep_passage(skill, *index, basis, name, passage);
  return passage;
}

}  // namespace

const SkillSources& entry_folder_sources() {
  // Never destroyed: threads may still use it at exit.
  static const SkillSources& sources = *new SkillSources{
      complete_entry,
      merged_document,
      [](std::string_view chunk_dir, std::span<const std::string> names) {
        return cache::read_chunk_bodies(chunk_dir, names);
      },
      cache::find_prepared_chunks,
      cache::keep_prepared_chunks,
      reconstruct_chunks,
      [] { return reconstruct_with_loaded_indexes(Unloadable::skip); },
      hot_segment_counts,
      rebuilt_passage,
  };
  return sources;
}

}  // namespace tavik_indexer::bm25_search
