/*
 * Supplies the out-of-line parts of for_each_word. These are an ASCII class table built at compile
 * time from kinds_for, and thin forwards to the platform Unicode module for decoding,
 * word-character tests and full lower-casing.
 */
#include "platform/fts/tokenizer.h"

#include "platform/unicode/unicode.h"

namespace platform::fts::tokenizer_detail {

namespace {
constexpr uint8_t kinds_for(int c) {
  if (c >= 'a' && c <= 'z') return 1;
  if (c >= '0' && c <= '9') return 1;
  if (c >= 'A' && c <= 'Z') return 2;
  return 0;
}
}  // namespace

// Each K8 expands to eight entries and the sixteen of them cover bytes 0 to 127; for example, 'A'
// (65) falls in K8(64) and gets class 2.
const uint8_t kAsciiClass[128] = {
#define K(i) kinds_for(i)
#define K8(i) K(i), K(i + 1), K(i + 2), K(i + 3), K(i + 4), K(i + 5), K(i + 6), K(i + 7)
    K8(0),  K8(8),  K8(16), K8(24), K8(32), K8(40), K8(48), K8(56),
    K8(64), K8(72), K8(80), K8(88), K8(96), K8(104), K8(112), K8(120),
#undef K8
#undef K
};

int decode_utf8(const unsigned char* p, const unsigned char* end, char32_t& cp) {
  return unicode::decode_utf8(p, end, cp);
}

bool is_word_char(char32_t cp) { return unicode::is_alphanumeric(cp); }

void lower_unicode(std::string_view word, std::string& out) {
  // append_lower_full appends, so the scratch string is cleared first to hold only this word.
  out.clear();
  unicode::append_lower_full(word, out);
}

}  // namespace platform::fts::tokenizer_detail
