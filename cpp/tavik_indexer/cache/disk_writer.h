// The disk writer: one background thread that writes finished cache entries while requests
// go on.
//
// Jobs are written one at a time, in the order they were queued, on a detached thread named
// "tavik-cache-wrt" (thread names hold 15 bytes), started by the first enqueue. The queue has
// no bound and enqueue never waits for a write. When the thread cannot be started, one line
// goes to standard error and the writer turns synchronous for good: every job is written on
// the calling thread before enqueue returns. A forked child inherits no thread: it drops the
// jobs it inherited (its parent writes them) and starts a thread of its own at its first
// enqueue. Failed writes are reported nowhere.
//
// At interpreter exit the process waits, at most kExitWaitLimit, until the jobs queued before
// the wait began are written (wait_for_queued_writes_at_exit); later jobs, and jobs still
// queued at the deadline, are lost, and the entries they would have completed stay invalid.
//
// Thread-safe: any thread may enqueue. The writer's lock is held only to hand a job over and
// never together with another lock; callers enqueue with no other lock held.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace tavik_indexer::cache {

// A write waiting for the writer thread; it owns the values it writes.
using DiskWriteJob = std::move_only_function<void()>;

inline constexpr const char* kWriterThreadName = "tavik-cache-wrt";
inline constexpr const char* kWriterStartFailed =
    "tavik cache disk writer thread failed to start; using synchronous writes";

class DiskWriter {
 public:
  // Starts `body` on a new detached thread; false when no thread can be started.
  using ThreadStarter = bool (*)(std::function<void()> body);

  explicit DiskWriter(ThreadStarter start = &start_writer_thread);

  void enqueue(DiskWriteJob job);
  // True once the thread has failed to start: jobs are written by enqueue itself.
  bool synchronous() const;
  // Waits until every job queued before the call has been run, or until `limit` has passed;
  // true when they have been.
  bool wait_written(std::chrono::steady_clock::duration limit);
  // In a forked child: forgets the parent's thread and queue (see above).
  void reset_after_fork();

  static bool start_writer_thread(std::function<void()> body);

 private:
  struct State;
  static void run(const std::shared_ptr<State>& state);

  ThreadStarter start_;
  // Shared with the thread, which keeps it alive for as long as it runs.
  std::shared_ptr<State> state_;
};

// The process-wide writer, created on first use (which also arranges its reset in forked
// children). Never destroyed.
DiskWriter& disk_writer();

inline constexpr std::chrono::seconds kExitWaitLimit{5};

// For the interpreter's exit: waits at most kExitWaitLimit for the jobs queued so far on the
// process-wide writer (none when it was never created; in a forked child, only the child's
// own). Takes no lock but the writer's, so it runs without the interpreter lock.
void wait_for_queued_writes_at_exit();

}  // namespace tavik_indexer::cache
