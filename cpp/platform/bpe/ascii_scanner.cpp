// ASCII fast path of the split patterns; see ascii_scanner.h.
//
// Each function below follows its pattern's alternatives in order, the first that matches
// winning, exactly as a backtracking regex engine tries them. `kDefer` (0) means "ask the
// regex": it is returned as soon as a non-ASCII byte would have to be classified.
#include "platform/bpe/ascii_scanner.h"

#include <array>

namespace platform::bpe {

namespace {

constexpr size_t kDefer = 0;

enum : uint8_t {
  kUpper = 1,
  kLower = 2,
  kDigit = 4,
  kSpace = 8,   // Unicode White_Space within ASCII: \t \n \v \f \r and ' '
  kCrLf = 16,
  kOther = 32,  // neither white space, letter nor digit
  kHigh = 64,   // a byte of a non-ASCII character: unknown here
  kEnd = 128,   // past the end of the subject
  kLetter = kUpper | kLower,
};

constexpr std::array<uint8_t, 256> make_classes() {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    uint8_t k = kOther;
    if (c >= 'A' && c <= 'Z') k = kUpper;
    else if (c >= 'a' && c <= 'z') k = kLower;
    else if (c >= '0' && c <= '9') k = kDigit;
    else if (c == '\n' || c == '\r') k = kSpace | kCrLf;
    else if (c == '\t' || c == '\v' || c == '\f' || c == ' ') k = kSpace;
    else if (c >= 0x80) k = kHigh;
    t[static_cast<size_t>(c)] = k;
  }
  return t;
}
constexpr std::array<uint8_t, 256> kClass = make_classes();

struct Subject {
  const uint8_t* s;
  size_t len;
  uint8_t at(size_t i) const { return i < len ? kClass[s[i]] : static_cast<uint8_t>(kEnd); }
  // Lower-cased ASCII byte at i, or 0 past the end / for a non-ASCII byte.
  uint8_t lower(size_t i) const {
    if (i >= len || s[i] >= 0x80) return 0;
    uint8_t c = s[i];
    return (c >= 'A' && c <= 'Z') ? static_cast<uint8_t>(c + 32) : c;
  }
  // End of the run of bytes in `cls` from i.
  size_t run(size_t i, uint8_t cls) const {
    while (i < len && (kClass[s[i]] & cls)) ++i;
    return i;
  }
};

// Helpers return the end of their match, 0 when their alternative does not match at the
// position (every real match ends after it, so 0 is free), or kUnknown to defer.
constexpr size_t kUnknown = SIZE_MAX;

// A contraction at i: "'s", "'t", "'re", "'ve", "'m", "'ll", "'d". The case-insensitive form
// also matches non-ASCII case variants (the long s folds to s), so it defers on those bytes.
size_t contraction(const Subject& t, size_t i, bool ignore_case) {
  if (i >= t.len || t.s[i] != '\'' || i + 1 >= t.len) return 0;
  if (t.s[i + 1] >= 0x80) return ignore_case ? kUnknown : 0;
  uint8_t a = ignore_case ? t.lower(i + 1) : t.s[i + 1];
  if (a == 's' || a == 't' || a == 'm' || a == 'd') return i + 2;
  if ((a != 'r' && a != 'v' && a != 'l') || i + 2 >= t.len) return 0;
  if (t.s[i + 2] >= 0x80) return ignore_case ? kUnknown : 0;
  uint8_t b = ignore_case ? t.lower(i + 2) : t.s[i + 2];
  if (((a == 'r' || a == 'v') && b == 'e') || (a == 'l' && b == 'l')) return i + 3;
  return 0;
}

// A run of `cls` bytes from i (which must hold one); defers when a non-ASCII byte ends it.
size_t class_run(const Subject& t, size_t i, uint8_t cls) {
  size_t e = t.run(i, cls);
  return t.at(e) == kHigh ? kUnknown : e;
}

// \p{N}{1,3} at p (a digit).
size_t digits(const Subject& t, size_t p) {
  size_t e = p;
  while (e < p + 3 && t.at(e) == kDigit) ++e;
  if (e < p + 3 && t.at(e) == kHigh) return kUnknown;
  return e;
}

// The white-space alternatives at p (white space): [\s*[\r\n]+ |] \s+(?!\S) | \s+.
size_t white_space(const Subject& t, size_t p, bool crlf_alternative) {
  size_t q = t.run(p, kSpace);
  if (t.at(q) == kHigh) return kUnknown;  // the run might go on (U+00A0, U+3000, ...)
  if (crlf_alternative) {
    // \s* gives back down to the run's last CR/LF, which [\r\n]+ takes; the byte after it
    // is not CR/LF, being white space after the last one or the end of the run.
    for (size_t k = q; k > p; --k) {
      if (kClass[t.s[k - 1]] & kCrLf) return k;
    }
  }
  if (q == t.len) return q;      // \s+(?!\S) at the end of the subject
  if (q - p >= 2) return q - 1;  // \s+(?!\S) gives back one, which is white space
  return q;                      // \s+
}

// ` ?[^\s\p{L}\p{N}]+` and its optional tail ([\r\n]* or [\r\n/]*).
size_t other_run(const Subject& t, size_t p, bool tail_crlf, bool tail_slash) {
  size_t i = p;
  if (t.s[p] == ' ') {
    uint8_t n = t.at(p + 1);
    if (n == kHigh) return kUnknown;
    if (n != kOther) return 0;  // ' ' itself is not in the class
    i = p + 1;
  } else if (t.at(p) != kOther) {
    return 0;
  }
  size_t e = class_run(t, i, kOther);
  if (e == kUnknown) return e;
  if (tail_crlf) {
    while (e < t.len && ((kClass[t.s[e]] & kCrLf) || (tail_slash && t.s[e] == '/'))) ++e;
  }
  return e;
}

// (?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\r\n\p{L}\p{N}]?\p{L}+|\p{N}{1,3}| ?[^\s\p{L}\p{N}]+[\r\n]*|
// \s*[\r\n]+|\s+(?!\S)|\s+
size_t cl100k(const Subject& t, size_t p) {
  uint8_t c = t.at(p);
  if (c == kHigh) return kUnknown;
  if (size_t k = contraction(t, p, true)) return k;
  if (c & kLetter) return class_run(t, p, kLetter);
  if (!(c & (kCrLf | kDigit))) {  // may lead a word
    uint8_t n = t.at(p + 1);
    if (n == kHigh) return kUnknown;
    if (n & kLetter) return class_run(t, p + 1, kLetter);
  }
  if (c & kDigit) return digits(t, p);
  if (size_t o = other_run(t, p, true, false)) return o;
  return white_space(t, p, true);
}

// [\p{Lu}\p{Lt}\p{Lm}\p{Lo}\p{M}]*[\p{Ll}\p{Lm}\p{Lo}\p{M}]+(?i:contraction)?   (upper_first false)
// [\p{Lu}\p{Lt}\p{Lm}\p{Lo}\p{M}]+[\p{Ll}\p{Lm}\p{Lo}\p{M}]*(?i:contraction)?   (upper_first true)
// from i. In ASCII the first class is the upper-case letters and the second the lower-case
// ones, so giving back upper-case letters never lets the lower-case part match.
size_t o200k_word(const Subject& t, size_t i, bool upper_first) {
  size_t e = t.run(i, kUpper);
  if (t.at(e) == kHigh) return kUnknown;
  if (upper_first && e == i) return 0;
  size_t f = t.run(e, kLower);
  if (t.at(f) == kHigh) return kUnknown;
  if (!upper_first && f == e) return 0;
  size_t k = contraction(t, f, true);
  return k != 0 ? k : f;
}

// [^\r\n\p{L}\p{N}]?<word, lower part required>|[^\r\n\p{L}\p{N}]?<word, upper part required>|
// \p{N}{1,3}| ?[^\s\p{L}\p{N}]+[\r\n/]*|\s*[\r\n]+|\s+(?!\S)|\s+
size_t o200k(const Subject& t, size_t p) {
  uint8_t c = t.at(p);
  if (c == kHigh) return kUnknown;
  // A byte that may lead a word is no letter itself, so a word starts right after it or,
  // for a letter, at it.
  size_t word_at = p;
  if (!(c & (kCrLf | kLetter | kDigit))) {
    uint8_t n = t.at(p + 1);
    if (n == kHigh) return kUnknown;
    word_at = (n & kLetter) ? p + 1 : SIZE_MAX;
  }
  if (word_at != SIZE_MAX && (t.at(word_at) & kLetter)) {
    for (bool upper_first : {false, true}) {
      if (size_t w = o200k_word(t, word_at, upper_first)) return w;
    }
  }
  if (c & kDigit) return digits(t, p);
  if (size_t o = other_run(t, p, true, true)) return o;
  return white_space(t, p, true);
}

// 's|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+
size_t r50k(const Subject& t, size_t p) {
  uint8_t c = t.at(p);
  if (c == kHigh) return kUnknown;
  if (size_t k = contraction(t, p, false)) return k;
  // The optional space joins a letter or digit run that follows it.
  size_t i = p;
  if (t.s[p] == ' ') {
    uint8_t n = t.at(p + 1);
    if (n == kHigh) return kUnknown;
    if (n & (kLetter | kDigit)) i = p + 1;
  }
  uint8_t d = t.at(i);
  if (d & kLetter) return class_run(t, i, kLetter);
  if (d & kDigit) return class_run(t, i, kDigit);
  if (size_t o = other_run(t, p, false, false)) return o;
  return white_space(t, p, false);
}

}  // namespace

