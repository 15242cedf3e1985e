// File and folder helpers whose errors read like the operating system's.
//
// Every error text is the system's message for the failing call followed by
// " (os error N)", e.g. "No such file or directory (os error 2)", with no path or prefix
// added; callers add context where they need it. Files are read and written whole. Paths
// are used as given (no "~" expansion). Stateless and thread-safe: every atomic write uses a
// temporary name of its own, so threads and processes may write the same target at once
// (the last rename wins).
//
// A path holding a NUL byte never reaches the system (it would read a shorter path): the
// functions returning a Result fail with "path contains a NUL byte" (platform/path.h), the
// predicates answer false and file_id none.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace platform::fs {

// The text for an errno value: strerror's message plus " (os error N)".
std::string os_error_text(int err);

// The whole file as bytes.
Result<std::string> read_file(const std::string& path);
// The whole file, which must be UTF-8; other bytes give "stream did not contain valid UTF-8".
Result<std::string> read_text_file(const std::string& path);

// Creates or truncates the file (mode 0666 less the umask) and writes all of `bytes`.
Result<void> write_file(const std::string& path, std::string_view bytes);

// Replaces the file so that readers see either the old or the complete new content:
// creates the parent folders when missing, writes a temporary file beside the target and
// renames it into place. The temporary name is ".<name>.<pid>.<tid>.<n>.tmp" (n counts the
// writes of the process), created exclusively, so concurrent writers never share one; it is
// removed on any failure. Nothing is synced to the device. A path whose file name is missing
// (it ends in "..", or is "/" or empty) or is not valid UTF-8 gives
// "invalid output path: <path>" (the path as lossy UTF-8).
Result<void> write_file_atomic(const std::string& path, std::string_view bytes);

// True for a name the atomic writers give their temporary files and folders
// (".<name>.<pid>.<tid>.<n>.tmp", or the older ".<name>.<pid>.tmp"): a reader listing a
// folder while a writer works in it passes such names over.
bool is_atomic_temp_name(std::string_view file_name);

// Removes the temporaries of killed atomic writes from the folder `dir` into which a write
// puts the files `names`: a regular file goes only when its name is exactly
// ".<name>.<pid>.<tid>.<n>.tmp" for one of `names` (decimal numbers as the writer prints
// them), no process `pid` exists on this host (kill answers ESRCH; EPERM counts as alive),
// and it was last modified more than an hour ago, since a pid says nothing about another
// host or container sharing the folder. Best effort: the folder is listed once, and a name
// that cannot be examined or removed is left alone; nothing is reported.
using NameSet = std::set<std::string, std::less<>>;
void remove_stale_temps(const std::string& dir, const NameSet& names);
// The same for the files a write put at the paths `targets`: each folder is listed once,
// with the names written into it.
void remove_stale_temps_of(const std::vector<std::string>& targets);

// Folders that must appear complete: builds the folder `target` in a fresh temporary
// sibling (".<name>.<pid>.<tid>.<n>.tmp", created with mode 0777 less the umask; the parent
// folders are created when missing), calls fill(temporary folder path), then renames the
// temporary folder onto `target`. When fill fails, or the rename does, the temporary folder is
// removed with everything in it and the error is returned. When `target` already exists as
// a non-empty folder: with replace false the error is "Directory not empty (os error 39)"
// (another writer got there first); with replace true the two folders are swapped in one
// step and the old content is removed afterwards.
Result<void> build_dir_atomic(const std::string& target,
                              const std::function<Result<void>(const std::string&)>& fill,
                              bool replace = false);

// Removes a file, a symbolic link (not what it points to) or a folder with everything in
// it. A missing path is fine.
Result<void> remove_all(const std::string& path);

// Makes way for a rename onto `target`: removes what stands there that the rename could not
// replace, which would fail every later write of that path: anything but a folder where a
// folder is to go (`folder` true), a folder where a file is to go. Links are not followed (a
// rename replaces the link itself). Nothing there, or something of the right kind, is left.
Result<void> clear_for_rename(const std::string& target, bool folder);

// Creates the folder and every missing ancestor (mode 0777 less the umask); an existing
// folder is fine.
Result<void> create_dirs(const std::string& path);

Result<void> remove_file(const std::string& path);

// These follow symbolic links and answer false when the path cannot be examined.
bool exists(const std::string& path);
bool is_dir(const std::string& path);
bool is_file(const std::string& path);

// What a path names, links followed: the same file or folder reached by two paths has the
// same identity. None when the path cannot be examined.
struct FileId {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const FileId&) const = default;
};
std::optional<FileId> file_id(const std::string& path);

// The working folder of the process, or none when it cannot be read (removed, too long).
std::optional<std::string> current_dir();

// The entry names of a folder in the order the system lists them, without "." and "..".
Result<std::vector<std::string>> list_dir(const std::string& path);

// The parent part of a "/"-separated path ("" when there is none), and the path joined with
// a relative part. platform/path.h has the component-wise forms.
std::string parent_path(std::string_view path);
std::string join(std::string_view base, std::string_view rel);

}  // namespace platform::fs
