// The build lock of a cache folder: one builder at a time, thread or process, fills it.
//
// The lock is the file "<folder>/.build.lock" held under an exclusive advisory lock (flock)
// for as long as the BuildLock lives; the file holds the owner's process id and a newline,
// for people looking at the folder. A lock file that exists but whose advisory lock can be
// taken belongs to nobody (its owner has exited): it is taken over in place, whatever its
// age or modification time. A lock file that is held is waited for, polling every 50 ms,
// for at most 5 seconds after acquire starts; then acquire fails and the caller works
// without the folder.
//
// Release removes the file only while the path still names the file this lock holds, so a
// releasing owner never removes a successor's lock. Advisory locks belong to an open file,
// so two threads of one process exclude each other exactly as two processes do. A
// BuildLock is used by one thread; acquire is safe to call from any number of threads.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>

#include "platform/result.h"

namespace tavik_indexer::cache {

using platform::Result;

inline constexpr const char* kLockFileName = ".build.lock";

class BuildLock {
 public:
  // Creates the folder (and its ancestors) when missing, then takes the lock. Fails with the
  // system's text when the folder cannot be created, or with "File exists (os error 17)"
  // when another owner still holds the lock at the deadline.
  static Result<BuildLock> acquire(const std::string& folder);
  // The same with another waiting limit (tests).
  static Result<BuildLock> acquire(const std::string& folder, std::chrono::milliseconds wait_limit);

  BuildLock(BuildLock&& other) noexcept;
  BuildLock& operator=(BuildLock&&) = delete;
  BuildLock(const BuildLock&) = delete;
  BuildLock& operator=(const BuildLock&) = delete;
  ~BuildLock();

  const std::string& path() const { return path_; }

 private:
  BuildLock(std::string path, int fd, dev_t dev, ino_t ino) : path_(std::move(path)), fd_(fd), dev_(dev), ino_(ino) {}
  // Takes the advisory lock of the open file `fd` and keeps it when `path` still names that
  // file; otherwise closes `fd`. The owner's process id replaces whatever the file held.
  static std::optional<BuildLock> claim(const std::string& path, int fd);

  std::string path_;
  int fd_ = -1;  // open lock file, holding the advisory lock; -1 once moved from
  dev_t dev_ = 0;
  ino_t ino_ = 0;
};

}  // namespace tavik_indexer::cache
