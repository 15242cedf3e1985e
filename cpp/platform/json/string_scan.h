// The byte scan shared by the JSON parser and writer: find the next byte of a string that is
// '"', '\\' or a control character below 0x20, 16 bytes at a time where SSE2 is available.
// Pure and thread-safe.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace platform::json {

// First byte in [p, end) that is '"', '\\' or below 0x20, or end. Sets `high` non-zero when
// a byte at or above 0x80 may lie in the scanned part (a false alarm only costs a check).
inline const char* scan_string_run(const char* p, const char* end, unsigned& high) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i below = _mm_set1_epi8(0x1F);
  while (end - p >= 16) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, backslash)),
                               _mm_cmpeq_epi8(_mm_min_epu8(x, below), x));
    high |= static_cast<unsigned>(_mm_movemask_epi8(x));
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
    if (mask != 0) return p + __builtin_ctz(mask);
    p += 16;
  }
#endif
  for (; p < end; ++p) {
    auto c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\' || c < 0x20) return p;
    high |= c & 0x80;
  }
  return p;
}

}  // namespace platform::json
