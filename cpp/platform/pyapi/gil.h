// Running native work with the interpreter lock released.
//
// Convert every argument first, then call without_gil with work that touches C++ values only
// (no Python object, no Python API); the lock is taken back before the result or an
// exception leaves.
#pragma once

#include "platform/pyapi/python_api.h"

namespace platform::pyapi {

template <class F>
auto without_gil(F&& work) -> decltype(work()) {
  struct Reacquire {
    PyThreadState* state;
    ~Reacquire() { PyEval_RestoreThread(state); }
  } reacquire{PyEval_SaveThread()};
  return work();
}

}  // namespace platform::pyapi
