#include "tavik_indexer/bm25/score_text.h"

#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <limits>

namespace tavik_indexer::bm25 {

double exp_similarity(double raw) {
  if (std::isnan(raw)) return raw;
  if (raw <= 0.0) return 0.0;
  return 1.0 - std::exp(-raw);
}

std::vector<double> normalize_scores(const std::vector<double>& scores, ScoreNormalization how) {
  std::vector<double> out;
  out.reserve(scores.size());
  if (how == ScoreNormalization::exp_similarity) {
    for (double s : scores) out.push_back(exp_similarity(s));
    return out;
  }
  double lo = std::numeric_limits<double>::infinity();
  double hi = -std::numeric_limits<double>::infinity();
  for (double s : scores) {
    if (std::isnan(s)) continue;
    lo = std::min(lo, s);
    hi = std::max(hi, s);
  }
  const double range = hi - lo;
  if (std::fabs(range) < std::numeric_limits<double>::epsilon()) {
    out.assign(scores.size(), 0.5);
    return out;
  }
  for (double s : scores) out.push_back((s - lo) / range);
  return out;
}

namespace {

// "00" to "99".
constexpr auto kDigitPairs = [] {
  std::array<char, 200> pairs{};
  for (int i = 0; i < 100; ++i) {
    pairs[2 * i] = static_cast<char>('0' + i / 10);
    pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return pairs;
}();

// Writes `n` (below 10^10) as exactly ten decimal digits ending just before `end`, two at a
// time; returns the start.
char* put_ten_digits(char* end, uint64_t n) {
  for (int i = 0; i < 5; ++i) {
    end -= 2;
    std::memcpy(end, &kDigitPairs[2 * (n % 100)], 2);
    n /= 100;
  }
  return end;
}

// The 20-decimal form of 0 <= x < 128, the range of normalised scores, in integer arithmetic:
// x = m * 2^-s exactly, so x * 10^20 = m * 10^20 / 2^s, rounded to the nearest integer with
// ties to even, is the number of 10^-20 units. m * 10^20 < 2^120 fits 128 bits. Several times
// faster than the general formatter, and the same text.
std::string format_small(double x) {
  const uint64_t bits = std::bit_cast<uint64_t>(x);
  const auto biased = static_cast<int>(bits >> 52);
  uint64_t m = bits & ((uint64_t{1} << 52) - 1);
  int shift = 1074;  // subnormal: x = m * 2^-1074
  if (biased != 0) {
    m |= uint64_t{1} << 52;
    shift = 1075 - biased;
  }
  using u128 = unsigned __int128;
  constexpr u128 kTen20 = u128{10'000'000'000u} * 10'000'000'000u;
  const u128 scaled = u128{m} * kTen20;
  u128 units = 0;  // round(x * 10^20) < 2^74
  if (shift < 128) {
    units = scaled >> shift;
    const u128 rest = scaled - (units << shift);
    const u128 half = u128{1} << (shift - 1);
    if (rest > half || (rest == half && (units & 1) != 0)) ++units;
  }  // else x * 10^20 < 2^119 / 2^127: below one half, rounds to 0
  // Split at 10^10 = 2^10 * 9765625 so both halves fit 64 bits.
  const uint64_t high = static_cast<uint64_t>(units >> 10) / 9765625u;  // units / 10^10
  const uint64_t low = static_cast<uint64_t>(units - u128{high} * 10'000'000'000u);
  char buf[32];
  char* const end = buf + sizeof buf;
  char* p = put_ten_digits(end, low);
  p = put_ten_digits(p, high % 10'000'000'000u);
  *--p = '.';
  uint64_t whole = high / 10'000'000'000u;
  do {
    *--p = static_cast<char>('0' + whole % 10);
    whole /= 10;
  } while (whole != 0);
  return std::string(p, end);
}

}  // namespace

std::string format_score(double score) {
  if (std::isnan(score)) return "NaN";
  if (!std::signbit(score) && score < 128.0) return format_small(score);
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof buf, score, std::chars_format::fixed, 20);
  return std::string(buf, r.ptr);
}

double score_sort_key(double score, std::string_view text) {
  // From 0.001 on the text has at least 17 significant digits, so it reads back as `score`
  // itself, as +0 does; other values below 0.001 may not, and are read back like any other
  // score text.
  if ((score >= 1e-3 && score < 128.0) || std::bit_cast<uint64_t>(score) == 0) return score;
  return parse_score_text(text).value_or(0.0);
}

double score_key(double score) {
  if ((score >= 1e-3 && score < 128.0) || std::bit_cast<uint64_t>(score) == 0) return score;
  return score_sort_key(score, format_score(score));
}

namespace {

bool equals_ignoring_case(std::string_view text, std::string_view lower_word) {
  if (text.size() != lower_word.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    if (c != lower_word[i]) return false;
  }
  return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<double> parse_score_text(std::string_view text) {
  bool negative = false;
  std::string_view body = text;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  if (equals_ignoring_case(body, "inf") || equals_ignoring_case(body, "infinity")) {
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (equals_ignoring_case(body, "nan")) return std::numeric_limits<double>::quiet_NaN();

  // Check the decimal form before converting, so nothing but the whole text is accepted.
  size_t i = 0;
  size_t int_digits = 0, frac_digits = 0;
  while (i < body.size() && is_digit(body[i])) ++i, ++int_digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && is_digit(body[i])) ++i, ++frac_digits;
  }
  if (int_digits + frac_digits == 0) return std::nullopt;
  // Decimal exponent of the leading significant digit, for telling overflow from underflow.
  int64_t magnitude = 0;
  {
    size_t k = 0;
    while (k < int_digits && body[k] == '0') ++k;
    if (k < int_digits) {
      magnitude = static_cast<int64_t>(int_digits - k);
    } else {
      size_t z = 0;
      while (z < frac_digits && body[int_digits + 1 + z] == '0') ++z;
      magnitude = -static_cast<int64_t>(z);
    }
  }
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    bool negative_exponent = false;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) negative_exponent = body[i++] == '-';
    size_t exp_digits = 0;
    int64_t exponent = 0;
    while (i < body.size() && is_digit(body[i])) {
      exponent = std::min<int64_t>(exponent * 10 + (body[i] - '0'), int64_t{1} << 40);
      ++i, ++exp_digits;
    }
    if (exp_digits == 0) return std::nullopt;
    magnitude += negative_exponent ? -exponent : exponent;
  }
  if (i != body.size()) return std::nullopt;

  double value = 0.0;
  const auto r = std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
  if (r.ec == std::errc::result_out_of_range) {
    // Too large a magnitude reads as infinity, too small as zero.
    value = magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (r.ec != std::errc() || r.ptr != body.data() + body.size()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

}  // namespace tavik_indexer::bm25
