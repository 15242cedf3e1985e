// The module's own operator new and delete: blocks up to 1 KiB come from per-thread pages of
// one size class each (platform/small_blocks.h), larger ones from malloc().
//
// The C++ runtime is linked into the module with its symbols hidden, so these replace the
// allocation functions of the module's own code alone; the interpreter and other modules keep
// theirs. The sanitizer build keeps the runtime's, which the sanitizers intercept.
#if !defined(__SANITIZE_ADDRESS__)

#include <cstdlib>
#include <new>

#include "platform/small_blocks.h"

namespace {

namespace sb = platform::small_blocks;

// Tries `once` until it gives memory, calling the new-handler between tries; null when there
// is no handler.
template <class Once>
void* with_new_handler(Once once) {
  for (;;) {
    if (void* p = once()) return p;
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) return nullptr;
    handler();
  }
}

void* allocate(size_t n) {
  if (n <= sb::kMaxBlock) {
    if (void* p = sb::allocate(n)) return p;
  }
  return with_new_handler([n] { return std::malloc(n == 0 ? 1 : n); });
}

void* allocate_aligned(size_t n, std::align_val_t align) {
  const size_t a = static_cast<size_t>(align) < sizeof(void*) ? sizeof(void*) : static_cast<size_t>(align);
  return with_new_handler([n, a]() -> void* {
    void* p = nullptr;
    return posix_memalign(&p, a, n == 0 ? 1 : n) == 0 ? p : nullptr;
  });
}

void* or_throw(void* p) {
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

// Every form of delete lands here: the address says where the block came from.
void release(void* p) noexcept {
  if (sb::owns(p)) {
    sb::release(p);
  } else {
    std::free(p);
  }
}

}  // namespace

void* operator new(size_t n) { return or_throw(allocate(n)); }
void* operator new[](size_t n) { return or_throw(allocate(n)); }
void* operator new(size_t n, const std::nothrow_t&) noexcept { return allocate(n); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return allocate(n); }
void* operator new(size_t n, std::align_val_t a) { return or_throw(allocate_aligned(n, a)); }
void* operator new[](size_t n, std::align_val_t a) { return or_throw(allocate_aligned(n, a)); }
void* operator new(size_t n, std::align_val_t a, const std::nothrow_t&) noexcept { return allocate_aligned(n, a); }
void* operator new[](size_t n, std::align_val_t a, const std::nothrow_t&) noexcept { return allocate_aligned(n, a); }

void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, size_t) noexcept { release(p); }
void operator delete[](void* p, size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }

#endif
