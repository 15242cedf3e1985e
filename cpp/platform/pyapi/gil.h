// Running native work with the interpreter lock released.
//
// Convert every argument first, then call without_gil with work that touches C++ values only
// (no Python object, no Python API); the lock is taken back before the result or an
// exception leaves.
//
// At interpreter exit: CPython 3.12 and 3.13 end a thread that asks for the lock once the
// interpreter has begun to finalize (a daemon thread coming back from its native work, or
// one already waiting for the lock) with pthread_exit, whose forced unwind would run the
// destructors of every frame above, without the lock, while the interpreter is torn down (and
// abort the process at the first noexcept frame). Such a thread is parked instead, in the
// frame that asked for the lock and before any other frame unwinds: it sleeps, with every
// signal blocked, until the process ends, and never touches Python again. Whatever it holds
// stays as it is, so the work must hold no lock of its own when it returns (it cannot: its
// locks are scoped to it). CPython 3.14 parks such threads itself.
#pragma once

#include "platform/pyapi/python_api.h"

namespace platform::pyapi {

// Takes the interpreter lock back for the thread that released it as `state`; parks the
// thread for good when the interpreter ends it instead (see above). Never throws.
void reacquire_or_park(PyThreadState* state);

// Sleeps until the process ends, with every signal blocked on this thread.
[[noreturn]] void park_thread_for_good() noexcept;

template <class F>
auto without_gil(F&& work) -> decltype(work()) {
  struct Reacquire {
    PyThreadState* state;
    ~Reacquire() { reacquire_or_park(state); }
  } reacquire{PyEval_SaveThread()};
  return work();
}

}  // namespace platform::pyapi
