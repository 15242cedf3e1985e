// White space, strict number texts and lossy UTF-8 display text.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/number_text.h"
#include "platform/text.h"
#include "platform/utf8.h"

namespace text = platform::text;
namespace num = platform::number_text;

namespace {

TEST(TextTest, WhiteSpaceTrimAndSplit) {
  struct Row {
    std::string_view in, trimmed, start, end;
    std::vector<std::string_view> words;
  };
  const Row rows[] = {
      {"", "", "", "", {}},
      {" \t\n", "", "", "", {}},
      {"  a b\u00a0", "a b", "a b\u00a0", "  a b", {"a", "b"}},
      {"\u3000x\u0085", "x", "x\u0085", "\u3000x", {"x"}},
      // Zero-width space and the Mongolian vowel separator are not White_Space.
      {"\u200bx", "\u200bx", "\u200bx", "\u200bx", {"\u200bx"}},
      {"a\u180e", "a\u180e", "a\u180e", "a\u180e", {"a\u180e"}},
      {"\u1680\u2028\u2029\u202f\u205f\u200ay\v\f", "y", "y\v\f", "\u1680\u2028\u2029\u202f\u205f\u200ay", {"y"}},
      {"one\u2003two\r\nthree", "one\u2003two\r\nthree", "one\u2003two\r\nthree", "one\u2003two\r\nthree",
       {"one", "two", "three"}},
      // Ill-formed bytes are never white space: a lone continuation byte of U+00A0 stays.
      {"\xa0x\xc2", "\xa0x\xc2", "\xa0x\xc2", "\xa0x\xc2", {"\xa0x\xc2"}},
  };
  // SCOPED_TRACE labels every failure inside the loop with the input row it came from.
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.in));
    EXPECT_EQ(text::trim(r.in), r.trimmed);
    EXPECT_EQ(text::trim_start(r.in), r.start);
    EXPECT_EQ(text::trim_end(r.in), r.end);
    EXPECT_EQ(text::split_white_space(r.in), r.words);
    EXPECT_EQ(text::is_blank(r.in), r.words.empty());
  }
  // These sit at range edges: 0x9 and 0xD bound the ASCII controls that count, while 0x8 and 0xE
  // just outside do not. Likewise 0x2000 to 0x200A count but 0x200B right after does not.
  for (char32_t cp : {0x9, 0xD, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000}) {
    EXPECT_TRUE(text::is_white_space(cp)) << std::hex << static_cast<uint32_t>(cp);
  }
  for (char32_t cp : {0x8, 0xE, 0x1F, 0x200B, 0x180E, 0xFEFF, 0x2060}) {
    EXPECT_FALSE(text::is_white_space(cp)) << std::hex << static_cast<uint32_t>(cp);
  }
}

// Each parser accepts only a whole text made of an optional sign and ASCII decimal digits, with no
// spaces, underscores or prefixes. A value beyond the type's range gives nullopt instead of
// wrapping. The unsigned parsers refuse any minus sign, even in "-0", which parse_i64 reads as 0.
TEST(NumberTextTest, Integers) {
  struct Row {
    std::string_view in;
    std::optional<uint64_t> u64;
    std::optional<int64_t> i64;
    std::optional<uint32_t> u32;
  };
  const auto none = std::nullopt;
  const Row rows[] = {
      {"", none, none, none},
      {"+", none, none, none},
      {"-", none, none, none},
      {"+5", 5, 5, 5},
      {"-5", none, -5, none},
      {"05", 5, 5, 5},
      {" 5", none, none, none},
      {"5 ", none, none, none},
      {"18446744073709551615", UINT64_MAX, none, none},
      {"18446744073709551616", none, none, none},
      {"9223372036854775807", 9223372036854775807ULL, INT64_MAX, none},
      {"9223372036854775808", 9223372036854775808ULL, none, none},
      {"-9223372036854775808", none, INT64_MIN, none},
      {"-9223372036854775809", none, none, none},
      {"4294967295", 4294967295ULL, 4294967295LL, 4294967295U},
      {"4294967296", 4294967296ULL, 4294967296LL, none},
      {"1_0", none, none, none},
      {"0x10", none, none, none},
      {"-0", none, 0, none},
      {"+-1", none, none, none},
      {"\u0661", none, none, none},  // only ASCII digits
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.in));
    EXPECT_EQ(num::parse_u64(r.in), r.u64);
    // parse_usize is expected to equal parse_u64 on every row, including UINT64_MAX, so these rows
    // assume a 64-bit size_t.
    EXPECT_EQ(num::parse_usize(r.in), r.u64);
    EXPECT_EQ(num::parse_i64(r.in), r.i64);
    EXPECT_EQ(num::parse_u32(r.in), r.u32);
  }
}

