// Two independent jobs on two threads of their own, both always joined, with one outcome.
//
// The coordinated request runs the skills pipeline and the tools pipeline side by side with
// this. A job returns a value or an error text; a job that ends abnormally (an exception
// escapes it) is reported as "<name> BM25 coordinator thread panicked". The first job's
// outcome decides first: when it failed, the second's outcome is discarded whatever it was.
// When a thread cannot be started, the one already running is joined and the call fails
// with "could not start the <name> BM25 coordinator thread: <reason>"; nothing is left
// running and the process goes on.
//
// Thread-safe: each call owns its two threads; the jobs must not share unguarded state.
#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "platform/result.h"

namespace tavik_indexer::pipeline {

// Starts a thread running `body`; throws std::system_error when the system refuses one (as
// std::thread's constructor does). Tests give their own to see what a refusal does.
using ThreadStarter = std::function<std::thread(std::function<void()> body)>;

inline std::thread start_std_thread(std::function<void()> body) { return std::thread(std::move(body)); }

namespace thread_pair_detail {

template <class T>
struct Outcome {
  std::optional<platform::Result<T>> result;  // empty: the job ended abnormally
};

template <class T, class Job>
std::function<void()> guarded(Job& job, Outcome<T>& out) {
  return [&job, &out] {
    try {
      out.result.emplace(job());
    } catch (...) {
      out.result.reset();
    }
  };
}

template <class T>
platform::Result<T> decide(Outcome<T>& out, const char* name) {
  if (!out.result) return platform::fail(std::string(name) + " BM25 coordinator thread panicked");
  return std::move(*out.result);
}

inline std::string start_failure(const char* name, std::string_view reason) {
  return std::string("could not start the ") + name + " BM25 coordinator thread: " + std::string(reason);
}

// Starts one thread; a refusal (or any other failure to start, such as running out of
// memory for the thread's state) becomes an error text instead of unwinding past a running
// thread, which would end the process.
inline platform::Result<std::thread> try_start(const ThreadStarter& start, std::function<void()> body,
                                               const char* name) {
  try {
    return start(std::move(body));
  } catch (const std::exception& e) {
    return platform::fail(start_failure(name, e.what()));
  } catch (...) {
    return platform::fail(start_failure(name, "unknown error"));
  }
}

}  // namespace thread_pair_detail

// Runs first() and second() on two new threads and joins both (the first, then the second).
template <class A, class B, class JobA, class JobB>
platform::Result<std::pair<A, B>> run_pair(const char* first_name, JobA first, const char* second_name, JobB second,
                                           const ThreadStarter& start = start_std_thread) {
  using namespace thread_pair_detail;
  Outcome<A> a;
  Outcome<B> b;
  auto ta = try_start(start, guarded<A>(first, a), first_name);
  if (!ta) return platform::fail(std::move(ta.error()));
  auto tb = try_start(start, guarded<B>(second, b), second_name);
  if (!tb) {
    ta->join();
    return platform::fail(std::move(tb.error()));
  }
  ta->join();
  tb->join();
  auto ra = decide(a, first_name);
  if (!ra) return platform::fail(std::move(ra.error()));
  auto rb = decide(b, second_name);
  if (!rb) return platform::fail(std::move(rb.error()));
  return std::pair<A, B>(std::move(*ra), std::move(*rb));
}

}  // namespace tavik_indexer::pipeline
