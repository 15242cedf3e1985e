// The catalog folder writer: a catalog index's file map on disk below an output folder.
//
// Every key becomes one file, written whole through the atomic writer (a reader or a crash
// never sees half a file); a file whose bytes already equal the text is left alone, so an
// unchanged catalog keeps every modification time. Keys and the output folder are checked
// before anything touches the disk: a NUL byte in either gives "path contains a NUL byte", a
// key that is absolute or has a ".." component is refused with an error naming it. Once every
// file is written, the temporaries that killed writes of these files left in their folders
// are removed (platform::fs::remove_stale_temps). With pruning on, stale files of the catalog's own layout ("tools.json", "schemas/full/",
// the decomposed prefix and its metadata file) are removed afterwards, and then the layout's
// folders left empty; other files and folders of the output folder, and every hidden path
// (a component below the output folder beginning with "."), are never touched.
//
// Error texts are the system's ("No such file or directory (os error 2)"), with no path or
// prefix. The output folder is used as given: no "~" expansion. Stateless; no lock is taken,
// so concurrent writes into one folder are not coordinated beyond each file being atomic.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/result.h"
#include "plenko_tools/build_index.h"

namespace plenko_tools::catalog_io {

using platform::Result;

Result<void> write_catalog_index(const build::CatalogIndex& index, const std::string& output_dir, bool prune);

// The given folder and flag, or the configured default_catalog_dir and write_catalog_prune
// (both from one copy of the path settings).
std::pair<std::string, bool> resolve_write_catalog_paths(const std::optional<std::string>& output_dir,
                                                         std::optional<bool> prune);
Result<void> write_catalog_index_resolved(const build::CatalogIndex& index, const std::optional<std::string>& output_dir,
                                          std::optional<bool> prune);

// Appends every path below `dir` (each folder before its contents, folders in the order the
// system lists them; symbolic links to folders are listed but not entered). A `dir` that is
// not a folder appends nothing. `descend`, when given, decides which folders are entered.
using DescendFn = std::function<bool(std::string_view path)>;
Result<void> collect_paths(const std::string& dir, std::vector<std::string>& out, const DescendFn& descend = {});

// Whether `path` has, below `output_dir`, a component beginning with "."; false when the
// path does not lie below the folder.
bool should_skip_hidden(std::string_view path, std::string_view output_dir);

}  // namespace plenko_tools::catalog_io