// Decimal and exponent forms are accepted, along with inf, infinity and nan in any case. Hex
// floats, separators, spaces and partial words like "infin" or "nan(1)" are not. Overflow gives
// infinity and underflow gives zero, while "2.5e-324" lies above half the smallest subnormal and
// so rounds up to 4.9e-324.
TEST(NumberTextTest, Doubles) {
  const double inf = INFINITY;
  struct Row {
    std::string_view in;
    std::optional<double> value;
  };
  const auto none = std::nullopt;
  const Row rows[] = {
      {"", none},       {"inf", inf},          {"-inf", -inf},        {"+Infinity", inf},
      {"1e5", 1e5},     {".5", 0.5},           {"5.", 5.0},           {".", none},
      {"e5", none},     {"1e", none},          {"1e+", none},         {"1E-2", 1e-2},
      {"+1.5", 1.5},    {"--1", none},         {" 1", none},          {"1 ", none},
      {"0x1p3", none},  {"1_0", none},         {"1e400", inf},        {"1e-400", 0.0},
      {"4.9e-324", 4.9e-324}, {"2.5e-324", 4.9e-324}, {"0.1", 0.1},   {"infin", none},
      {"in", none},     {"1.5e+3", 1500.0},    {"00.00", 0.0},        {"nan(1)", none},
      {"1.7976931348623157e308", 1.7976931348623157e308}, {"1.7976931348623159e308", inf},
      {"0.10000000000000000555", 0.1}, {"1,5", none},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.in));
    EXPECT_EQ(num::parse_f64(r.in), r.value);
  }
  for (std::string_view n : {"NaN", "-nan", "nAn"}) {
    auto v = num::parse_f64(n);
    ASSERT_TRUE(v.has_value()) << n;
    EXPECT_TRUE(std::isnan(*v)) << n;
  }
  // The sign bit is checked separately because -0.0 == 0.0, so comparing the values alone would
  // not notice a lost sign.
  auto neg_zero = num::parse_f64("-0");
  ASSERT_TRUE(neg_zero.has_value());
  EXPECT_TRUE(std::signbit(*neg_zero));
}

// Each maximal subpart of an ill-formed sequence becomes one U+FFFD. A truncated but valid prefix
// like E2 82 yields one replacement, while bytes that no valid sequence allows at that point, as
// after C0, ED A0 or F4 90, are replaced one at a time. In the last row, the second E2 starts a
// new sequence, so only the first prefix is replaced.
TEST(Utf8Test, LossyReplacesEachMaximalSubpart) {
  // r is U+FFFD encoded in UTF-8, the text every replaced subpart turns into.
  const std::string_view r = "\xEF\xBF\xBD";
  // n replacement characters between `before` and `after`.
  auto rep = [&](int n, std::string_view before = "", std::string_view after = "") {
    std::string s(before);
    for (int i = 0; i < n; ++i) s += r;
    s += after;
    return s;
  };
  struct Row {
    std::string_view in;
    std::string out;
  };
  const Row rows[] = {
      {"plain \u20ac", "plain \u20ac"},
      {"\xE2\x82", rep(1)},                       // truncated at the end
      {"\xC0\xAF", rep(2)},                       // overlong lead
      {"a\xF0\x90\x80" "b", rep(1, "a", "b")},  // three bytes of a four-byte sequence
      {"\xED\xA0\x80", rep(3)},                   // encoded surrogate
      {"\xF4\x90\x80\x80", rep(4)},               // above U+10FFFF
      {"\xFFx", rep(1, "", "x")},
      {"\xE0\x80\x80", rep(3)},
      {"\xF0\x9F\x98", rep(1)},
      {"\xE2\x82\xE2\x82\xAC", rep(1, "", "\u20ac")},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(platform::utf8::to_lossy(row.in), row.out);
  }
}

}  // namespace
