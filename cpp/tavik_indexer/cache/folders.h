// Cache folders: tilde expansion of configured roots, and whether a cache folder may be used.
//
// disk_available answers false whenever TAVIK_CACHE_FORCE_MEMORY is present in the
// environment (any value, the empty one included); it is read at every call. Probing a folder
// creates a file with a name of its own and removes it at once, so probes running at the same
// moment never meet each other's files. Stateless and thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace tavik_indexer::cache {

inline constexpr const char* kProbeFileName = ".tavik_write_probe";
inline constexpr const char* kForceMemoryEnv = "TAVIK_CACHE_FORCE_MEMORY";

// "~/x" (and "~/~/x": every leading "~/" goes) under the home directory; the rest is read as
// UTF-8 with invalid sequences shown as U+FFFD. Any other path, and every path when no home
// directory is known, comes back unchanged.
std::string expand_tilde(std::string_view path);

// True when a file can be created in the folder.
bool is_writable_dir(const std::string& folder);

// True when the disk cache may use the folder (after tilde expansion): an existing folder
// must be writable; a missing one is judged by its parent, which is created when missing.
// The folder itself is never created, and a path without a parent ("" or a single relative
// name), or one holding a NUL byte, is not usable.
bool disk_available(const std::string& folder);

}  // namespace tavik_indexer::cache
