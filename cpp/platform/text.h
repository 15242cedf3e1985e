// White space in text: the Unicode White_Space property (tab to carriage return, space,
// U+0085, U+00A0, U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000), trims and
// splits on it.
//
// Text is UTF-8; bytes that are not part of a well-formed sequence are never white space.
// Views returned point into the argument. Stateless and thread-safe.
#pragma once

#include <string_view>
#include <vector>

namespace platform::text {

bool is_white_space(char32_t cp);

// The text without leading and/or trailing White_Space characters.
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

// True for the empty text and for text made only of White_Space characters.
bool is_blank(std::string_view text);

// The maximal runs of non-White_Space characters, in order (none for a blank text).
std::vector<std::string_view> split_white_space(std::string_view text);

}  // namespace platform::text
