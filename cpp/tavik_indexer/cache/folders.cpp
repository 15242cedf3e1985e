#include "tavik_indexer/cache/folders.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/fs.h"
#include "platform/path.h"
#include "platform/utf8.h"
#include "plenko_tools/paths.h"

namespace tavik_indexer::cache {

std::string expand_tilde(std::string_view path) {
  if (!path.starts_with("~/")) return std::string(path);
  auto home = plenko_tools::paths::home_dir();
  if (!home) return std::string(path);
  const std::string text = platform::utf8::to_lossy(path);
  std::string_view rest = text;
  while (rest.starts_with("~/")) rest.remove_prefix(2);
  return (*home / std::filesystem::path(rest)).string();
}

bool is_writable_dir(const std::string& folder) {
  std::string probe = platform::fs::join(folder, std::string(kProbeFileName) + ".XXXXXX");
  const int fd = ::mkostemp(probe.data(), O_CLOEXEC);
  if (fd < 0) return false;
  ::unlink(probe.c_str());
  ::close(fd);
  return true;
}

bool disk_available(const std::string& folder) {
  if (::getenv(kForceMemoryEnv) != nullptr) return false;
  // The system reads a path only up to a NUL byte, so such a folder would be a shorter one
  // that the caller never named (and its parents would be created).
  if (platform::path::has_nul(folder)) return false;
  const std::string path = expand_tilde(folder);
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode) && is_writable_dir(path);
  const std::string parent = platform::fs::parent_path(path);
  if (parent.empty()) return false;
  if (!platform::fs::exists(parent) && !platform::fs::create_dirs(parent)) return false;
  return platform::fs::is_dir(parent) && is_writable_dir(parent);
}

}  // namespace tavik_indexer::cache
