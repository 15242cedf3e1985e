// Two independent jobs on two threads of their own, both always joined, with one outcome.
//
// The coordinated request runs the skills pipeline and the tools pipeline side by side with
// this. A job gives a value or an error text; a job that ends abnormally (an exception
// escapes it before it gave its outcome) is reported as "<name> BM25 coordinator thread
// panicked". The first job's outcome decides first: when it failed, the second's outcome is
// discarded whatever it was. When a thread cannot be started, the one already running is
// joined and the call fails with "could not start the <name> BM25 coordinator thread:
// <reason>"; nothing is left running and the process goes on.
//
// Each value stays with the thread that built it until the caller releases it; the thread
// then frees what is left of it (a caller may move a value out and free it itself). A job
// may also go on after giving its outcome, to free what it built on the way while the
// caller reads the value.
//
// Thread-safe: each run owns its two threads; the jobs must not share unguarded state.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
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

// What the caller and the two threads of one run wait on.
struct Signals {
  std::mutex lock;
  std::condition_variable changed;
  int delivered = 0;      // jobs that gave their outcome (or ended without one)
  int released = 0;  // how many of the threads, second first, may end: the caller is done with their values

  void deliver() {
    {
      std::lock_guard guard(lock);
      ++delivered;
    }
    changed.notify_all();
  }
  void wait_delivered(int count) {
    std::unique_lock guard(lock);
    changed.wait(guard, [&] { return delivered >= count; });
  }
  void release(int count) {
    {
      std::lock_guard guard(lock);
      released = std::max(released, count);
    }
    changed.notify_all();
  }
  void wait_released(int count) {
    std::unique_lock guard(lock);
    changed.wait(guard, [&] { return released >= count; });
  }
};

template <class T>
struct Outcome {
  std::optional<platform::Result<T>> result;  // empty: the job ended abnormally
};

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

// Hands a job's outcome to the caller; given to jobs of PairRun. Only the first call counts.
template <class T>
class Deliver {
 public:
  Deliver(thread_pair_detail::Outcome<T>& out, thread_pair_detail::Signals& signals) : out_(out), signals_(signals) {}
  void operator()(platform::Result<T> result) {
    if (done_) return;
    out_.result.emplace(std::move(result));
    done_ = true;
    signals_.deliver();
  }
  bool done() const { return done_; }

 private:
  thread_pair_detail::Outcome<T>& out_;
  thread_pair_detail::Signals& signals_;
  bool done_ = false;
};

// One run of two jobs. A job is called as job(Deliver<T>&) on its own thread and gives its
// outcome through it; what the job does after that runs while the caller reads the values.
// The first job starts with the run, the second when start_second is called (the caller may
// prepare its input meanwhile). Not movable: the threads refer to it. The destructor
// releases the values and joins both threads.
template <class A, class B>
class PairRun {
 public:
  template <class JobA>
  PairRun(const char* first_name, JobA first, const char* second_name, ThreadStarter start = start_std_thread)
      : first_name_(first_name), second_name_(second_name), start_(std::move(start)) {
    auto ta = thread_pair_detail::try_start(start_, body<A>(std::move(first), a_, 2), first_name);
    if (!ta) {
      start_error_ = std::move(ta.error());
      return;
    }
    ta_ = std::move(*ta);
  }

  // Starts the second job, unless the first could not be started. When the second cannot be
  // started, the first is released and joined, and wait() gives the start error.
  template <class JobB>
  void start_second(JobB second) {
    if (start_error_ || tb_.joinable()) return;
    auto tb = thread_pair_detail::try_start(start_, body<B>(std::move(second), b_, 1), second_name_);
    if (!tb) {
      start_error_ = std::move(tb.error());
      join();
      return;
    }
    tb_ = std::move(*tb);
  }

  PairRun(const PairRun&) = delete;
  PairRun& operator=(const PairRun&) = delete;
  ~PairRun() { join(); }

  // Waits for both outcomes and decides: both values, borrowed from the run until release(),
  // or the error text (a start error, else the first job's, else the second's).
  platform::Result<std::pair<A*, B*>> wait() {
    if (start_error_) return platform::fail(*start_error_);
    if (!tb_.joinable()) return platform::fail(std::string("the ") + second_name_ + " job was never started");
    signals_.wait_delivered(2);
    auto ra = decide(a_, first_name_);
    if (!ra) return platform::fail(std::move(ra.error()));
    auto rb = decide(b_, second_name_);
    if (!rb) return platform::fail(std::move(rb.error()));
    return std::pair<A*, B*>(*ra, *rb);
  }

  // Lets the second thread free its value and end; what wait() lent of it is gone after this.
  void release() { signals_.release(1); }

  // Releases the values and waits for both threads to end, the second first: the allocator
  // (glibc) gives a thread that ended its arena to the next thread started, latest ended
  // first, so the first job of the next run, which starts first, gets the arena the first job
  // used and the second job the second's, already grown to its size. Ended the other way,
  // the jobs swapped arenas on every run and the larger one grew again each time.
  void join() {
    signals_.release(1);
    if (tb_.joinable()) tb_.join();
    signals_.release(2);
    if (ta_.joinable()) ta_.join();
  }

 private:
  // `order`: 1 for the thread that ends first, 2 for the other.
  template <class T, class Job>
  std::function<void()> body(Job job, thread_pair_detail::Outcome<T>& out, int order) {
    return [this, job = std::move(job), &out, order]() mutable {
      Deliver<T> deliver(out, signals_);
      try {
        job(deliver);
      } catch (...) {
      }
      if (!deliver.done()) {
        out.result.reset();  // ended abnormally, or without an outcome
        signals_.deliver();
      }
      signals_.wait_released(order);
      out.result.reset();  // freed here, on the thread that built it
    };
  }

  template <class T>
  static platform::Result<T*> decide(thread_pair_detail::Outcome<T>& out, const char* name) {
    if (!out.result) return platform::fail(std::string(name) + " BM25 coordinator thread panicked");
    if (!*out.result) return platform::fail(out.result->error());
    return &**out.result;
  }

  const char* first_name_;
  const char* second_name_;
  thread_pair_detail::Signals signals_;
  thread_pair_detail::Outcome<A> a_;
  thread_pair_detail::Outcome<B> b_;
  ThreadStarter start_;
  std::optional<std::string> start_error_;
  std::thread ta_, tb_;
};

// Runs first() and second() (each giving a Result) on two new threads, joins both and
// returns both values, moved out of the threads' hands.
template <class A, class B, class JobA, class JobB>
platform::Result<std::pair<A, B>> run_pair(const char* first_name, JobA first, const char* second_name, JobB second,
                                           const ThreadStarter& start = start_std_thread) {
  PairRun<A, B> run(first_name, [&first](Deliver<A>& deliver) { deliver(first()); }, second_name, start);
  run.start_second([&second](Deliver<B>& deliver) { deliver(second()); });
  auto both = run.wait();
  if (!both) return platform::fail(std::move(both.error()));
  return std::pair<A, B>(std::move(*both->first), std::move(*both->second));
}

}  // namespace tavik_indexer::pipeline
