// A process-wide settings record: one value behind a reader-writer lock.
//
// Readers copy the whole value under the shared lock and work on the copy; a writer replaces
// the whole value under the exclusive lock, so a reader sees the old or the new value, never
// a mix. Each module keeps its record in a function-local static, created on first use.
// The lock is never held while anything else runs.
#pragma once

#include <mutex>
#include <shared_mutex>
#include <utility>

namespace platform {

template <class T>
class SettingsRecord {
 public:
  T snapshot() const {
    std::shared_lock lock(lock_);
    return value_;
  }
  void store(T value) {
    std::unique_lock lock(lock_);
    value_ = std::move(value);
  }

 private:
  mutable std::shared_mutex lock_;
  T value_{};
};

}  // namespace platform
