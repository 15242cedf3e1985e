/*
 * Strict number parsing: integers go through one digit loop that refuses overflow against a
 * per-type maximum. Doubles are first checked against a decimal grammar, then converted by
 * strtod_l in a "C" locale created once, with the sign stripped beforehand and applied to the
 * result.
 */
#include "platform/number_text.h"

#include <locale.h>
#include <stdlib.h>

#include <cmath>
#include <limits>
#include <string>

namespace platform::number_text {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Digits only, at least one, accumulated with an overflow check against `max`.
std::optional<uint64_t> parse_digits(std::string_view digits, uint64_t max) {
  // An empty run, as a lone sign leaves, is refused here, so callers need not check for it.
  if (digits.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : digits) {
    if (!is_digit(c)) return std::nullopt;
    uint64_t d = static_cast<uint64_t>(c - '0');
    // The test runs before multiplying, so value * 10 + d never exceeds max. With the uint32
    // maximum 4294967295, "4294967295" is accepted, while at "4294967296" the value 429496729
    // exceeds (4294967295 - 6) / 10 = 429496728.
    if (value > (max - d) / 10) return std::nullopt;
    value = value * 10 + d;
  }
  return value;
}

// Only `text` is folded to lower case; `lower` must already be lower-case ASCII.
bool equals_ascii_lower(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    if (c != lower[i]) return false;
  }
  return true;
}

// Whether `text` (without a sign) has the decimal floating-point form.
bool is_decimal_form(std::string_view text) {
  size_t i = 0, n = text.size();
  size_t int_digits = 0, frac_digits = 0;
  while (i < n && is_digit(text[i])) ++i, ++int_digits;
  if (i < n && text[i] == '.') {
    ++i;
    while (i < n && is_digit(text[i])) ++i, ++frac_digits;
  }
  // A lone "." has no digits on either side and is refused; "5." and ".5" pass.
  if (int_digits + frac_digits == 0) return false;
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
    size_t exp_digits = 0;
    while (i < n && is_digit(text[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  return i == n;
}

// strtod in the "C" locale whatever the process locale is; glibc rounds correctly.
locale_t c_locale() {
  static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return loc;
}

}  // namespace

std::optional<uint64_t> parse_u64(std::string_view text) {
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  return parse_digits(text, std::numeric_limits<uint64_t>::max());
}

std::optional<uint32_t> parse_u32(std::string_view text) {
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  auto v = parse_digits(text, std::numeric_limits<uint32_t>::max());
  if (!v) return std::nullopt;
  return static_cast<uint32_t>(*v);
}

std::optional<size_t> parse_usize(std::string_view text) {
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  auto v = parse_digits(text, std::numeric_limits<size_t>::max());
  if (!v) return std::nullopt;
  return static_cast<size_t>(*v);
}

std::optional<int64_t> parse_i64(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  // A negative value may reach 2^63, the magnitude of INT64_MIN, one more than the positive limit.
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  auto v = parse_digits(text, limit);
  if (!v) return std::nullopt;
  // The unsigned negation wraps, so 2^63 becomes the bit pattern of INT64_MIN.
  if (negative) return static_cast<int64_t>(0 - *v);
  return static_cast<int64_t>(*v);
}

std::optional<double> parse_f64(std::string_view text) {
  bool negative = false;
  std::string_view body = text;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  if (equals_ascii_lower(body, "inf") || equals_ascii_lower(body, "infinity")) {
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (equals_ascii_lower(body, "nan")) {
    return negative ? -std::numeric_limits<double>::quiet_NaN() : std::numeric_limits<double>::quiet_NaN();
  }
  // This grammar check keeps out what strtod would otherwise accept, such as leading blanks, hex
  // forms and nan(...); strtod then only converts.
  if (!is_decimal_form(body)) return std::nullopt;
  const std::string copy(body);  // strtod needs a terminated string
  double v = strtod_l(copy.c_str(), nullptr, c_locale());
  // Applying the sign after conversion gives -0.0 for "-0".
  return negative ? -v : v;
}

}  // namespace platform::number_text
