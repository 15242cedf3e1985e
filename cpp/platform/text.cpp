#include "platform/text.h"

#include <cstddef>

namespace platform::text {

namespace {

// The byte length of the White_Space character that starts at `s`, or 0.
size_t white_space_at(std::string_view s) {
  if (s.empty()) return 0;
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c = b(0);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  if (c < 0xC2) return 0;
  if (c == 0xC2) return s.size() >= 2 && (b(1) == 0x85 || b(1) == 0xA0) ? 2 : 0;
  if (s.size() < 3 || c < 0xE1 || c > 0xE3) return 0;
  char32_t cp = ((c & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
  if ((b(1) & 0xC0) != 0x80 || (b(2) & 0xC0) != 0x80) return 0;
  return is_white_space(cp) ? 3 : 0;
}

// The byte length of the White_Space character that ends `s`, or 0. Lead bytes never occur
// inside a sequence, so matching the last one to three bytes is unambiguous.
size_t white_space_before(std::string_view s) {
  size_t n = s.size();
  if (n == 0) return 0;
  if (static_cast<unsigned char>(s[n - 1]) < 0x80) return white_space_at(s.substr(n - 1));
  if (n >= 2 && white_space_at(s.substr(n - 2)) == 2) return 2;
  if (n >= 3 && white_space_at(s.substr(n - 3)) == 3) return 3;
  return 0;
}

}  // namespace

bool is_white_space(char32_t cp) {
  if (cp < 0x80) return cp == ' ' || (cp >= 0x09 && cp <= 0x0D);
  switch (cp) {
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

std::string_view trim_start(std::string_view text) {
  while (size_t n = white_space_at(text)) text.remove_prefix(n);
  return text;
}

std::string_view trim_end(std::string_view text) {
  while (size_t n = white_space_before(text)) text.remove_suffix(n);
  return text;
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

bool is_blank(std::string_view text) { return trim_start(text).empty(); }

std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < text.size()) {
    if (size_t n = white_space_at(text.substr(i))) {
      i += n;
      continue;
    }
    size_t start = i;
    while (i < text.size() && white_space_at(text.substr(i)) == 0) ++i;
    out.push_back(text.substr(start, i - start));
  }
  return out;
}

}  // namespace platform::text
