#include "platform/pyapi/gil.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

namespace platform::pyapi {

void park_thread_for_good() noexcept {
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);  // signals go to the threads that still run
  for (;;) ::pause();
}

// Out of line, so that its cleanup is the first frame a forced unwind from inside
// PyEval_RestoreThread meets: the unwind stops here, before any caller's destructor runs
// (the caller's own frame may be a noexcept destructor, which would end the process).
__attribute__((noinline)) void reacquire_or_park(PyThreadState* state) {
  struct ParkUnlessTaken {
    bool taken = false;
    // Runs without `taken` only while pthread_exit unwinds this frame: the interpreter did
    // not give the lock back.
    ~ParkUnlessTaken() {
      if (!taken) park_thread_for_good();
    }
  } guard;
  PyEval_RestoreThread(state);
  guard.taken = true;
}

}  // namespace platform::pyapi
