/*
 * Finds the calling thread's stack floor and uses it to judge whether native work has room below
 * the current frame. When it has not, `run_on_helper_thread` runs the work on a joined thread with
 * a stack of `kHelperStackBytes`. The floor is cached per thread.
 */
#include "platform/pyapi/stack_floor.h"

#include <pthread.h>

namespace platform::pyapi {

// Reading the bounds can mean parsing /proc for the main thread, so each thread reads them once.
const char* stack_floor() {
  thread_local const char* floor = [] {
    pthread_attr_t attr;
    void* addr = nullptr;
    size_t size = 0;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      pthread_attr_getstack(&attr, &addr, &size);
      pthread_attr_destroy(&attr);
    }
    // `addr` is the stack's lowest address; the floor sits `kStackMargin` above it, or is null
    // when the bounds could not be read.
    return addr ? static_cast<const char*>(addr) + kStackMargin : nullptr;
  }();
  return floor;
}

bool stack_is_short() {
  const char* floor = stack_floor();
  const char* here = static_cast<const char*>(__builtin_frame_address(0));
  // Example (normal build): with 512 KiB between the frame and the floor, that is under 1 MiB, so
  // the stack is short.
  return floor != nullptr && (here <= floor || static_cast<size_t>(here - floor) < kNativeWorkStackBytes);
}

bool run_on_helper_thread(void (*work)(void*), void* arg) {
  struct Task {
    void (*work)(void*);
    void* arg;
  } task{work, arg};
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_t thread;
  int rc = pthread_attr_setstacksize(&attr, kHelperStackBytes);
  if (rc == 0) {
    rc = pthread_create(
        &thread, &attr,
        [](void* p) -> void* {
          auto* t = static_cast<Task*>(p);
          t->work(t->arg);
          return nullptr;
        },
        &task);
  }
  pthread_attr_destroy(&attr);
  if (rc != 0) return false;
  // Once the thread has started, `work` has run by the time this returns, so true is reported.
  pthread_join(thread, nullptr);
  return true;
}

}  // namespace platform::pyapi
