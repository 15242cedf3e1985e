// Moving skills indexes between memory and skill entry folders: writing every file of an
// index under a folder, loading the index of one entry folder (its node files, one or all
// chunk variants and the merged document), keeping loaded indexes in the hot skills-index
// cache, and loading a folder by the document id its own page index names. Every write of this
// process into an entry folder tells the hot skills caches what it wrote (store_entry_write).
//
// No state of its own and no lock; the hot cache locks inside each get and store only. A
// cached index is not compared with the disk (see refresh_skills_index_cache).
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/json/value.h"
#include "platform/result.h"
#include "tavik_indexer/pageindex/document_json.h"
#include "tavik_indexer/pageindex/types.h"

namespace tavik_indexer::skills_io {

using platform::Result;
using pageindex::SkillsIndex;

// Adds every regular file directly in `dir` to the index, keyed by its path relative to
// `root` with "/" separators; sub-folders are not entered.
Result<void> load_dir_files(const std::string& root, const std::string& dir, SkillsIndex& index);

// A file this process just wrote into an entry folder: its key below the folder
// ("nodes/n2.md", "chunks/bm25/p1/c0.md") and, when the writer has it at hand, its text.
struct WrittenFile {
  std::string_view key;
  std::optional<std::string_view> text;
};

// Stores what a writer wrote into the entry folder `entry_dir` into every hot skills cache
// that holds the folder, under the keys it is held by; every writer of entry folders calls it
// after its writes (also after a failed one, with what it wrote before). A folder written into
// whose chunk texts are kept has them replaced whole by the texts written there (names not
// written are no longer served from the cache). A merged document or skills index kept for the
// entry folder that reads a file written (the page index or a node file; a file of its chunk
// folder, or of any chunk folder for an index of every variant) is loaded again and stored
// under its key; one that no longer loads stays as it was, and a merged document whose chunk
// index is missing is not stored under its chunk folder. Nothing is stored for a key the caches
// do not hold; what other processes write stays unseen.
void store_entry_write(const std::string& entry_dir, std::span<const WrittenFile> files);

// Writes every file of the index under `output_dir` (each atomically). The folder and every
// key are checked first: a NUL byte in either ("path contains a NUL byte"), or a key that
// leaves the folder, fails the call before anything is created. Then the temporaries that
// killed writes of these files left in their folders are removed
// (platform::fs::remove_stale_temps). The files written are stored into the hot caches
// (store_entry_write, `output_dir` as the entry folder).
Result<void> write_skills_index(const SkillsIndex& index, const std::string& output_dir);

// The entry's metadata file written (pageindex::document_json::write_entry_metadata), and
// the stored document's source path changed (document_json::update_document_source_path), each
// told to the hot caches.
Result<void> write_entry_metadata(const std::string& entry_dir, const pageindex::EntryMetadata& metadata);
Result<platform::json::Value> update_document_source_path(const std::string& entry_dir, std::string_view doc_id,
                                                          const std::string& source_path);

// Whether the chunk folder lies in the entry folder (or is it), the two compared with "." and
// ".." resolved from the text alone; links are not looked at, and a read through the folder
// still follows them. Else "chunk folder '<chunk_dir>' of skill entry '<doc_id>' is not under
// its entry folder '<entry_dir>'".
Result<void> check_chunk_folder_in_entry(std::string_view entry_dir, std::string_view doc_id,
                                         std::string_view chunk_dir);

// The entry's index without the cache: node files, the variant's files (all variants when
// `variant_dir` is none), and the merged document stored under `doc_id`. A variant folder
// whose files cannot be loaded fails with the error of check_chunk_folder_in_entry when it lies
// outside the entry folder (its files have no key there).
Result<SkillsIndex> load_skills_index_from_entry_impl(const std::string& entry_dir, const std::string& doc_id,
                                                      const std::optional<std::string>& variant_dir);
// The same through the hot cache: a hit is served without touching the disk.
Result<SkillsIndex> load_skills_index_from_entry(const std::string& entry_dir, const std::string& doc_id,
                                                 const std::optional<std::string>& variant_dir);
// The same in the form the skills search reads (cache::hot::find_skills_index), shared and
// read-only: the index the cache keeps, without a copy.
Result<std::shared_ptr<const SkillsIndex>> load_shared_skills_index_from_entry(
    const std::string& entry_dir, const std::string& doc_id, const std::optional<std::string>& variant_dir);
// The entry's page index alone, without the cache: its node files and the document of its page
// index under `doc_id`, no chunk variant (what a variant is cut from).
Result<SkillsIndex> load_page_index_from_entry(const std::string& entry_dir, const std::string& doc_id);
// Reloads the entry into the hot cache; a failed load leaves the cache as it was.
void refresh_skills_index_cache(const std::string& entry_dir, const std::string& doc_id,
                                const std::optional<std::string>& variant_dir);
// The entry folder `dir` under the id its "nodes/page_index.json" names.
Result<SkillsIndex> load_skills_index_from_dir(const std::string& dir);

}  // namespace tavik_indexer::skills_io
