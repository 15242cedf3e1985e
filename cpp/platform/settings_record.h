// A process-wide settings record: one value behind a reader-writer lock.
//
// Readers copy the whole value under the shared lock and work on the copy; a writer replaces
// the whole value under the exclusive lock, so a reader sees the old or the new value, never
// a mix. Each module keeps its record in a function-local static, created on first use and
// never destroyed (threads still at work while the process exits may read it); a thread may
// pin a value it read (Pin below) so that its own reads stay the same for a run.
// The lock is never held while anything else runs.
#pragma once

#include <mutex>
#include <shared_mutex>
#include <utility>

namespace platform {

template <class T>
class SettingsRecord {
 public:
  // While a Pin lives, snapshot() on the thread that made it returns the pinned value, whatever
  // store() does meanwhile: a run that must see one set of settings from start to end reads the
  // record once and pins it on the thread that does the work. Pins nest (the innermost wins)
  // and must be destroyed on their own thread, in reverse order of creation. The pin is per
  // value type, so each record type has its own (every module keeps one record per type).
  class Pin {
   public:
    explicit Pin(T value) : value_(std::move(value)), outer_(pinned_) { pinned_ = &value_; }
    ~Pin() { pinned_ = outer_; }
    Pin(const Pin&) = delete;
    Pin& operator=(const Pin&) = delete;

   private:
    T value_;
    const T* outer_;
  };

  T snapshot() const {
    if (pinned_ != nullptr) return *pinned_;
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
  static inline thread_local const T* pinned_ = nullptr;
};

}  // namespace platform
