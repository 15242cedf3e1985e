/*
 * Lowercases UTF-8 text with full (possibly multi-character) mappings and the final-sigma context
 * rule, and also provides the UTF-8 decoding, encoding and property lookups it relies on.
 * Per-character flags come from a two-stage table: the high bits of a code point select a block in
 * kStage1, and the low kBlockShift bits index that block in kStage2. append_lower_full walks the
 * bytes once. ASCII is handled inline, ill-formed bytes are copied as they are, and capital sigma
 * is decided from its neighbours. Characters flagged kLowerMapped are looked up in the simple
 * table and then in the multi-character table, and everything else is copied unchanged.
 */
#include "platform/unicode/unicode.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "platform/unicode/unicode_tables.h"

namespace platform::unicode {

namespace {

namespace t = tables;

constexpr char32_t kCapitalSigma = 0x3A3;

// Values at or above 0x110000 get no flags, which also keeps the shifted index inside kStage1.
uint8_t flags(char32_t cp) {
  if (cp >= 0x110000) return 0;
  return t::kStage2[t::kStage1[cp >> t::kBlockShift]][cp & ((1u << t::kBlockShift) - 1)];
}

// Decodes the character that ends at `end` (walking back over continuation bytes); returns
// its length, or 0 at the start of the text or before a byte that is not well-formed.
int decode_back(const unsigned char* begin, const unsigned char* end, char32_t& cp) {
  // Walks back at most four bytes and takes the first byte that is not a continuation byte as the
  // lead. The decode must end exactly at `end`: for C3 A9 it returns 2, while a stray A9 after 'a'
  // decodes 'a' with length 1, not 2, so the result is 0.
  const unsigned char* p = end;
  for (int n = 1; n <= 4 && p > begin; ++n) {
    --p;
    if ((*p & 0xC0) != 0x80) return decode_utf8(p, end, cp) == n ? n : 0;
  }
  return 0;
}

// Skips case-ignorable characters in one direction and tells whether the next one is cased.
template <class Step>
bool case_ignorable_then_cased(Step step) {
  // `step` returns false at the end of the text or on an ill-formed byte, which ends the scan as
  // "not cased".
  char32_t cp = 0;
  while (step(cp)) {
    if (!is_case_ignorable(cp)) return is_cased(cp);
  }
  return false;
}

// A sigma is final when a cased character precedes it (past any case-ignorables) and none follows.
// In "ΟΔΟΣ" the last Σ has Ο before it and nothing after, so it becomes ς. A lone "Σ" has nothing
// cased before it, so it becomes σ.
bool is_final_sigma(const unsigned char* begin, const unsigned char* at, const unsigned char* after,
                    const unsigned char* end) {
  const unsigned char* back = at;
  const bool cased_before = case_ignorable_then_cased([&](char32_t& cp) {
    int n = decode_back(begin, back, cp);
    back -= n;
    return n > 0;
  });
  if (!cased_before) return false;
  const unsigned char* fwd = after;
  return !case_ignorable_then_cased([&](char32_t& cp) {
    if (fwd >= end) return false;
    int n = decode_utf8(fwd, end, cp);
    fwd += n;
    return n > 0;
  });
}

// The binary search needs kSimpleLower to be sorted ascending by `from`. In kMultiLower, zero
// entries in `to` fill the unused slots and are skipped.
void append_lower_char(char32_t cp, std::string& out) {
  const auto* simple = std::lower_bound(std::begin(t::kSimpleLower), std::end(t::kSimpleLower), cp,
                                        [](const t::SimpleLower& e, char32_t c) { return e.from < c; });
  if (simple != std::end(t::kSimpleLower) && simple->from == cp) {
    append_utf8(simple->to, out);
    return;
  }
  for (const t::MultiLower& m : t::kMultiLower) {
    if (m.from != cp) continue;
    for (uint32_t c : m.to) {
      if (c != 0) append_utf8(c, out);
    }
    return;
  }
  append_utf8(cp, out);
}

}  // namespace

std::string_view version() { return t::kUnicodeVersion; }

bool is_alphanumeric(char32_t cp) { return (flags(cp) & t::kAlnum) != 0; }
bool is_cased(char32_t cp) { return (flags(cp) & t::kCased) != 0; }
bool is_case_ignorable(char32_t cp) { return (flags(cp) & t::kCaseIgnorable) != 0; }

// Returns 0 for empty input, a lead byte outside C2..F4, a truncated sequence, a bad continuation
// byte, an overlong form, a surrogate or a value above U+10FFFF. On failure cp may hold a partial
// value.
int decode_utf8(const unsigned char* p, const unsigned char* end, char32_t& cp) {
  if (p >= end) return 0;
  const unsigned char c = p[0];
  if (c < 0x80) {
    cp = c;
    return 1;
  }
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
  // The `min` check rejects overlong forms: E0 80 80 decodes to 0, which is below 0x800.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

// Writes cp in the shortest form for its range, with no check of the value.
void append_utf8(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Ill-formed bytes pass through one at a time, so the walk resynchronises at the next byte and
// invalid input stays byte for byte in the output.
void append_lower_full(std::string_view text, std::string& out) {
  const auto* begin = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = begin + text.size();
  const auto* p = begin;
  while (p < end) {
    const unsigned char c = *p;
    if (c < 0x80) {
      out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : static_cast<char>(c);
      ++p;
      continue;
    }
    char32_t cp = 0;
    const int n = decode_utf8(p, end, cp);
    if (n == 0) {
      out += static_cast<char>(c);
      ++p;
      continue;
    }
    if (cp == kCapitalSigma) {
      // The whole text is passed, so the context for sigma is read across the full input, not just
      // from the current position.
      append_utf8(is_final_sigma(begin, p, p + n, end) ? 0x3C2 : 0x3C3, out);
    } else if ((flags(cp) & t::kLowerMapped) != 0) {
      append_lower_char(cp, out);
    } else {
      out.append(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
    }
    p += n;
  }
}

std::string to_lower_full(std::string_view text) {
  std::string out;
  // Reserving the input size is only a first guess, since full lowercase mappings can be longer
  // than their source.
  out.reserve(text.size());
  append_lower_full(text, out);
  return out;
}

}  // namespace platform::unicode
