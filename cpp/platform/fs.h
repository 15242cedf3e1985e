// File and folder helpers whose errors read like the operating system's.
//
// Every error text is the system's message for the failing call followed by
// " (os error N)", e.g. "No such file or directory (os error 2)", with no path or prefix
// added; callers add context where they need it. Files are read and written whole. Paths
// are used as given (no "~" expansion). Stateless and thread-safe; two threads writing the
// same target with write_file_atomic share one temporary name, so callers keep them apart.
#pragma once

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
// creates the parent folders when missing, writes ".<name>.<pid>.tmp" beside the target
// and renames it into place. A failed rename removes the temporary file. A path without a
// file name gives "invalid output path: <path>".
Result<void> write_file_atomic(const std::string& path, std::string_view bytes);

// Creates the folder and every missing ancestor (mode 0777 less the umask); an existing
// folder is fine.
Result<void> create_dirs(const std::string& path);

Result<void> remove_file(const std::string& path);

// These follow symbolic links and answer false when the path cannot be examined.
bool exists(const std::string& path);
bool is_dir(const std::string& path);
bool is_file(const std::string& path);

// The entry names of a folder in the order the system lists them, without "." and "..".
Result<std::vector<std::string>> list_dir(const std::string& path);

// The parent part of a "/"-separated path ("" when there is none), and the path joined with
// a relative part.
std::string parent_path(std::string_view path);
std::string join(std::string_view base, std::string_view rel);

}  // namespace platform::fs
