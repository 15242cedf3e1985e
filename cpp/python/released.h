// Native work of a Python function with the interpreter lock released and the process-wide
// settings read once (tavik_indexer/request_settings.h).
//
// Call it right after the arguments are converted: the settings are read there, while the
// lock still keeps configure calls out, and pinned on this thread for the work, which must
// touch C++ values only (see platform/pyapi/gil.h). On a thread with a small stack the work
// runs on a helper thread with a large one.
#pragma once

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include "platform/pyapi/gil.h"
#include "platform/pyapi/stack_floor.h"
#include "tavik_indexer/request_settings.h"

namespace python {

// work() where the stack is deep enough for it: on the calling thread, or when that has less
// than platform::pyapi::kNativeWorkStackBytes left, on a helper thread that ends before this
// returns (its exception, if any, is thrown here).
template <class F>
auto on_enough_stack(F& work) -> decltype(work()) {
  using R = decltype(work());
  if (!platform::pyapi::stack_is_short()) return work();
  struct Outcome {
    F& work;
    std::conditional_t<std::is_void_v<R>, bool, std::optional<R>> value{};
    std::exception_ptr error;
  } outcome{work};
  const auto run = [](void* p) {
    auto* o = static_cast<Outcome*>(p);
    try {
      if constexpr (std::is_void_v<R>) {
        o->work();
      } else {
        o->value.emplace(o->work());
      }
    } catch (...) {
      o->error = std::current_exception();
    }
  };
  if (!platform::pyapi::run_on_helper_thread(run, &outcome)) return work();
  if (outcome.error) std::rethrow_exception(outcome.error);
  if constexpr (!std::is_void_v<R>) return std::move(*outcome.value);
}

template <class F>
auto released(F&& work) -> decltype(work()) {
  tavik_indexer::RequestSettings settings = tavik_indexer::RequestSettings::read();
  return platform::pyapi::without_gil([&]() -> decltype(work()) {
    auto pinned = [&]() -> decltype(work()) {
      const tavik_indexer::PinnedRequestSettings pin(std::move(settings));
      return work();
    };
    return on_enough_stack(pinned);
  });
}

}  // namespace python
