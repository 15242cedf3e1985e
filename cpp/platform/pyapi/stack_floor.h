// The limits shared by the walks over Python objects: how deep they nest and how much stack
// they leave free.
#pragma once

namespace platform::pyapi {

// Nesting deeper than this is refused with RecursionError: it stops cycles, and no JSON
// document worth converting is that deep.
inline constexpr int kMaxNesting = 1000;

// The lowest stack address a walk's frame may reach on the calling thread, or null when the
// thread's stack bounds cannot be read. Below it stays what the deepest level's own work needs
// (a str's UTF-8 form, an error message, a protocol call into the interpreter).
const char* stack_floor();

}  // namespace platform::pyapi
