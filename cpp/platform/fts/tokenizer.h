// The first two stages of the analyzer: split a text into words and lower-case them.
//
// A word is a maximal run of alphanumeric characters: Unicode Alphabetic characters (so the
// vowel signs of Indic scripts stay inside their word) and characters of the numeric
// categories Nd, Nl and No. Everything else separates words and is dropped; so is a byte
// that does not start a well-formed UTF-8 sequence. Lower-casing is the full Unicode
// mapping (one character may become several, final sigma is contextual). Both come from the
// module's own Unicode 16.0 tables (platform/unicode), never from the machine's libraries.
//
// ASCII is handled inline with a table; only words holding other characters reach the
// Unicode tables.
// Stateless apart from the caller's scratch string; thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform::fts {

namespace tokenizer_detail {
// Per ASCII byte: 0 separator, 1 lower-case letter or digit, 2 upper-case letter.
extern const uint8_t kAsciiClass[128];
// Decodes the non-ASCII sequence at p; returns its length, or 0 when it is malformed.
int decode_utf8(const unsigned char* p, const unsigned char* end, char32_t& cp);
bool is_word_char(char32_t cp);
// Full lower case of a word that contains non-ASCII characters, into `out`.
void lower_unicode(std::string_view word, std::string& out);
}  // namespace tokenizer_detail

// Calls sink(std::string_view word) for every word of `text`, lower-cased, in order. The view
// points into `text` or into `scratch` and is valid only during the call.
template <class Sink>
void for_each_word(std::string_view text, std::string& scratch, Sink&& sink) {
  using namespace tokenizer_detail;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = p + text.size();
  while (p < end) {
    unsigned c = *p;
    if (c < 0x80 && kAsciiClass[c] == 0) {
      ++p;
      continue;
    }
    // Scan one word; the ASCII case stays in this tight loop.
    const unsigned char* const start = p;
    unsigned classes = 0;
    bool non_ascii = false;
    for (;;) {
      if (c < 0x80) {
        const unsigned k = kAsciiClass[c];
        if (k == 0) break;
        classes |= k;
        ++p;
      } else {
        char32_t cp = 0;
        const int n = decode_utf8(p, end, cp);
        if (n == 0 || !is_word_char(cp)) break;
        non_ascii = true;
        p += n;
      }
      if (p == end) break;
      c = *p;
    }
    if (p == start) {
      // A non-ASCII separator (or a malformed byte).
      char32_t cp = 0;
      const int n = decode_utf8(p, end, cp);
      p += (n > 0 ? n : 1);
      continue;
    }
    const std::string_view word(reinterpret_cast<const char*>(start), static_cast<size_t>(p - start));
    if (non_ascii) {
      lower_unicode(word, scratch);
      sink(std::string_view(scratch));
    } else if ((classes & 2) != 0) {
      scratch.assign(word);
      for (char& ch : scratch) {
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + ('a' - 'A'));
      }
      sink(std::string_view(scratch));
    } else {
      sink(word);
    }
  }
}

}  // namespace platform::fts
