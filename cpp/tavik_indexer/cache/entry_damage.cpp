#include "tavik_indexer/cache/entry_damage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/fd.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/utf8.h"

namespace tavik_indexer::cache {

namespace {

constexpr std::string_view kHeaderOpen = "---\n";
constexpr std::string_view kHeaderClose = "\n---\n";

enum class FileRead { sound, damaged, not_a_file };

using platform::Fd;

// Reads the files of one folder through a descriptor of the folder, so that each open looks up
// one name, into one buffer kept (and not zeroed) from one file to the next.
class FolderReader {
 public:
  explicit FolderReader(const std::string& folder)
      : folder_(folder),
        dir_(platform::path::has_nul(folder) ? -1 : ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)),
        dir_error_(dir_.get() < 0 ? errno : 0) {}

  // What the file `name` of the folder holds. A registration reads tens of these per entry, so
  // a sound one costs an open, a read and a close: a read that returns less than it asked for
  // has met the end of a regular file, and the file's kind is asked (fstat) only when it fills
  // the buffer or is not sound. Not opened blocking: a FIFO put where a file was must not stall
  // the registration. A file that cannot be opened is looked up as platform::fs::is_file does,
  // which tells a file that is there but unreadable (damaged) from no file; one that the process
  // lacks the resources to open (descriptors, memory) is there and taken as sound, as it was
  // before the check, since nothing is known of it.
  FileRead read(const std::string& name) {
    if (dir_.get() < 0) return looked_up(name, dir_error_);
    Fd fd(::openat(dir_.get(), name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) return looked_up(name, errno);
    size_t got = 0;
    bool regular_known = false;
    for (;;) {
      if (got == capacity_) {
        // A full buffer: a device or a pipe may never end, and a regular file says how long it is.
        if (!regular_known) {
          struct stat st;
          if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return FileRead::not_a_file;
          regular_known = true;
          grow(std::max(capacity_ * 2, static_cast<size_t>(st.st_size) + 1), got);
        } else {
          grow(capacity_ * 2, got);
        }
      }
      const ssize_t n = ::read(fd.get(), buffer_.get() + got, capacity_ - got);
      if (n < 0) {
        if (errno == EINTR) continue;
        return regular(fd.get()) ? FileRead::damaged : FileRead::not_a_file;
      }
      got += static_cast<size_t>(n);
      if (n == 0 || got < capacity_) break;
    }
    if (stored_text_sound(std::string_view(buffer_.get(), got))) return FileRead::sound;
    return regular(fd.get()) ? FileRead::damaged : FileRead::not_a_file;
  }

 private:
  static constexpr size_t kFirstCapacity = 64 * 1024;

  static bool regular(int fd) {
    struct stat st;
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  }

  FileRead looked_up(const std::string& name, int open_error) const {
    if (!platform::fs::is_file(platform::path::join(folder_, name))) return FileRead::not_a_file;
    const bool resources = open_error == EMFILE || open_error == ENFILE || open_error == ENOMEM;
    return resources ? FileRead::sound : FileRead::damaged;
  }

  // A buffer of `capacity` bytes holding the first `kept` bytes of the present one.
  void grow(size_t capacity, size_t kept) {
    auto bigger = std::make_unique_for_overwrite<char[]>(capacity);
    if (kept > 0) std::memcpy(bigger.get(), buffer_.get(), kept);
    buffer_ = std::move(bigger);
    capacity_ = capacity;
  }

  const std::string& folder_;
  Fd dir_;
  int dir_error_;
  std::unique_ptr<char[]> buffer_ = std::make_unique_for_overwrite<char[]>(kFirstCapacity);
  size_t capacity_ = kFirstCapacity;
};

StoredFiles files_state(const std::string& folder, char prefix, std::span<const uint32_t> ids) {
  if (ids.empty()) return StoredFiles::sound;
  FolderReader reader(folder);
  StoredFiles state = StoredFiles::sound;
  std::string name;
  for (uint32_t id : ids) {
    name.assign(1, prefix);
    name += std::to_string(id);
    name += ".md";
    switch (reader.read(name)) {
      case FileRead::not_a_file:
        return StoredFiles::missing;
      case FileRead::damaged:
        state = StoredFiles::damaged;
        break;
      case FileRead::sound:
        break;
    }
  }
  return state;
}

}  // namespace

bool stored_text_sound(std::string_view bytes) {
  if (!bytes.starts_with(kHeaderOpen)) return false;
  if (bytes.find(kHeaderClose, kHeaderOpen.size() - 1) == std::string_view::npos) return false;
  return platform::utf8::is_valid(bytes);
}

StoredFiles node_files_state(const std::string& entry_dir, std::span<const uint32_t> node_ids) {
  return files_state(platform::path::join(entry_dir, "nodes"), 'n', node_ids);
}

StoredFiles chunk_files_state(const std::string& chunk_folder, std::span<const uint32_t> chunk_ids) {
  return files_state(chunk_folder, 'c', chunk_ids);
}

}  // namespace tavik_indexer::cache
