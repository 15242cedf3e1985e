#include "platform/fts/tokenizer.h"

#include <unicode/uchar.h>
#include <unicode/ucasemap.h>

#include <climits>

namespace platform::fts::tokenizer_detail {

namespace {
constexpr uint8_t kinds_for(int c) {
  if (c >= 'a' && c <= 'z') return 1;
  if (c >= '0' && c <= '9') return 1;
  if (c >= 'A' && c <= 'Z') return 2;
  return 0;
}

// ICU's case map for the root locale; the lower-casing functions take it as const, so one
// instance serves every thread.
const UCaseMap* root_case_map() {
  static const UCaseMap* map = [] {
    UErrorCode err = U_ZERO_ERROR;
    UCaseMap* m = ucasemap_open("", 0, &err);
    return U_SUCCESS(err) ? m : nullptr;
  }();
  return map;
}
}  // namespace

const uint8_t kAsciiClass[128] = {
#define K(i) kinds_for(i)
#define K8(i) K(i), K(i + 1), K(i + 2), K(i + 3), K(i + 4), K(i + 5), K(i + 6), K(i + 7)
    K8(0),  K8(8),  K8(16), K8(24), K8(32), K8(40), K8(48), K8(56),
    K8(64), K8(72), K8(80), K8(88), K8(96), K8(104), K8(112), K8(120),
#undef K8
#undef K
};

int decode_utf8(const unsigned char* p, const unsigned char* end, char32_t& cp) {
  const unsigned char c = p[0];
  int len;
  char32_t min;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    cp = c & 0x1F;
    min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    cp = c & 0x0F;
    min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    cp = c & 0x07;
    min = 0x10000;
  } else {
    return 0;
  }
  if (end - p < len) return 0;
  for (int i = 1; i < len; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

bool is_word_char(char32_t cp) {
  const auto c = static_cast<UChar32>(cp);
  if (u_isUAlphabetic(c)) return true;
  return (U_GET_GC_MASK(c) & (U_GC_ND_MASK | U_GC_NL_MASK | U_GC_NO_MASK)) != 0;
}

void lower_unicode(std::string_view word, std::string& out) {
  const UCaseMap* map = root_case_map();
  if (map != nullptr && word.size() < INT_MAX / 3) {
    // Full lower-casing grows UTF-8 text by at most a factor of 3/2 (İ: 2 bytes -> 3), so
    // one retry with the reported size is the most that can happen.
    out.resize(word.size() + word.size() / 2 + 8);
    for (int attempt = 0; attempt < 2; ++attempt) {
      UErrorCode err = U_ZERO_ERROR;
      const int32_t n = ucasemap_utf8ToLower(map, out.data(), static_cast<int32_t>(out.size()),
                                             word.data(), static_cast<int32_t>(word.size()), &err);
      if (U_SUCCESS(err)) {
        out.resize(static_cast<size_t>(n));
        return;
      }
      if (err != U_BUFFER_OVERFLOW_ERROR) break;
      out.resize(static_cast<size_t>(n));
    }
  }
  // Without ICU's case map (it could not be created) only ASCII is lowered.
  out.assign(word);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
}

}  // namespace platform::fts::tokenizer_detail
