/*
 * Builds the relative keys and on-disk paths of a skill entry's node files, chunk files and chunk
 * index, and vets files-map keys before they are written. Every chunk path sends the pipeline
 * through normalize_pipeline, so relative keys and joined paths name the same folder, while
 * params_hash is spliced in unchanged. The relative forms glue "/" by hand; the entry-dir forms go
 * through platform::path::join.
 */
#include "tavik_indexer/pageindex/cache_layout.h"

#include "platform/path.h"
#include "platform/text.h"

namespace tavik_indexer::pageindex::cache_layout {

std::string normalize_pipeline(std::string_view pipeline) {
  std::string out(platform::text::trim(pipeline));
  for (char& c : out) {
    // ASCII-only lowercasing after the trim: " RaG " becomes "rag", and bytes outside A–Z,
    // including multibyte UTF-8, stay as they are.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string node_md_rel(uint32_t node_id) { return "nodes/n" + std::to_string(node_id) + ".md"; }

// Example: pipeline " BM25 ", hash "ab12", id 3 gives "chunks/bm25/ab12/c3.md". Nothing here
// checks that either part names one folder.
std::string chunk_md_rel(std::string_view pipeline, std::string_view params_hash, uint32_t chunk_id) {
  return "chunks/" + normalize_pipeline(pipeline) + "/" + std::string(params_hash) + "/c" +
         std::to_string(chunk_id) + ".md";
}

std::string chunk_index_rel(std::string_view pipeline, std::string_view params_hash) {
  return "chunks/" + normalize_pipeline(pipeline) + "/" + std::string(params_hash) + "/" +
         std::string(kChunkIndexName);
}

std::string node_md_path(std::string_view entry_dir, uint32_t node_id) {
  // GCC 12 warns that "text" + std::string may memcpy overlapping bytes (-Wrestrict):
  // a false positive of its inlined std::string insert, which never overlaps here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
  return platform::path::join(platform::path::join(entry_dir, "nodes"), "n" + std::to_string(node_id) + ".md");
#pragma GCC diagnostic pop
}

// The same folder that chunk_md_rel and chunk_index_rel name relative to the entry, joined from
// entry_dir with platform path rules.
std::string chunk_variant_dir(std::string_view entry_dir, std::string_view pipeline, std::string_view params_hash) {
  std::string chunks = platform::path::join(entry_dir, "chunks");
  return platform::path::join(platform::path::join(chunks, normalize_pipeline(pipeline)), params_hash);
}

platform::Result<void> check_file_key(std::string_view key) {
  // The NUL check runs before the key is split into components.
  if (auto ok = platform::path::check_no_nul(key); !ok) return ok;
  for (const platform::path::Component& c : platform::path::components(key)) {
    // Any root component (an absolute key) or any ".." anywhere refuses the key, even "a/../b",
    // which would land back inside the folder.
    if (c.kind == platform::path::ComponentKind::kRoot || c.kind == platform::path::ComponentKind::kParentDir) {
      return platform::fail("skills index file key leaves the output folder: " + std::string(key));
    }
  }
  if (!platform::path::file_name(key)) return platform::fail("skills index file key names no file: " + std::string(key));
  return {};
}

}  // namespace tavik_indexer::pageindex::cache_layout
