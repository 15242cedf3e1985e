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

// Appends to a std::string through a raw cursor: the string is grown ahead (without
// zero-filling) and cut to the written length when the Sink goes away, so each append is a
// bounds check and a store instead of a call into std::string.
class Sink {
 public:
  explicit Sink(std::string& s) : s_(s), len_(s.size()) {}
  ~Sink() { s_.resize(len_); }
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

  // Room for n more bytes at the returned cursor; hand the end back with commit().
  char* room(size_t n) {
    if (s_.size() - len_ < n) grow(n);
    return s_.data() + len_;
  }
  void commit(char* end) { len_ = static_cast<size_t>(end - s_.data()); }
  void put(char c) {
    *room(1) = c;
    ++len_;
  }
  void put(const char* p, size_t n) {
    std::memcpy(room(n), p, n);
    len_ += n;
  }

 private:
  void grow(size_t n) {
    size_t want = len_ + n;
    if (want < 2 * s_.size()) want = 2 * s_.size();
    if (want < 256) want = 256;
#if defined(__cpp_lib_string_resize_and_overwrite)
    s_.resize_and_overwrite(want, [](char*, size_t size) { return size; });
#else
    s_.resize(want);
#endif
  }

  std::string& s_;
  size_t len_;
};

template <class Int>
inline void put_integer(Int n, Sink& out) {
  char* p = out.room(24);
  out.commit(std::to_chars(p, p + 24, n).ptr);
}

// Writes the escape of byte c (one with a non-zero kEscape entry) at w; returns the new end.
inline char* put_escape(unsigned char c, char* w) {
  char e = kEscape.v[c];
  *w++ = '\\';
  if (e == 'u') {
    static constexpr char kHex[] = "0123456789abcdef";
    w[0] = 'u';
    w[1] = '0';
    w[2] = '0';
    w[3] = kHex[c >> 4];
    w[4] = kHex[c & 0xF];
    return w + 5;
  }
  *w++ = e;
  return w;
}

// Whether any byte of the word is '"', '\\' or below 0x20, eight (or four) at a time: a byte
// equal to b turns to zero under x ^ b, and the borrow test finds zero and small bytes. It
// never misses one; a borrow may flag a byte above a real hit, which changes nothing here.
template <class Word>
inline bool word_needs_escape(Word x) {
  constexpr Word kOnes = static_cast<Word>(0x0101010101010101ull);
  constexpr Word kHigh = kOnes * 0x80;
  auto below = [](Word v, Word n) { return (v - kOnes * n) & ~v & kHigh; };
  return (below(x ^ (kOnes * '"'), 1) | below(x ^ (kOnes * '\\'), 1) | below(x, 0x20)) != 0;
}

// Copies the n bytes at p (4 <= n < 16) to w as two overlapping words when none needs
// escaping; answers false, with nothing written, otherwise.
inline bool copy_plain_short(const char* p, size_t n, char* w) {
  if (n >= 8) {
    uint64_t a, b;
    std::memcpy(&a, p, 8);
    std::memcpy(&b, p + n - 8, 8);
    if (word_needs_escape(a) || word_needs_escape(b)) return false;
    std::memcpy(w, &a, 8);
    std::memcpy(w + n - 8, &b, 8);
    return true;
  }
  uint32_t a, b;
  std::memcpy(&a, p, 4);
  std::memcpy(&b, p + n - 4, 4);
  if (word_needs_escape(a) || word_needs_escape(b)) return false;
  std::memcpy(w, &a, 4);
  std::memcpy(w + n - 4, &b, 4);
  return true;
}

void put_quoted(std::string_view s, Sink& out) {
  // Worst case every byte becomes \u00XX; the 16 spare bytes let a whole block be stored
  // before it is known how much of it is plain.
  char* w = out.room(s.size() * 6 + 2 + 16);
  *w++ = '"';
  const char* p = s.data();
  const char* end = p + s.size();
#if defined(__SSE2__)
  // Blocks of 16: store the block, then keep only its bytes before the first one to escape.
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i below = _mm_set1_epi8(0x1F);
  while (end - p >= 16) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(w), x);
    __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, backslash)),
                               _mm_cmpeq_epi8(_mm_min_epu8(x, below), x));
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
    if (mask == 0) {
      p += 16;
      w += 16;
      continue;
    }
    unsigned k = static_cast<unsigned>(__builtin_ctz(mask));
    w = put_escape(static_cast<unsigned char>(p[k]), w + k);
    p += k + 1;
  }
