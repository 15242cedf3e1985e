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
    return addr ? static_cast<const char*>(addr) + kStackMargin : nullptr;
  }();
  return floor;
}

}  // namespace platform::pyapi
