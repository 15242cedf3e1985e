// Result<T>: the value of a fallible operation or the text of its error.
//
// Every operation that can fail returns a Result instead of throwing; the error text is
// what the caller (ultimately the Python binding layer) reports unchanged.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace platform {

template <class T>
using Result = std::expected<T, std::string>;

// Shorthand for the failing side: `return fail("bad input");`.
inline std::unexpected<std::string> fail(std::string text) {
  return std::unexpected<std::string>(std::move(text));
}

}  // namespace platform
