// JSON parser.
//
// One Parser object walks the text once with a raw pointer, keeping the open containers on a
// stack of its own rather than recursing, so deep text needs no call stack. Members and elements of open
// containers are collected on two scratch stacks shared by every nesting level, so each
// finished container is built with exactly one allocation of its final size. String
// bodies are scanned sixteen bytes at a time for the only bytes that need attention
// (quote, backslash, control characters); UTF-8 is validated only for strings that hold
// non-ASCII bytes.
//
// Error positions: "column" counts bytes from the start of the line. Errors found while
// looking at a byte that is not consumed ("expected value", "trailing characters") name
// the column of that byte; errors found after consuming bytes ("EOF while parsing a
// string", "invalid escape") name the column of the last byte consumed.
#include "platform/json/parse.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/json/string_scan.h"
#include "platform/utf8.h"

namespace platform::json {

namespace {

constexpr const char* kEofValue = "EOF while parsing a value";
constexpr const char* kEofList = "EOF while parsing a list";
constexpr const char* kEofObject = "EOF while parsing an object";
constexpr const char* kEofString = "EOF while parsing a string";
constexpr const char* kExpectedValue = "expected value";
constexpr const char* kExpectedIdent = "expected ident";
constexpr const char* kExpectedColon = "expected `:`";
constexpr const char* kExpectedListCommaOrEnd = "expected `,` or `]`";
constexpr const char* kExpectedObjectCommaOrEnd = "expected `,` or `}`";
constexpr const char* kKeyMustBeString = "key must be a string";
constexpr const char* kTrailingComma = "trailing comma";
constexpr const char* kTrailingCharacters = "trailing characters";
constexpr const char* kInvalidNumber = "invalid number";
constexpr const char* kNumberOutOfRange = "number out of range";
constexpr const char* kInvalidEscape = "invalid escape";
constexpr const char* kControlCharacter =
    "control character (\\u0000-\\u001F) found while parsing a string";
constexpr const char* kLoneSurrogate = "lone leading surrogate in hex escape";
constexpr const char* kUnexpectedEndOfHex = "unexpected end of hex escape";
constexpr const char* kInvalidCodePoint = "invalid unicode code point";
constexpr const char* kRecursionLimit = "recursion limit exceeded";

inline bool is_digit(char c) { return static_cast<unsigned char>(c - '0') < 10; }
inline bool is_space(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void append_utf8(uint32_t cp, std::string& out) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    char b[2] = {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(b, 2);
  } else if (cp < 0x10000) {
    char b[3] = {static_cast<char>(0xE0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
                 static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(b, 3);
  } else {
    char b[4] = {static_cast<char>(0xF0 | (cp >> 18)), static_cast<char>(0x80 | ((cp >> 12) & 0x3F)),
                 static_cast<char>(0x80 | ((cp >> 6) & 0x3F)), static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(b, 4);
  }
}

class Parser {
 public:
  explicit Parser(std::string_view text)
      : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

  Result<Value> run() {
    Value v = parse_document();
    if (failed_) return fail(error_text());
    skip_space();
    if (p_ != end_) {
      fail_peek(kTrailingCharacters);
      return fail(error_text());
    }
    return v;
  }

 private:
  // Error at the byte under the cursor, which has not been consumed.
  bool fail_peek(const char* msg) {
    size_t i = static_cast<size_t>(p_ - begin_);
    size_t n = static_cast<size_t>(end_ - begin_);
    err_msg_ = msg;
    err_index_ = i + 1 < n ? i + 1 : n;
    failed_ = true;
    return false;
  }
  // Error after the bytes consumed so far.
  bool fail_at(const char* msg) {
    err_msg_ = msg;
    err_index_ = static_cast<size_t>(p_ - begin_);
    failed_ = true;
    return false;
  }

  std::string error_text() const {
    std::string_view before(begin_, err_index_);
    size_t nl = before.rfind('\n');
    size_t line_start = nl == std::string_view::npos ? 0 : nl + 1;
    size_t line = 1;
    for (size_t i = 0; i < line_start; ++i) line += before[i] == '\n';
    std::string out = err_msg_;
    out += " at line ";
    out += std::to_string(line);
    out += " column ";
    out += std::to_string(err_index_ - line_start);
    return out;
  }

  void skip_space() {
    // Most tokens follow no white space at all; pretty text has long runs of indent.
    if (p_ == end_ || static_cast<unsigned char>(*p_) > ' ') return;
    if (*p_ == ' ' && end_ - p_ > 1 && static_cast<unsigned char>(p_[1]) > ' ') {
      ++p_;  // the one space after ':' in pretty text
      return;
    }
#if defined(__SSE2__)
    const __m128i space = _mm_set1_epi8(' ');
    const __m128i newline = _mm_set1_epi8('\n');
    const __m128i tab = _mm_set1_epi8('\t');
    const __m128i cr = _mm_set1_epi8('\r');
    while (end_ - p_ >= 16) {
      __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p_));
      __m128i ws = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, space), _mm_cmpeq_epi8(x, newline)),
                                _mm_or_si128(_mm_cmpeq_epi8(x, tab), _mm_cmpeq_epi8(x, cr)));
      unsigned other = ~static_cast<unsigned>(_mm_movemask_epi8(ws)) & 0xFFFFu;
      if (other != 0) {
        p_ += __builtin_ctz(other);
        return;
      }
      p_ += 16;
    }
#endif
    while (p_ < end_ && is_space(*p_)) ++p_;
  }

