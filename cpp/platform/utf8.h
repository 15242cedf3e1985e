// UTF-8 validation and display text of byte strings read from files, paths or JSON text.
//
// Valid means well-formed UTF-8 as Unicode defines it: no overlong forms, no encoded
// surrogates, nothing above U+10FFFF, no truncated sequence. Stateless and thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace platform::utf8 {

bool is_valid(std::string_view bytes);

// The bytes as text: valid UTF-8 is copied unchanged and every ill-formed stretch becomes
// one U+FFFD per maximal subpart (the longest start of a well-formed sequence, or else a
// single byte), so "\xE2\x82" gives one U+FFFD and "\xC0\xAF" gives two.
std::string to_lossy(std::string_view bytes);

}  // namespace platform::utf8
