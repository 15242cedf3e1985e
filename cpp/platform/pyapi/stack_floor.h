// The limits shared by the walks over Python objects and the conversions that build them: how
// deep they nest and how much stack they leave free.
#pragma once

#include <cstddef>

namespace platform::pyapi {

// Nesting deeper than this is refused with RecursionError: it stops cycles, and no JSON
// document worth converting is that deep.
inline constexpr int kMaxNesting = 1000;

// Stack budgets, several times larger in sanitizer builds, whose frames are. The margin stays
// free below a walk's frame: the deepest level's own work fits in it. Thread stacks can be as
// small as 32 KiB (Python lets callers choose), so it is kept to what a level really needs.
// A conversion level takes at most kConversionLevelBytes (walks that must not go deeper than
// the conversion would reckon with it).
#if defined(__SANITIZE_ADDRESS__)
inline constexpr size_t kStackMargin = 12 * 1024;
inline constexpr size_t kConversionLevelBytes = 8 * 1024;
#else
inline constexpr size_t kStackMargin = 8 * 1024;
inline constexpr size_t kConversionLevelBytes = 2 * 1024;
#endif

// The lowest stack address a walk's frame may reach on the calling thread, or null when the
// thread's stack bounds cannot be read. Below it stays what the deepest level's own work needs
// (a str's UTF-8 form, an error message, a protocol call into the interpreter).
const char* stack_floor();

// Native work (with the interpreter lock released) walks its values by recursion, one frame or
// a few per nesting level, and values nest as deep as the JSON reader's cap: it needs this
// much stack below the calling frame. A thread with less (Python lets callers choose 32 KiB)
// runs it on a helper thread with kHelperStackBytes of stack of its own.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr size_t kNativeWorkStackBytes = 4 << 20;
#else
inline constexpr size_t kNativeWorkStackBytes = 1 << 20;
#endif
inline constexpr size_t kHelperStackBytes = 2 * kNativeWorkStackBytes;

// Whether less than kNativeWorkStackBytes is left below the caller's frame (false when the
// thread's stack bounds cannot be read).
bool stack_is_short();

// Runs work(arg) on a new thread with kHelperStackBytes of stack and waits for it to end;
// false, without running it, when no thread could be started.
bool run_on_helper_thread(void (*work)(void*), void* arg);

}  // namespace platform::pyapi
