// The built-in Unicode 16.0 tables: alphanumeric classification and full lower-casing.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/unicode/unicode.h"

namespace uc = platform::unicode;

namespace {

TEST(UnicodeTest, Version) { EXPECT_EQ(uc::version(), "16.0.0"); }

TEST(UnicodeTest, Alphanumeric) {
  // The combining letters U+0363-036F and U+1DD3-1DE6 are Alphabetic since Unicode 16.0,
  // so they stay inside their word.
  for (char32_t cp = 0x363; cp <= 0x36F; ++cp) EXPECT_TRUE(uc::is_alphanumeric(cp)) << std::hex << uint32_t(cp);
  for (char32_t cp = 0x1DD3; cp <= 0x1DE6; ++cp) EXPECT_TRUE(uc::is_alphanumeric(cp)) << std::hex << uint32_t(cp);
  struct Row {
    char32_t cp;
    bool alnum;
  };
  const Row rows[] = {
      {'a', true},    {'Z', true},     {'7', true},     {'_', false},    {' ', false},
      {0x1DE7, true}, {0x300, false},  {0x345, true},   {0xBD, true},    {0x663, true},
      {0x2160, true}, {0xAD, false},   {0x10D50, true}, {0x1C89, true},  {0x11F00, true},
      {0xA7CE, false},  // assigned only in a later Unicode version
      {0x16EA0, false}, {0x10FFFF, false}, {0x110000, false}, {0x4E00, true}, {0x20000, true},
      {0x2122, false},  // trade mark sign
  };
  for (const Row& r : rows) EXPECT_EQ(uc::is_alphanumeric(r.cp), r.alnum) << std::hex << uint32_t(r.cp);
  EXPECT_TRUE(uc::is_cased('A'));
  EXPECT_FALSE(uc::is_cased('1'));
  EXPECT_TRUE(uc::is_case_ignorable('\''));
  EXPECT_TRUE(uc::is_case_ignorable(0x301));
  EXPECT_FALSE(uc::is_case_ignorable(' '));
}

TEST(UnicodeTest, FullLowerCase) {
  struct Row {
    std::string_view in, out;
  };
  const Row rows[] = {
      {"", ""},
      {"Hello, WORLD 42", "hello, world 42"},
      {"İ", "i\u0307"},
      {"İSTANBUL", "i\u0307stanbul"},
      {"ẞ", "ß"},
      {"Ⅻ", "ⅻ"},
      {"Ǆ", "ǆ"},
      {"ǅ", "ǆ"},
      {"Ꭰ", "ꭰ"},
      {"\U00010D50", "\U00010D70"},  // Garay, new in Unicode 16.0
      {"\u1C89", "\u1C8A"},
      {"\uA7CB", "\u0264"},
      {"\U0001E921", "\U0001E943"},
      {"\uA7CE", "\uA7CE"},  // no mapping before a later Unicode version
      // Final sigma: a cased letter before it and none after, case-ignorable ones skipped.
      {"ΑΣ", "ας"},
      {"Σ", "σ"},
      {"ΑΣ'", "ας'"},
      {"ΑΣ'Α", "ασ'α"},
      {"'Σ", "'σ"},
      {"Α'Σ", "α'ς"},
      {"ΑΣ\u0301", "ας\u0301"},
      {"ΑΣ\u0301Α", "ασ\u0301α"},
      {"ΣΑ", "σα"},
      {"1Σ", "1σ"},
      {"ΑΣΣ", "ασς"},
      {"Α Σ", "α σ"},
      {"ΑΣ Α", "ας α"},
      {"ΌΣΟΣ", "όσος"},
      {"ὈΔΥΣΣΕΎΣ", "ὀδυσσεύς"},
      // Ill-formed bytes are kept as they are.
      {"A\xff" "B\xe2\x82", "a\xff" "b\xe2\x82"},
      {"\xcf\x83\xff\xce\xa3", "\xcf\x83\xff\xcf\x83"},
  };
  for (const Row& r : rows) EXPECT_EQ(uc::to_lower_full(r.in), r.out) << r.in;
  std::string scratch = "kept:";
  uc::append_lower_full("ΟΔΟΣ", scratch);
  EXPECT_EQ(scratch, "kept:οδος");
}

}  // namespace