  // The whole value at the cursor, or null with failed_ set. Containers are opened and closed
  // on frames_ rather than the call stack, so nesting costs heap, not stack, and any thread can
  // read the deepest text the depth cap allows.
  Value parse_document() {
    for (;;) {
      // A value starts at the cursor: a scalar, or a container that opens a frame.
      Value v;
      skip_space();
      if (p_ == end_) return fail_value(fail_peek(kEofValue));
      const char c = *p_;
      if (c == '[' || c == '{') {
        if (frames_.size() + 1 >= static_cast<size_t>(kMaxDepth)) return fail_value(fail_peek(kRecursionLimit));
        ++p_;
        const bool object = c == '{';
        frames_.push_back(Frame{object, object ? members_.size() : elements_.size(), true});
        skip_space();
        if (p_ == end_) return fail_value(fail_peek(object ? kEofObject : kEofList));
        if (*p_ != (object ? '}' : ']')) {
          if (object && !open_member()) return Value();
          continue;  // the first element or member value
        }
        ++p_;
        v = close_frame();
      } else {
        v = parse_scalar();
        if (failed_) return Value();
      }
      // The value is complete: hand it to the open container, closing every container that
      // ends here, until one expects another element.
      for (;;) {
        if (frames_.empty()) return v;
        Frame& f = frames_.back();
        if (f.object) {
          members_.back().second = std::move(v);
        } else {
          elements_.push_back(std::move(v));
        }
        skip_space();
        if (p_ == end_) return fail_value(fail_peek(f.object ? kEofObject : kEofList));
        const char close = f.object ? '}' : ']';
        if (*p_ == close) {
          ++p_;
          v = close_frame();
          continue;
        }
        if (*p_ != ',') return fail_value(fail_peek(f.object ? kExpectedObjectCommaOrEnd : kExpectedListCommaOrEnd));
        ++p_;
        skip_space();
        if (p_ == end_) return fail_value(fail_peek(kEofValue));
        if (*p_ == close) return fail_value(fail_peek(kTrailingComma));
        if (f.object && !open_member()) return Value();
        break;
      }
    }
  }

  // A scalar at the cursor (not white space, not the end), or null with failed_ set.
  Value parse_scalar() {
    switch (*p_) {
      case 'n':
        ++p_;
        parse_ident("ull");
        return Value();
      case 't':
        ++p_;
        parse_ident("rue");
        return Value(true);
      case 'f':
        ++p_;
        parse_ident("alse");
        return Value(false);
      case '-':
        ++p_;
        return parse_number(false, p_ - 1);
      case '0': case '1': case '2': case '3': case '4':
      case '5': case '6': case '7': case '8': case '9':
        return parse_number(true, p_);
      case '"': {
        ++p_;
        std::string s;
        parse_string(s);
        return Value(std::move(s));
      }
      default:
        return fail_value(fail_peek(kExpectedValue));
    }
  }

  static Value fail_value(bool) { return Value(); }

  bool parse_ident(const char* rest) {
    for (; *rest != '\0'; ++rest) {
      if (p_ == end_) return fail_at(kEofValue);
      if (*p_++ != *rest) return fail_at(kExpectedIdent);
    }
    return true;
  }

