// The coordinator's two threads: outcomes in order, abnormal ends, refused threads.
#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>

#include "tavik_indexer/pipeline/thread_pair.h"

namespace pipeline = tavik_indexer::pipeline;
using platform::Result;

namespace {

enum class Ends { value, error, panic };

Result<int> job(Ends how, int value, const char* error, std::atomic<int>& ran) {
  ++ran;
  if (how == Ends::panic) throw std::runtime_error("boom");
  if (how == Ends::error) return platform::fail(error);
  return value;
}

}  // namespace

TEST(ThreadPair, FirstOutcomeDecidesFirst) {
  struct Case {
    Ends skills, tools;
    const char* expected;  // null: both values
  };
  const Case cases[] = {
      {Ends::value, Ends::value, nullptr},
      {Ends::error, Ends::value, "skills failed"},
      {Ends::error, Ends::error, "skills failed"},
      {Ends::error, Ends::panic, "skills failed"},
      {Ends::panic, Ends::error, "skills BM25 coordinator thread panicked"},
      {Ends::panic, Ends::value, "skills BM25 coordinator thread panicked"},
      {Ends::value, Ends::error, "tools failed"},
      {Ends::value, Ends::panic, "tools BM25 coordinator thread panicked"},
  };
  for (const Case& c : cases) {
    std::atomic<int> ran = 0;
    auto r = pipeline::run_pair<int, int>(
        "skills", [&] { return job(c.skills, 1, "skills failed", ran); }, "tools",
        [&] { return job(c.tools, 2, "tools failed", ran); });
    EXPECT_EQ(ran.load(), 2);  // both always ran to the end before the call returned
    if (c.expected) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), c.expected);
    } else {
      ASSERT_TRUE(r.has_value()) << r.error();
      EXPECT_EQ(*r, (std::pair<int, int>(1, 2)));
    }
  }
}

TEST(ThreadPair, RefusedThreadJoinsWhatStarted) {
  for (int refuse_at : {1, 2}) for (bool out_of_memory : {false, true}) {
    int calls = 0;
    pipeline::ThreadStarter starter = [&](std::function<void()> body) {
      if (++calls == refuse_at) {
        if (out_of_memory) throw std::bad_alloc();
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      }
      return std::thread(std::move(body));
    };
    std::atomic<int> ran = 0;
    auto r = pipeline::run_pair<int, int>(
        "skills", [&] { return job(Ends::value, 1, "", ran); }, "tools", [&] { return job(Ends::value, 2, "", ran); },
        starter);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().starts_with(refuse_at == 1 ? "could not start the skills BM25 coordinator thread: "
                                                     : "could not start the tools BM25 coordinator thread: "))
        << r.error();
    EXPECT_EQ(ran.load(), refuse_at - 1);  // the skills job, when started, was joined
  }
}
