#include "tavik_indexer/cache/disk_writer.h"

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace tavik_indexer::cache {

struct DiskWriter::State {
  std::mutex lock;
  std::condition_variable ready;
  std::deque<DiskWriteJob> queue;
  // Jobs handed to the queue and jobs run to their end, for wait_written.
  uint64_t queued = 0;
  uint64_t finished = 0;
  std::condition_variable progress;
  bool thread_running = false;
  bool synchronous = false;
};

DiskWriter::DiskWriter(ThreadStarter start) : start_(start), state_(std::make_shared<State>()) {}

bool DiskWriter::start_writer_thread(std::function<void()> body) {
  try {
    std::thread thread([body = std::move(body)] {
      ::pthread_setname_np(::pthread_self(), kWriterThreadName);
      body();
    });
    thread.detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

void DiskWriter::run(const std::shared_ptr<State>& state) {
  for (;;) {
    DiskWriteJob job;
    {
      std::unique_lock held(state->lock);
      state->ready.wait(held, [&] { return !state->queue.empty(); });
      job = std::move(state->queue.front());
      state->queue.pop_front();
    }
    try {
      job();
    } catch (...) {
      // A write that fails in any way is dropped; the writer goes on with the next one.
    }
    job = nullptr;  // its values are released before the job counts as finished
    {
      std::lock_guard held(state->lock);
      ++state->finished;
    }
    state->progress.notify_all();
  }
}

void DiskWriter::enqueue(DiskWriteJob job) {
  const std::shared_ptr<State> state = state_;
  std::unique_lock held(state->lock);
  if (!state->synchronous && !state->thread_running) {
    if (start_([state] { run(state); })) {
      state->thread_running = true;
    } else {
      state->synchronous = true;
      std::fprintf(stderr, "%s\n", kWriterStartFailed);
      std::fflush(stderr);
    }
  }
  if (state->synchronous) {
    held.unlock();
    try {
      job();
    } catch (...) {
    }
    return;
  }
  state->queue.push_back(std::move(job));
  ++state->queued;
  held.unlock();
  state->ready.notify_one();
}

bool DiskWriter::synchronous() const {
  std::lock_guard held(state_->lock);
  return state_->synchronous;
}

bool DiskWriter::wait_written(std::chrono::steady_clock::duration limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const std::shared_ptr<State> state = state_;
  std::unique_lock held(state->lock);
  const uint64_t target = state->queued;
  return state->progress.wait_until(held, deadline, [&] { return state->finished >= target; });
}

void DiskWriter::reset_after_fork() {
  // The parent's state may have been locked by a thread that does not exist here, so it is
  // left untouched (and never freed: the absent thread's reference keeps it).
  auto fresh = std::make_shared<State>();
  fresh->synchronous = state_->synchronous;
  state_ = std::move(fresh);
}

namespace {
// The process-wide writer once it exists, for the fork handler, which must not wait on the
// one-time initialisation of disk_writer().
std::atomic<DiskWriter*> g_writer{nullptr};
}  // namespace

DiskWriter& disk_writer() {
  static DiskWriter* writer = [] {
    auto* w = new DiskWriter();
    g_writer.store(w);
    ::pthread_atfork(nullptr, nullptr, [] {
      if (DiskWriter* w = g_writer.load()) w->reset_after_fork();
    });
    return w;
  }();
  return *writer;
}

void wait_for_queued_writes_at_exit() {
  if (DiskWriter* w = g_writer.load()) (void)w->wait_written(kExitWaitLimit);
}

}  // namespace tavik_indexer::cache
