// The limits shared by the walks over Python objects: how deep they nest and how much stack
// they leave free.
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

}  // namespace platform::pyapi
