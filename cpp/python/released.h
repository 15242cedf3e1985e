// Native work of a Python function with the interpreter lock released and the process-wide
// settings read once (tavik_indexer/request_settings.h).
//
// Call it right after the arguments are converted: the settings are read there, while the
// lock still keeps configure calls out, and pinned on this thread for the work, which must
// touch C++ values only (see platform/pyapi/gil.h).
#pragma once

#include <utility>

#include "platform/pyapi/gil.h"
#include "tavik_indexer/request_settings.h"

namespace python {

template <class F>
auto released(F&& work) -> decltype(work()) {
  tavik_indexer::RequestSettings settings = tavik_indexer::RequestSettings::read();
  return platform::pyapi::without_gil([&]() -> decltype(work()) {
    const tavik_indexer::PinnedRequestSettings pin(std::move(settings));
    return work();
  });
}

}  // namespace python
