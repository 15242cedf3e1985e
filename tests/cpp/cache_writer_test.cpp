// The disk writer: order, hand-over without waiting, synchronous fallback, thread name and
// the restart in a forked child.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tavik_indexer/cache/disk_writer.h"
#include "platform/fs.h"
#include "platform/json/parse.h"
#include "tavik_indexer/cache/memory_config.h"
#include "tavik_indexer/cache/write_jobs.h"

namespace cache = tavik_indexer::cache;
using namespace std::chrono_literals;

namespace {

// The first job blocks until all 202 later jobs are queued. finished only becomes ready if every
// enqueue returned without waiting for a write and the throwing job did not stop the jobs after
// it. The recorded worker id shows the jobs ran off the test thread.
TEST(DiskWriter, WritesInOrderWithoutBlockingTheCaller) {
  cache::DiskWriter writer;
  std::mutex lock;
  std::vector<int> order;
  std::promise<void> go, finished;
  std::shared_future<void> go_signal = go.get_future().share();
  std::thread::id worker;
  // The first job waits until every job has been queued: enqueue never waits for a write.
  writer.enqueue([&, go_signal] {
    go_signal.wait();
    worker = std::this_thread::get_id();
  });
  for (int i = 0; i < 200; ++i) {
    writer.enqueue([&, i] {
      std::lock_guard held(lock);
      order.push_back(i);
    });
  }
  // A job that throws sits between the numbered jobs and finished; finished is still set
  // afterwards.
  writer.enqueue([&] { throw std::runtime_error("a failed write"); });
  writer.enqueue([&] { finished.set_value(); });
  go.set_value();
  ASSERT_EQ(finished.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_NE(worker, std::this_thread::get_id());
  EXPECT_FALSE(writer.synchronous());
  // finished was set by the last job, so all numbered jobs are done; the lock only orders the read
  // of `order`.
  std::lock_guard held(lock);
  ASSERT_EQ(order.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(order[i], i);
}

// A starter that returns false stands for a thread that never starts. The writer then runs each
// job inside enqueue, prints kWriterStartFailed once, and does not try to start again on later
// jobs, so attempts stays 1.
TEST(DiskWriter, SynchronousWhenNoThreadStarts) {
  // Static so the captureless lambda can count calls.
  static std::atomic<int> attempts{0};
  cache::DiskWriter writer([](std::function<void()>) {
    ++attempts;
    return false;
  });
  ::testing::internal::CaptureStderr();
  int written = 0;
  for (int i = 1; i <= 3; ++i) {
    writer.enqueue([&] { ++written; });
    EXPECT_EQ(written, i);  // written before enqueue returned
  }
  // Even in synchronous mode, the exception does not leave enqueue and adds nothing to stderr.
  writer.enqueue([] { throw std::runtime_error("a failed write passes silently"); });
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), std::string(cache::kWriterStartFailed) + "\n");
  EXPECT_EQ(attempts.load(), 1);
  EXPECT_TRUE(writer.synchronous());
}

std::string current_thread_name() {
  char name[32] = {};
  ::pthread_getname_np(::pthread_self(), name, sizeof name);
  return name;
}

// The process-wide writer runs its jobs on a thread named "tavik-cache-wrt". After fork, the child
// must still get its job run by the writer.
TEST(DiskWriter, ProcessWriterThreadAndForkedChild) {
  std::promise<std::string> name;
  cache::disk_writer().enqueue([&] { name.set_value(current_thread_name()); });
  auto seen = name.get_future();
  ASSERT_EQ(seen.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(seen.get(), "tavik-cache-wrt");

  // The child has no writer thread of its own until its first job starts one.
  const pid_t child = ::fork();
  if (child == 0) {
    std::atomic<bool> done{false};
    cache::disk_writer().enqueue([&] { done = true; });
    // The child polls up to 500 times at 10 ms, about 5 s, and exits 3 if its job never ran.
    for (int i = 0; i < 500 && !done; ++i) std::this_thread::sleep_for(10ms);
    ::_exit(done ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// wait_written returns true once the queue is empty. It returns false only after the full limit
// has passed while a job is still running.
TEST(DiskWriter, WaitForQueuedJobsEndsWhenTheyAreWrittenOrAtTheLimit) {
  cache::DiskWriter writer;
  std::atomic<int> written{0};
  for (int i = 0; i < 20; ++i) {
    writer.enqueue([&] {
      std::this_thread::sleep_for(5ms);
      ++written;
    });
  }
  EXPECT_TRUE(writer.wait_written(10s));
  EXPECT_EQ(written.load(), 20);
  // With nothing queued, even a zero limit succeeds.
  EXPECT_TRUE(writer.wait_written(0s));  // nothing queued: no wait

  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  writer.enqueue([released] { released.wait(); });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(writer.wait_written(100ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
  release.set_value();
  EXPECT_TRUE(writer.wait_written(10s));
}

// The parent's writer is stuck in a job that is already running, which `started` guarantees before
// the fork. The forked child's exit wait must return within 1 s, so it does not wait on the
// parent's queue.
TEST(DiskWriter, ExitWaitEndsAtTheLimitAndAForkedChildSkipsTheParentsQueue) {
  std::promise<void> release, started;
  std::shared_future<void> released = release.get_future().share();
  cache::disk_writer().enqueue([released, &started] {
    started.set_value();
    released.wait();
  });
  started.get_future().wait();
  const pid_t child = ::fork();
  if (child == 0) {
    const auto start = std::chrono::steady_clock::now();
    cache::wait_for_queued_writes_at_exit();
    ::_exit(std::chrono::steady_clock::now() - start < 1s ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The parent's own wait gives up on a job that outlasts the limit, so a stuck write never
  // keeps the process from ending...
  auto start = std::chrono::steady_clock::now();
  cache::wait_for_queued_writes_at_exit();
  const auto waited = std::chrono::steady_clock::now() - start;
  // The upper bound leaves 10 s of slack above kExitWaitLimit for scheduling.
  EXPECT_GE(waited, cache::kExitWaitLimit);
  EXPECT_LT(waited, cache::kExitWaitLimit + 10s);
  // ...and sees a job through that ends within it.
  release.set_value();
  start = std::chrono::steady_clock::now();
  cache::wait_for_queued_writes_at_exit();
  EXPECT_LT(std::chrono::steady_clock::now() - start, cache::kExitWaitLimit);
}

// In this map, the two top-level files are dropped and the three under schemas/ are kept,
// including the decomposed tools.json.
TEST(WriteJobs, CacheFilesOnly) {
  const plenko_tools::build::FileMap files = {{"tools.json", "[]"},
                                              {"manifest.json", "{}"},
                                              {"schemas/full/a.json", "{}"},
                                              {"schemas/decomposed/tools.json", "x"},
                                              {"schemas/decomposed/a.json", "{}"}};
  const plenko_tools::build::FileMap expected = {
      {"schemas/full/a.json", "{}"}, {"schemas/decomposed/tools.json", "x"}, {"schemas/decomposed/a.json", "{}"}};
  EXPECT_EQ(cache::cache_files_only(files), expected);
}

// Builds a skills index holding one file, under `key`, with `text` as its content.
tavik_indexer::pageindex::SkillsIndex index_of(const std::string& key, const std::string& text) {
  tavik_indexer::pageindex::SkillsIndex index;
  index.files[key] = text;
  return index;
}

TEST(WriteJobs, SkillsIndexInTheBackgroundOrAtOnce) {
  namespace pfs = platform::fs;
  std::string tmpl = ::testing::TempDir() + "cache_writer_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  const std::string dir = tmpl;

  // With asynchronous writes on, the call hands the entry over and returns; the writer takes
  // jobs in the order they came.
  cache::configure_memory_cache(*platform::json::parse("{}"));
  std::promise<void> go, done;
  std::shared_future<void> go_signal = go.get_future().share();
  // This blocking job holds the writer, so both index jobs queue behind it. The absence of dir/a
  // before release shows the calls wrote nothing themselves.
  cache::disk_writer().enqueue([go_signal] { go_signal.wait(); });
  cache::maybe_enqueue_skills_index(dir + "/a", index_of("nodes/n1.md", "first"));
  cache::maybe_enqueue_skills_index(dir + "/a", index_of("nodes/n1.md", "second"));
  cache::disk_writer().enqueue([&] { done.set_value(); });
  EXPECT_FALSE(pfs::exists(dir + "/a"));
  go.set_value();
  ASSERT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
  // "second" shows the later job ran after the earlier one for the same folder.
  EXPECT_EQ(pfs::read_file(dir + "/a/nodes/n1.md").value_or(""), "second");

  // Off: written before the call returns; a failed write passes silently.
  cache::configure_memory_cache(*platform::json::parse(R"({"async_disk_writes": false})"));
  cache::maybe_enqueue_skills_index(dir + "/b", index_of("nodes/n1.md", "now"));
  EXPECT_EQ(pfs::read_file(dir + "/b/nodes/n1.md").value_or(""), "now");
  // A key with ".." would land outside dir/c. Neither the folder nor the escaping file appears,
  // and the call reports nothing.
  cache::maybe_enqueue_skills_index(dir + "/c", index_of("../escape.md", "x"));
  EXPECT_FALSE(pfs::exists(dir + "/c"));
  EXPECT_FALSE(pfs::exists(dir + "/escape.md"));
  // Restores the default settings so later tests start from the environment again.
  cache::configure_memory_cache(*platform::json::parse("{}"));
  (void)pfs::remove_all(dir);
}

}  // namespace
