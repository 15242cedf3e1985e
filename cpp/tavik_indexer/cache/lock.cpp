#include "tavik_indexer/cache/lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <thread>

#include "platform/fs.h"

namespace tavik_indexer::cache {

namespace {

constexpr std::chrono::milliseconds kWaitLimit{5000};
constexpr std::chrono::milliseconds kPause{50};

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

std::optional<BuildLock> BuildLock::claim(const std::string& path, int fd) {
  struct stat held, named;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &held) != 0 || ::lstat(path.c_str(), &named) != 0 ||
      !same_file(held, named)) {
    ::close(fd);
    return std::nullopt;
  }
  const std::string pid = std::to_string(::getpid()) + "\n";
  if (::ftruncate(fd, 0) == 0) (void)!::pwrite(fd, pid.data(), pid.size(), 0);
  return BuildLock(path, fd, held.st_dev, held.st_ino);
}

Result<BuildLock> BuildLock::acquire(const std::string& folder) { return acquire(folder, kWaitLimit); }

Result<BuildLock> BuildLock::acquire(const std::string& folder, std::chrono::milliseconds wait_limit) {
  const std::string path = platform::fs::join(folder, kLockFileName);
  if (auto made = platform::fs::create_dirs(folder); !made) return platform::fail(std::move(made.error()));
  const auto deadline = std::chrono::steady_clock::now() + wait_limit;
  bool pause = false;
  for (;;) {
    if (pause) std::this_thread::sleep_for(kPause);
    pause = true;
    int err;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      // Another waiter may have opened the new file and locked it first; it owns it then.
      if (auto lock = claim(path, fd)) return std::move(*lock);
      err = EEXIST;
    } else {
      err = errno;
      if (err == EEXIST) {
        // The file in the way is free when its advisory lock can be taken: its owner is gone.
        const int existing = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (existing >= 0) {
          if (auto lock = claim(path, existing)) return std::move(*lock);
        } else if (errno == ENOENT && std::chrono::steady_clock::now() < deadline) {
          pause = false;  // released between the two opens: create it at once
          continue;
        }
      }
    }
    if (std::chrono::steady_clock::now() >= deadline) return platform::fail(platform::fs::os_error_text(err));
  }
}

BuildLock::BuildLock(BuildLock&& other) noexcept
    : path_(std::move(other.path_)), fd_(other.fd_), dev_(other.dev_), ino_(other.ino_) {
  other.fd_ = -1;
}

BuildLock::~BuildLock() {
  if (fd_ < 0) return;
  // Unlink before closing: the advisory lock still keeps waiters out until the close, and a
  // waiter that then locks the unlinked file sees that the path names another file.
  struct stat named;
  if (::lstat(path_.c_str(), &named) == 0 && named.st_dev == dev_ && named.st_ino == ino_) ::unlink(path_.c_str());
  ::close(fd_);
}

}  // namespace tavik_indexer::cache
