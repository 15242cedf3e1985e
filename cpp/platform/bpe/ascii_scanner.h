// A hand-written matcher of the three published split patterns for ASCII text.
//
// Most text is ASCII, and there the patterns reduce to a few character classes (letters,
// upper and lower case, digits, white space, CR/LF, everything else), so the piece that
// starts at a position can be found without the regex engine. Whenever the answer depends
// on a byte outside ASCII (a run that stops at one, a look at the next character), the
// scanner declines and the caller asks PCRE2 for that one piece, so the pieces are always
// exactly the regex's.
//
// Stateless; thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace platform::bpe {

enum class SplitGrammar : uint8_t {
  kNone,    // no fast path: every piece comes from the regex
  kR50k,    // r50k_base and p50k_base
  kCl100k,  // cl100k_base
  kO200k,   // o200k_base
};

// The grammar whose published pattern is exactly `pat_str`, else kNone.
SplitGrammar grammar_of_pattern(std::string_view pat_str);

// End of the piece that starts at `pos` in s[0, len), or 0 when that depends on a
// non-ASCII byte (the caller then runs the regex). Requires pos < len.
size_t ascii_piece_end(SplitGrammar g, const uint8_t* s, size_t pos, size_t len);

}  // namespace platform::bpe
