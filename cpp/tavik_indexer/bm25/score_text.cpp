#include "tavik_indexer/bm25/score_text.h"

#include <charconv>
#include <cmath>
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

std::string format_score(double score) {
  if (std::isnan(score)) return "NaN";
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof buf, score, std::chars_format::fixed, 20);
  return std::string(buf, r.ptr);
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
