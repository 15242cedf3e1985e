// JSON writer: both text forms append into one output string, with no temporary per node.
#include "platform/json/write.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace platform::json {

namespace {

// For each byte: 0 when it is copied as is, else the letter of its escape ('u' for \u00XX).
constexpr auto kEscape = [] {
  struct Table {
    char v[256];
  } t{};
  for (int c = 0; c < 0x20; ++c) t.v[c] = 'u';
  t.v['\b'] = 'b';
  t.v['\t'] = 't';
  t.v['\n'] = 'n';
  t.v['\f'] = 'f';
  t.v['\r'] = 'r';
  t.v['"'] = '"';
  t.v['\\'] = '\\';
  return t;
}();

// First byte in [p, end) that needs an escape, or end.
inline const char* find_escape(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i below = _mm_set1_epi8(0x1F);
  while (end - p >= 16) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, backslash)),
                               _mm_cmpeq_epi8(_mm_min_epu8(x, below), x));
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
    if (mask != 0) return p + __builtin_ctz(mask);
    p += 16;
  }
#endif
  for (; p < end; ++p) {
    if (kEscape.v[static_cast<unsigned char>(*p)] != 0) return p;
  }
  return p;
}

template <class Int>
inline void append_integer(Int n, std::string& out) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, static_cast<size_t>(r.ptr - buf));
}

inline void newline_indent(int level, std::string& out) {
  out.push_back('\n');
  out.append(static_cast<size_t>(level) * 2, ' ');
}

void compact(const Value& v, std::string& out) {
  switch (v.kind()) {
    case Value::Kind::Null: out.append("null", 4); return;
    case Value::Kind::Bool:
      if (v.as_bool()) out.append("true", 4);
      else out.append("false", 5);
      return;
    case Value::Kind::UInt: append_integer(v.as_u64(), out); return;
    case Value::Kind::Int: append_integer(v.as_i64(), out); return;
    case Value::Kind::Double: append_double(v.as_double_exact(), out); return;
    case Value::Kind::String: append_quoted(v.as_string(), out); return;
    case Value::Kind::Array: {
      out.push_back('[');
      bool first = true;
      for (const Value& e : v.as_array()) {
        if (!first) out.push_back(',');
        first = false;
        compact(e, out);
      }
      out.push_back(']');
      return;
    }
    case Value::Kind::Object: {
      out.push_back('{');
      bool first = true;
      for (const Member& m : v.as_object()) {
        if (!first) out.push_back(',');
        first = false;
        append_quoted(m.first, out);
        out.push_back(':');
        compact(m.second, out);
      }
      out.push_back('}');
      return;
    }
  }
}

void pretty(const Value& v, std::string& out, int level) {
  switch (v.kind()) {
    case Value::Kind::Array: {
      const Array& a = v.as_array();
      if (a.empty()) {
        out.append("[]", 2);
        return;
      }
      out.push_back('[');
      bool first = true;
      for (const Value& e : a) {
        if (!first) out.push_back(',');
        first = false;
        newline_indent(level + 1, out);
        pretty(e, out, level + 1);
      }
      newline_indent(level, out);
      out.push_back(']');
      return;
    }
    case Value::Kind::Object: {
      const Object& o = v.as_object();
      if (o.empty()) {
        out.append("{}", 2);
        return;
      }
      out.push_back('{');
      bool first = true;
      for (const Member& m : o) {
        if (!first) out.push_back(',');
        first = false;
        newline_indent(level + 1, out);
        append_quoted(m.first, out);
        out.append(": ", 2);
        pretty(m.second, out, level + 1);
      }
      newline_indent(level, out);
      out.push_back('}');
      return;
    }
    default:
      compact(v, out);
      return;
  }
}

}  // namespace

void append_quoted(std::string_view s, std::string& out) {
  out.reserve(out.size() + s.size() + 2);
  out.push_back('"');
  const char* p = s.data();
  const char* end = p + s.size();
  for (;;) {
    const char* q = find_escape(p, end);
    out.append(p, static_cast<size_t>(q - p));
    if (q == end) break;
    auto c = static_cast<unsigned char>(*q);
    char e = kEscape.v[c];
    if (e == 'u') {
      static constexpr char kHex[] = "0123456789abcdef";
      char buf[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
      out.append(buf, 6);
    } else {
      char buf[2] = {'\\', e};
      out.append(buf, 2);
    }
    p = q + 1;
  }
  out.push_back('"');
}

void append_double(double d, std::string& out) {
  if (!std::isfinite(d)) {
    out.append("null", 4);
    return;
  }
  // The shortest round-trip digits come from to_chars in scientific form
  // ("-1.2345e+17"); they are then laid out in plain or exponent notation.
  char sci[32];
  auto r = std::to_chars(sci, sci + sizeof sci, d, std::chars_format::scientific);
  const char* p = sci;
  const char* end = r.ptr;
  char buf[48];
  char* w = buf;
  if (*p == '-') *w++ = *p++;
  char digits[20];
  int n = 0;
  for (; p < end && *p != 'e'; ++p) {
    if (*p != '.') digits[n++] = *p;
  }
  int exp = 0;
  std::from_chars(p + 1 + (p[1] == '+'), end, exp);  // skip 'e' and a '+'
  if (exp >= -5 && exp < 16) {
    if (exp >= 0) {
      int whole = exp + 1;
      for (int i = 0; i < whole; ++i) *w++ = i < n ? digits[i] : '0';
      *w++ = '.';
      if (n > whole) {
        for (int i = whole; i < n; ++i) *w++ = digits[i];
      } else {
        *w++ = '0';
      }
    } else {
      *w++ = '0';
      *w++ = '.';
      for (int i = 0; i < -exp - 1; ++i) *w++ = '0';
      for (int i = 0; i < n; ++i) *w++ = digits[i];
    }
  } else {
    *w++ = digits[0];
    if (n > 1) {
      *w++ = '.';
      for (int i = 1; i < n; ++i) *w++ = digits[i];
    }
    *w++ = 'e';
    *w++ = exp < 0 ? '-' : '+';
    w = std::to_chars(w, buf + sizeof buf, exp < 0 ? -exp : exp).ptr;
  }
  out.append(buf, static_cast<size_t>(w - buf));
}

std::string format_double(double d) {
  std::string s;
  append_double(d, s);
  return s;
}

void append_compact(const Value& v, std::string& out) { compact(v, out); }

void append_pretty(const Value& v, std::string& out, int indent) { pretty(v, out, indent); }

std::string write_compact(const Value& v) {
  std::string out;
  compact(v, out);
  return out;
}

std::string write_pretty(const Value& v) {
  std::string out;
  pretty(v, out, 0);
  return out;
}

}  // namespace platform::json