  // `start` points at the number's first byte (the '-' of a negative one); the cursor is
  // on the first digit.
  Value parse_number(bool positive, const char* start) {
    if (p_ == end_) return fail_value(fail_at(kEofValue));
    char c = *p_++;
    uint64_t significand = 0;
    bool overflow = false;
    if (c == '0') {
      if (p_ < end_ && is_digit(*p_)) return fail_value(fail_peek(kInvalidNumber));
    } else if (is_digit(c)) {
      significand = static_cast<uint64_t>(c - '0');
      while (p_ < end_ && is_digit(*p_)) {
        uint64_t digit = static_cast<uint64_t>(*p_ - '0');
        if (significand > (UINT64_MAX - digit) / 10) {
          overflow = true;
          break;
        }
        significand = significand * 10 + digit;
        ++p_;
      }
      if (overflow) {
        while (p_ < end_ && is_digit(*p_)) ++p_;
      }
    } else {
      return fail_value(fail_at(kInvalidNumber));
    }
    bool is_float = overflow;
    if (p_ < end_ && *p_ == '.') {
      is_float = true;
      ++p_;
      const char* digits = p_;
      while (p_ < end_ && is_digit(*p_)) ++p_;
      if (p_ == digits) return fail_value(fail_peek(p_ < end_ ? kInvalidNumber : kEofValue));
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      is_float = true;
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_) return fail_value(fail_at(kEofValue));
      if (!is_digit(*p_++)) return fail_value(fail_at(kInvalidNumber));
      while (p_ < end_ && is_digit(*p_)) ++p_;
    }
    if (!is_float) {
      if (positive) return Value(static_cast<unsigned long long>(significand));
      if (significand == 0) return Value(-0.0);
      if (significand <= (uint64_t{1} << 63)) return Value(static_cast<long long>(0 - significand));
      return Value(-static_cast<double>(significand));
    }
    return parse_double(start);
  }

  // The grammar of [start, p_) is already checked.
  Value parse_double(const char* start) {
    double d = 0;
    auto [ptr, ec] = std::from_chars(start, p_, d);
    if (ec == std::errc::result_out_of_range) {
      if (decimal_exponent(start) > 0) return fail_value(fail_at(kNumberOutOfRange));
      d = *start == '-' ? -0.0 : 0.0;  // too small for a double: it rounds to zero
    } else if (ec != std::errc() || ptr != p_) {
      return fail_value(fail_at(kInvalidNumber));
    }
    return Value(d);
  }

  // Rough decimal exponent of a number text: only its sign matters, to tell an overflow
  // (beyond 1e308) from an underflow (below 1e-324), which lie far apart.
  long long decimal_exponent(const char* start) const {
    const char* q = start;
    if (*q == '-') ++q;
    long long pos = 0;  // digits before the point, less leading zeros of the fraction
    bool seen = false;
    for (; q < p_ && is_digit(*q); ++q) {
      if (*q != '0') seen = true;
      if (seen) ++pos;
    }
    if (q < p_ && *q == '.') {
      for (++q; q < p_ && is_digit(*q); ++q) {
        if (seen) continue;
        if (*q != '0') seen = true;
        else --pos;
      }
    }
    long long exp = 0;
    if (q < p_ && (*q == 'e' || *q == 'E')) {
      ++q;
      bool neg = false;
      if (*q == '+' || *q == '-') neg = *q++ == '-';
      for (; q < p_; ++q) {
        if (exp < 1000000000) exp = exp * 10 + (*q - '0');
      }
      if (neg) exp = -exp;
    }
    return pos + exp;
  }

  // The cursor is just after the opening quote.
  bool parse_string(std::string& out) {
    const char* raw_begin = p_;
    const char* run = p_;
    bool escaped = false;
    unsigned high = 0;
    for (;;) {
      p_ = scan_string_run(p_, end_, high);
      if (p_ == end_) return fail_at(kEofString);
      char c = *p_;
      if (c == '"') {
        const char* close = p_++;
        if (high != 0 && !utf8::is_valid(std::string_view(raw_begin, close - raw_begin))) {
          return fail_at(kInvalidCodePoint);
        }
        if (!escaped) {
          out = std::string(run, close);
        } else {
          scratch_.append(run, close);
          out = std::string(scratch_);
        }
        return true;
      }
      if (c == '\\') {
        if (!escaped) {
          scratch_.clear();
          escaped = true;
        }
        scratch_.append(run, p_);
        ++p_;
        if (!parse_escape()) return false;
        run = p_;
        continue;
      }
      ++p_;
      return fail_at(kControlCharacter);
    }
  }

  bool parse_hex4(uint32_t& out) {
    if (end_ - p_ < 4) {
      p_ = end_;
      return fail_at(kEofString);
    }
    uint32_t n = 0;
    bool ok = true;
    for (int i = 0; i < 4; ++i) {
      int h = hex_value(p_[i]);
      ok &= h >= 0;
      n = (n << 4) | static_cast<uint32_t>(h & 0xF);
    }
    p_ += 4;
    if (!ok) return fail_at(kInvalidEscape);
    out = n;
    return true;
  }

  // The cursor is just after the backslash; appends the decoded text to scratch_.
  bool parse_escape() {
    if (p_ == end_) return fail_at(kEofString);
    switch (*p_++) {
      case '"': scratch_.push_back('"'); return true;
      case '\\': scratch_.push_back('\\'); return true;
      case '/': scratch_.push_back('/'); return true;
      case 'b': scratch_.push_back('\b'); return true;
      case 'f': scratch_.push_back('\f'); return true;
      case 'n': scratch_.push_back('\n'); return true;
      case 'r': scratch_.push_back('\r'); return true;
      case 't': scratch_.push_back('\t'); return true;
      case 'u': break;
      default: return fail_at(kInvalidEscape);
    }
    uint32_t n = 0;
    if (!parse_hex4(n)) return false;
    if (n >= 0xDC00 && n <= 0xDFFF) return fail_at(kLoneSurrogate);
    if (n >= 0xD800 && n <= 0xDBFF) {
      // A leading surrogate must be followed at once by the escape of a trailing one.
      if (p_ == end_) return fail_at(kEofString);
      if (*p_++ != '\\') return fail_at(kUnexpectedEndOfHex);
      if (p_ == end_) return fail_at(kEofString);
      if (*p_++ != 'u') return fail_at(kUnexpectedEndOfHex);
      uint32_t n2 = 0;
      if (!parse_hex4(n2)) return false;
      if (n2 < 0xDC00 || n2 > 0xDFFF) return fail_at(kLoneSurrogate);
      n = (((n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000;
    }
    append_utf8(n, scratch_);
    return true;
  }

  // The cursor is on the key of an object member; reads the key and its colon and pushes the
  // member with a null value, which the member's value replaces once complete.
  bool open_member() {
    Frame& f = frames_.back();
    if (*p_ != '"') return fail_peek(kKeyMustBeString);
    ++p_;
    std::string key;
    if (!parse_string(key)) return false;
    // Keys so far strictly ascending, as in text this writer produced.
    if (members_.size() > f.base && !(members_.back().first < key)) f.in_order = false;
    skip_space();
    if (p_ == end_) return fail_peek(kEofObject);
    if (*p_ != ':') return fail_peek(kExpectedColon);
    ++p_;
    // The null value built in place: moving a temporary Value makes GCC 12 warn that the
    // variant's other alternatives may be uninitialized (-Wmaybe-uninitialized, a false positive).
    members_.emplace_back(std::move(key), nullptr);
    return true;
  }

  // The innermost container, built from its elements or members, which leave the scratch
  // stacks; its frame is closed.
  Value close_frame() {
    const Frame f = frames_.back();
    frames_.pop_back();
    if (f.object) return Value(take_members(f.base, f.in_order));
    auto from = elements_.begin() + static_cast<ptrdiff_t>(f.base);
    Array arr(std::make_move_iterator(from), std::make_move_iterator(elements_.end()));
    elements_.erase(from, elements_.end());
    return Value(std::move(arr));
  }

  // Builds the object from members_[base, end) and drops them from the stack.
  Object take_members(size_t base, bool in_order) {
    Member* first = members_.data() + base;
    Member* last = members_.data() + members_.size();
    Object o = in_order ? Object::from_sorted_unique(std::vector<Member>(std::make_move_iterator(first),
                                                                         std::make_move_iterator(last)))
                        : Object::from_unsorted_range(first, last);
    members_.resize(base);
    return o;
  }

  const char* begin_;
  const char* p_;
  const char* end_;
  // One per open container, innermost last: its kind, where its elements or members start on
  // the scratch stacks, and (objects) whether its keys came in ascending order.
  struct Frame {
    bool object;
    size_t base;
    bool in_order;
  };
  std::vector<Frame> frames_;
  // Elements and members of all open containers, innermost last.
  std::vector<Value> elements_;
  std::vector<Member> members_;
  // Decoded text of the string being parsed, used only once it holds an escape.
  std::string scratch_;
  bool failed_ = false;
  const char* err_msg_ = "";
  size_t err_index_ = 0;
};

}  // namespace

Result<Value> parse(std::string_view text) { return Parser(text).run(); }

}  // namespace platform::json