SplitGrammar grammar_of_pattern(std::string_view pat_str) {
  constexpr std::string_view kR50kPattern =
      R"('s|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+)";
  constexpr std::string_view kCl100kPattern =
      R"((?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\r\n\p{L}\p{N}]?\p{L}+|\p{N}{1,3}| ?[^\s\p{L}\p{N}]+[\r\n]*|\s*[\r\n]+|\s+(?!\S)|\s+)";
  constexpr std::string_view kO200kPattern =
      R"([^\r\n\p{L}\p{N}]?[\p{Lu}\p{Lt}\p{Lm}\p{Lo}\p{M}]*[\p{Ll}\p{Lm}\p{Lo}\p{M}]+(?i:'s|'t|'re|'ve|'m|'ll|'d)?|[^\r\n\p{L}\p{N}]?[\p{Lu}\p{Lt}\p{Lm}\p{Lo}\p{M}]+[\p{Ll}\p{Lm}\p{Lo}\p{M}]*(?i:'s|'t|'re|'ve|'m|'ll|'d)?|\p{N}{1,3}| ?[^\s\p{L}\p{N}]+[\r\n/]*|\s*[\r\n]+|\s+(?!\S)|\s+)";
  if (pat_str == kR50kPattern) return SplitGrammar::kR50k;
  if (pat_str == kCl100kPattern) return SplitGrammar::kCl100k;
  if (pat_str == kO200kPattern) return SplitGrammar::kO200k;
  return SplitGrammar::kNone;
}

size_t ascii_piece_end(SplitGrammar g, const uint8_t* s, size_t pos, size_t len) {
  Subject t{s, len};
  size_t end = kUnknown;
  switch (g) {
    case SplitGrammar::kR50k:
      end = r50k(t, pos);
      break;
    case SplitGrammar::kCl100k:
      end = cl100k(t, pos);
      break;
    case SplitGrammar::kO200k:
      end = o200k(t, pos);
      break;
    case SplitGrammar::kNone:
      break;
  }
  // Every ASCII byte starts a match of these patterns, so 0 cannot come back here; treat it
  // like kUnknown all the same.
  return end == kUnknown || end <= pos ? kDefer : end;
}

}  // namespace platform::bpe
