// Moving skills indexes between memory and skill entry folders: writing every file of an
// index under a folder, loading the index of one entry folder (its node files, one or all
// chunk variants and the merged document), keeping loaded indexes in the hot skills-index
// cache, and loading a folder by the document id its own page index names.
//
// No state of its own and no lock; the hot cache locks inside each get and store only. A
// cached index is not compared with the disk (see refresh_skills_index_cache).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/result.h"
#include "tavik_indexer/pageindex/types.h"

namespace tavik_indexer::skills_io {

using platform::Result;
using pageindex::SkillsIndex;

// Adds every regular file directly in `dir` to the index, keyed by its path relative to
// `root` with "/" separators; sub-folders are not entered.
Result<void> load_dir_files(const std::string& root, const std::string& dir, SkillsIndex& index);

// Writes every file of the index under `output_dir` (each atomically). The folder and every
// key are checked first: a NUL byte in either ("path contains a NUL byte"), or a key that
// leaves the folder, fails the call before anything is created. Then the temporaries that
// killed writes of these files left in their folders are removed
// (platform::fs::remove_stale_temps).
Result<void> write_skills_index(const SkillsIndex& index, const std::string& output_dir);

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
// The same, shared and read-only: a hit hands over the cached index itself, without a copy.
Result<std::shared_ptr<const SkillsIndex>> load_shared_skills_index_from_entry(
    const std::string& entry_dir, const std::string& doc_id, const std::optional<std::string>& variant_dir);
// Reloads the entry into the hot cache; a failed load leaves the cache as it was.
void refresh_skills_index_cache(const std::string& entry_dir, const std::string& doc_id,
                                const std::optional<std::string>& variant_dir);
// The entry folder `dir` under the id its "nodes/page_index.json" names.
Result<SkillsIndex> load_skills_index_from_dir(const std::string& dir);

}  // namespace tavik_indexer::skills_io
