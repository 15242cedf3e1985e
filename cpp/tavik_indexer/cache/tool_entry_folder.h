// Entry folders of the tool-catalog cache: "<tools root>/entries/<content hash>", one per
// tool definition, holding the files of the tool's one-tool catalog index.
//
// A folder counts as valid only once a complete write has finished: it holds "schemas", the
// tool's root chunk and the completion marker, which the writer puts in after every other
// file and removes before it rewrites a folder. Names beginning with "." (the marker, the
// build lock, temporary files) are never loaded. Stateless and thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "platform/json/value.h"
#include "platform/result.h"
#include "plenko_tools/build_index.h"

namespace tavik_indexer::cache {

using platform::Result;

inline constexpr const char* kEntryCompleteMarker = ".complete";

// The folder of one entry under the tools root.
std::string tool_entry_dir(std::string_view tools_root, std::string_view content_hash);

// Whether the entry folder is valid for the entry id `id` (see above). False, without asking
// the system, for an id holding a NUL byte: the build gives it no root chunk.
bool tool_cache_valid(const std::string& entry_dir, std::string_view id);

// Adds every regular file below `dir` to `files`, keyed by its "/"-separated path relative
// to `root` (display text), except names beginning with "." (not descended into either) and
// "tools.json" and "manifest.json" at the top. Symbolic links are not followed. A folder that
// cannot be listed or a file that is not UTF-8 text ends the walk with the system's text.
Result<void> collect_files(const std::string& root, const std::string& dir, plenko_tools::build::FileMap& files);

// Drops from `files` what the catalog build of `entry` alone would not write: its full schema,
// its root chunk, the chunks below its own folder and its enum files stay. Entries with one
// tool definition and different ids share a folder, so it may hold another entry's files too;
// the metadata files go as well, to be made again from what stays.
void keep_own_files(plenko_tools::build::FileMap& files, const platform::json::Value& entry);

// The one-tool index of `entry` read back from its entry folder (keep_own_files of what the
// folder holds, without metadata files): `entry` as its tool list.
Result<plenko_tools::build::CatalogIndex> load_index_from_entry_dir(const std::string& entry_dir,
                                                                   const platform::json::Value& entry);

}  // namespace tavik_indexer::cache
