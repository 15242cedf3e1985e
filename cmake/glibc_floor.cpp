// Keeps the module's glibc floor at the symbol versions our own code needs.
//
// The static C++ runtime carries std::random_device, which reads arc4random (glibc 2.36+),
// even though nothing in the module draws random numbers. Defining it here binds that
// reference inside the module (hidden, like every other symbol) instead of to the C
// library, so the module loads on glibc 2.34. It is filled from getrandom (glibc 2.25).
#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

extern "C" __attribute__((visibility("hidden"))) uint32_t arc4random(void) {
  uint32_t value;
  for (;;) {
    ssize_t n = getrandom(&value, sizeof value, 0);
    if (n == static_cast<ssize_t>(sizeof value)) return value;
    if (n < 0 && errno != EINTR) std::abort();  // no entropy source at all: nothing sound to return
  }
}
