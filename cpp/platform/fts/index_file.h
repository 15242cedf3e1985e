// Writing an Index to one file and reading it back (format in index_format.h).
//
// A file is written under a temporary name in the target's folder and renamed into place,
// so readers in this or any other process see either no file or a complete one. A file read
// back is checked (magic, version, checksum, every offset) before it is used, then kept in
// memory whole; the Index it gives is as immutable and thread-safe as a built one. Both
// functions are thread-safe; concurrent writers of one path leave one of their files.
#pragma once

#include <string>

#include "platform/fts/index.h"
#include "platform/result.h"

namespace platform::fts {

Result<void> write_index_file(const Index& index, const std::string& path);
Result<Index> read_index_file(const std::string& path);

// "No such file or directory (os error 2)": the operating system's text for an errno value.
std::string os_error_text(int err);

}  // namespace platform::fts
