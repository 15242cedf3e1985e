// UTF-8 validation of byte strings read from files or parsed from JSON text.
//
// Valid means well-formed UTF-8 as Unicode defines it: no overlong forms, no encoded
// surrogates, nothing above U+10FFFF, no truncated sequence. Stateless and thread-safe.
#pragma once

#include <string_view>

namespace platform::utf8 {

bool is_valid(std::string_view bytes);

}  // namespace platform::utf8