#endif
  // The tail, and short strings such as most keys: whole when nothing in it needs escaping,
  // else byte by byte.
  if (size_t r = static_cast<size_t>(end - p); r >= 4 && copy_plain_short(p, r, w)) {
    w += r;
    p = end;
  }
  for (; p < end; ++p) {
    auto c = static_cast<unsigned char>(*p);
    if (kEscape.v[c] == 0) {
      *w++ = static_cast<char>(c);
    } else {
      w = put_escape(c, w);
    }
  }
  *w++ = '"';
  out.commit(w);
}

// Writes the number text of a finite or non-finite double at w; returns the new end.
// Needs 32 bytes of room.
char* put_double(double d, char* w) {
  if (!std::isfinite(d)) {
    std::memcpy(w, "null", 4);
    return w + 4;
  }
  // The shortest round-trip digits come from to_chars in scientific form
  // ("-1.2345e+17"); they are then laid out in plain or exponent notation.
  char sci[32];
  auto r = std::to_chars(sci, sci + sizeof sci, d, std::chars_format::scientific);
  const char* p = sci;
  const char* end = r.ptr;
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
    w = std::to_chars(w, w + 8, exp < 0 ? -exp : exp).ptr;
  }
  return w;
}

inline void newline_indent(int level, Sink& out) {
  size_t n = static_cast<size_t>(level) * 2;
  // Spaces go in blocks of 16 (the usual indent is one block) into room with 16 to spare.
  char* w = out.room(n + 1 + 16);
  *w++ = '\n';
  static constexpr char kSpaces[17] = "                ";
  for (size_t i = 0; i < n; i += 16) std::memcpy(w + i, kSpaces, 16);
  out.commit(w + n);
}

void compact(const Value& v, Sink& out) {
  switch (v.kind()) {
    case Value::Kind::Null: out.put("null", 4); return;
    case Value::Kind::Bool:
      if (v.as_bool()) out.put("true", 4);
      else out.put("false", 5);
      return;
    case Value::Kind::UInt: put_integer(v.as_u64(), out); return;
    case Value::Kind::Int: put_integer(v.as_i64(), out); return;
    case Value::Kind::Double: out.commit(put_double(v.as_double_exact(), out.room(32))); return;
    case Value::Kind::String: put_quoted(v.as_string(), out); return;
    case Value::Kind::Array: {
      out.put('[');
      bool first = true;
      for (const Value& e : v.as_array()) {
        if (!first) out.put(',');
        first = false;
        compact(e, out);
      }
      out.put(']');
      return;
    }
    case Value::Kind::Object: {
      out.put('{');
      bool first = true;
      for (const Member& m : v.as_object()) {
        if (!first) out.put(',');
        first = false;
        put_quoted(m.first, out);
        out.put(':');
        compact(m.second, out);
      }
      out.put('}');
      return;
    }
  }
}

void pretty(const Value& v, Sink& out, int level) {
  switch (v.kind()) {
    case Value::Kind::Array: {
      const Array& a = v.as_array();
      if (a.empty()) {
        out.put("[]", 2);
        return;
      }
      out.put('[');
      bool first = true;
      for (const Value& e : a) {
        if (!first) out.put(',');
        first = false;
        newline_indent(level + 1, out);
        pretty(e, out, level + 1);
      }
      newline_indent(level, out);
      out.put(']');
      return;
    }
    case Value::Kind::Object: {
      const Object& o = v.as_object();
      if (o.empty()) {
        out.put("{}", 2);
        return;
      }
      out.put('{');
      bool first = true;
      for (const Member& m : o) {
        if (!first) out.put(',');
        first = false;
        newline_indent(level + 1, out);
        put_quoted(m.first, out);
        out.put(": ", 2);
        pretty(m.second, out, level + 1);
      }
      newline_indent(level, out);
      out.put('}');
      return;
    }
    default:
      compact(v, out);
      return;
  }
}

}  // namespace

void append_quoted(std::string_view s, std::string& out) {
  Sink sink(out);
  put_quoted(s, sink);
}

void append_double(double d, std::string& out) {
  Sink sink(out);
  sink.commit(put_double(d, sink.room(32)));
}

std::string format_double(double d) {
  std::string s;
  append_double(d, s);
  return s;
}

void append_compact(const Value& v, std::string& out) {
  Sink sink(out);
  compact(v, sink);
}

void append_pretty(const Value& v, std::string& out, int indent) {
  Sink sink(out);
  pretty(v, sink, indent);
}

std::string write_compact(const Value& v) {
  std::string out;
  append_compact(v, out);
  return out;
}

std::string write_pretty(const Value& v) {
  std::string out;
  append_pretty(v, out, 0);
  return out;
}

}  // namespace platform::json
