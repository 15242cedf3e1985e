// JSON parser and writer: text forms, number model, errors, round trips.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <pthread.h>
#include <optional>
#include <random>
#include <string>

#include "platform/json/parse.h"
#include "platform/json/write.h"

namespace json = platform::json;
using json::Value;

namespace {

// Parses text that must succeed. On failure the expectation records the text and the parser's
// error, and a null Value is returned so the caller's own checks fail instead of dereferencing an
// empty result.
Value parse_ok(std::string_view text) {
  auto r = json::parse(text);
  EXPECT_TRUE(r.has_value()) << text << " -> " << (r ? "" : r.error());
  return r ? *r : Value();
}

// Parses text that must fail and returns the error message. If parsing succeeds, it returns
// "<parsed>", which matches no expected error, so the caller's comparison fails as well.
std::string parse_err(std::string_view text) {
  auto r = json::parse(text);
  EXPECT_FALSE(r.has_value()) << text;
  return r ? std::string("<parsed>") : r.error();
}

// Copies the double's 8 bytes into an integer so that tests compare exact bit patterns. This tells
// -0.0 from 0.0, which == treats as equal, and catches any rounding difference in the last bit.
uint64_t bits(double d) {
  uint64_t b;
  std::memcpy(&b, &d, 8);
  return b;
}

// The cases fix the writer's choice of form. Whole values keep ".0". Plain decimals are used from
// 1e-5 up to 1234567890123456.0, and exponent form is used below that (9.99e-6) and from 1e16 up.
// Digits are the shortest that read back, e.g. 0.30000000000000004. NaN and both infinities have
// no JSON form and come out as null.
TEST(JsonWrite, DoubleForms) {
  struct Case {
    double d;
    const char* text;
  } cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {-1.0, "-1.0"},
      {0.1, "0.1"},
      {0.5, "0.5"},
      {123.456, "123.456"},
      {1e-5, "0.00001"},
      {1.5e-5, "0.000015"},
      {9.99e-6, "9.99e-6"},
      {1.5e-7, "1.5e-7"},
      {1e15, "1000000000000000.0"},
      {1234567890123456.0, "1234567890123456.0"},
      {1e16, "1e+16"},
      {2.5e20, "2.5e+20"},
      {123456789012345680.0, "1.2345678901234568e+17"},
      {-1.5e300, "-1.5e+300"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {0.30000000000000004, "0.30000000000000004"},
      {NAN, "null"},
      {INFINITY, "null"},
      {-INFINITY, "null"},
  };
  // Each case goes through format_double and through the whole writer, so the two paths must give
  // the same text.
  for (const auto& c : cases) {
    EXPECT_EQ(json::format_double(c.d), c.text) << c.text;
    EXPECT_EQ(json::write_compact(Value(c.d)), c.text);
  }
}

TEST(JsonWrite, IntegersAndScalars) {
  EXPECT_EQ(json::write_compact(Value(0)), "0");
  // The 64-bit extremes come out as exact integer digits, not as rounded doubles, so Value keeps
  // the full range of both integer kinds.
  EXPECT_EQ(json::write_compact(Value(UINT64_MAX)), "18446744073709551615");
  EXPECT_EQ(json::write_compact(Value(INT64_MIN)), "-9223372036854775808");
  EXPECT_EQ(json::write_compact(Value(-42)), "-42");
  EXPECT_EQ(json::write_compact(Value()), "null");
  EXPECT_EQ(json::write_compact(Value(true)), "true");
  EXPECT_EQ(json::write_pretty(Value(false)), "false");
}

TEST(JsonWrite, StringEscapes) {
  struct Case {
    std::string in;
    const char* out;
  } cases[] = {
      {"plain", R"("plain")"},
      {"", R"("")"},
      {"q\"b\\s/", R"("q\"b\\s/")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x0b\x1b", R"("\u000b\u001b")"},
      {"\x7f", "\"\x7f\""},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
      // Long runs go through the 16-byte scan; escapes at its edges.
      {"0123456789abcdef\"0123456789abcde\n", R"("0123456789abcdef\"0123456789abcde\n")"},
  };
  for (const auto& c : cases) EXPECT_EQ(json::write_compact(Value(c.in)), c.out);
}

// The writer stores whole 16-byte blocks ahead of knowing where the first escape is: every
// length around the block edges, with each kind of escape at every position, must come out
// as the byte-by-byte rule gives it, in a fresh string and appended behind other text.
TEST(JsonWrite, EscapesAtEveryBlockPosition) {
  // Reference escaper built from the byte-by-byte rule. It writes short forms only for quote,
  // backslash and newline, so the specials and plain bytes below avoid tab, backspace, form feed
  // and carriage return, whose short escapes this helper would not produce.
  auto expected = [](const std::string& in) {
    std::string out = "\"";
    for (unsigned char c : in) {
      if (c == '"') out += "\\\"";
      else if (c == '\\') out += "\\\\";
      else if (c == '\n') out += "\\n";
      else if (c < 0x20) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\u%04x", c);
        out += buf;
      } else out += static_cast<char>(c);
    }
    return out + "\"";
  };
  // Lengths 0 to 49 cover empty input, exactly one, two and three 16-byte blocks (16, 32, 48), and
  // one byte either side of each.
  for (size_t len = 0; len <= 49; ++len) {
    for (char special : {'"', '\\', '\n', '\x01', '\x1f'}) {
      // When at equals len, no special byte is placed, so every length is also checked as an
      // all-plain string.
      for (size_t at = 0; at <= len; ++at) {
        // Plain bytes next to the escaped ones in value: space, '!', '#', '[', ']', DEL, high bytes.
        static constexpr char kPlain[] = " !#[]\x7f\x80\xff\xc3" "abz";
        std::string in;
        // The plain pattern is rotated by `at`, so each plain byte, high bytes included, lands at
        // different block offsets across iterations. sizeof kPlain - 1 drops the terminating NUL.
        // The literal is split after "\xc3" so that "ab" is not read as more hex digits of that
        // escape.
        for (size_t i = 0; i < len; ++i) in += kPlain[(i + at) % (sizeof kPlain - 1)];
        if (at < len) in[at] = special;
        // The all-special string makes every byte of every block need an escape, the opposite
        // extreme from a single special byte.
        std::string all_special(len, special);
        for (const std::string& s : {in, all_special}) {
          ASSERT_EQ(json::write_compact(Value(s)), expected(s)) << "length " << len << " at " << at;
          // append_quoted must add after existing text. Starting from "[" checks that the block
          // writes land behind that byte instead of at the start of the buffer.
          std::string appended = "[";
          json::append_quoted(s, appended);
          // GCC 12 warns that "text" + std::string may memcpy overlapping bytes (-Wrestrict):
          // a false positive of its inlined std::string insert, which never overlaps here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
          ASSERT_EQ(appended, "[" + expected(s));
#pragma GCC diagnostic pop
        }
      }
    }
  }
}

// Keys are inserted out of order (b, a, B) and both writers emit them in byte order, so "B" (0x42)
// comes before "a". Empty containers stay on one line even in pretty form.
TEST(JsonWrite, CompactAndPrettyLayout) {
  json::Object inner;
  inner.insert_or_assign("z", Value(json::Array{Value(1), Value(2.5)}));
  inner.insert_or_assign("e", Value(json::Array{}));
  inner.insert_or_assign("o", Value(json::Object{}));
  json::Object root;
  root.insert_or_assign("b", Value(std::move(inner)));
  root.insert_or_assign("a", Value("x"));
  root.insert_or_assign("B", Value());
  Value v(std::move(root));

  EXPECT_EQ(json::write_compact(v), R"({"B":null,"a":"x","b":{"e":[],"o":{},"z":[1,2.5]}})");
  EXPECT_EQ(json::write_pretty(v),
            "{\n"
            "  \"B\": null,\n"
            "  \"a\": \"x\",\n"
            "  \"b\": {\n"
            "    \"e\": [],\n"
            "    \"o\": {},\n"
            "    \"z\": [\n"
            "      1,\n"
            "      2.5\n"
            "    ]\n"
            "  }\n"
            "}");
  EXPECT_EQ(json::write_pretty(Value(json::Array{})), "[]");
  EXPECT_EQ(json::write_pretty(Value(json::Object{})), "{}");

  // The third argument of append_pretty is the starting indent level. At level 1 the element gets
  // 4 spaces and the closing bracket 2, while the opening bracket follows the existing text
  // directly.
  std::string out = "x: ";
  json::append_pretty(Value(json::Array{Value(1)}), out, 1);
  EXPECT_EQ(out, "x: [\n    1\n  ]");

  // Indents are written in blocks of 16 spaces: levels on both sides of a block's width.
  for (int level : {7, 8, 9, 16, 17}) {
    // At level 7 the closing indent is 14 spaces and the element indent 16. At level 8 they are 16
    // and 18, and at level 16 they are 32 and 34, so the cases land on and cross multiples of 16.
    std::string deep;
    json::append_pretty(Value(json::Array{Value(1)}), deep, level);
    EXPECT_EQ(deep, "[\n" + std::string(2 * (level + 1), ' ') + "1\n" + std::string(2 * level, ' ') + "]");
  }
}

// Non-negative integer text parses as UInt, including 0, and negative integer text parses as Int.
// Both 64-bit extremes parse exactly.
TEST(JsonParse, NumberModel) {
  Value v = parse_ok("0");
  EXPECT_EQ(v.kind(), Value::Kind::UInt);
  EXPECT_EQ(v.as_u64(), 0u);
  EXPECT_EQ(parse_ok("18446744073709551615").as_u64(), UINT64_MAX);
  EXPECT_EQ(parse_ok("-1").as_i64(), -1);
  EXPECT_EQ(parse_ok("-9223372036854775808").as_i64(), INT64_MIN);

  // Every case here becomes a Double. One past either 64-bit limit turns the value into a double.
  // "-0" becomes -0.0, since integers have no negative zero. 1e-400 underflows to a zero that
  // keeps its sign, unlike overflow, which the Errors test shows is refused. A zero mantissa gives
  // 0 whatever the exponent.
  struct DoubleCase {
    const char* text;
    double d;
  } doubles[] = {
      {"18446744073709551616", 18446744073709551616.0},
      {"-9223372036854775809", -9223372036854775809.0},
      {"123456789012345678901234567890", 1.2345678901234568e29},
      {"-0", -0.0},
      {"-0.0", -0.0},
      {"1.0", 1.0},
      {"1e2", 100.0},
      {"1E-2", 0.01},
      {"2.5e+20", 2.5e20},
      {"0.1", 0.1},
      {"1e-400", 0.0},
      {"-1e-400", -0.0},
      {"0e999999999999", 0.0},
      {"1.7976931348623157e308", 1.7976931348623157e308},
  };
  for (const auto& c : doubles) {
    Value d = parse_ok(c.text);
    ASSERT_EQ(d.kind(), Value::Kind::Double) << c.text;
    // The bit comparison checks the sign of zero and that each text rounds to exactly the nearest
    // double.
    EXPECT_EQ(bits(d.as_double_exact()), bits(c.d)) << c.text;
  }
}

TEST(JsonParse, StringsAndEscapes) {
  EXPECT_EQ(parse_ok(R"("a\"b\\c\/d\b\f\n\r\t")").as_string(), "a\"b\\c/d\b\f\n\r\t");
  EXPECT_EQ(parse_ok(R"("\u00e9\u20AC")").as_string(), "\xc3\xa9\xe2\x82\xac");
  EXPECT_EQ(parse_ok(R"("\ud83d\ude00")").as_string(), "\xf0\x9f\x98\x80");
  EXPECT_EQ(parse_ok(R"("\u0000")").as_string(), std::string("\0", 1));
  EXPECT_EQ(parse_ok("\"caf\xc3\xa9\"").as_string(), "caf\xc3\xa9");
  // Whitespace of all four JSON kinds (space, tab, CR, LF) is skipped before and after the value.
  EXPECT_EQ(parse_ok(" \t\r\n \"x\" \n").as_string(), "x");
  EXPECT_TRUE(parse_ok("null").is_null());
  EXPECT_TRUE(parse_ok("true").as_bool());
  EXPECT_FALSE(parse_ok("false").as_bool());
}

// Parsed objects are sorted by key, and a repeated key keeps its last value: "b" is first 1 and
// then 3, and only b=3 remains. Nested objects are sorted too.
TEST(JsonParse, ObjectsSortKeysAndLastDuplicateWins) {
  Value v = parse_ok(R"({"b":1,"a":2,"b":3,"c":{"y":[],"x":{}}})");
  EXPECT_EQ(json::write_compact(v), R"({"a":2,"b":3,"c":{"x":{},"y":[]}})");
  EXPECT_EQ(v.get("b")->as_u64(), 3u);

  // Larger objects take another sorting path; the later twin must still win.
  std::string big = "{";
  // Keys k25 down to k0 arrive in reverse order, then k7 and k25 repeat, giving 28 members and 26
  // distinct keys. Sorting is by string, so "k10" precedes "k2", yet "k0" stays first.
  for (int i = 25; i >= 0; --i) big += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  big += "\"k7\":\"last\",\"k25\":true}";
  Value b = parse_ok(big);
  ASSERT_EQ(b.as_object().size(), 26u);
  EXPECT_EQ(b.get("k7")->as_string(), "last");
  EXPECT_TRUE(b.get("k25")->as_bool());
  EXPECT_EQ(b.get("k3")->as_u64(), 3u);
  EXPECT_EQ(b.as_object().begin()->first, "k0");
  EXPECT_TRUE(std::is_sorted(b.as_object().begin(), b.as_object().end(),
                             [](const auto& x, const auto& y) { return x.first < y.first; }));
}

// Positions are a 1-based line and column of the offending byte, e.g. "[1,]" is refused at column
// 4, the ']'. EOF errors give the column of the last byte read, and 0 for empty input. Invalid raw
// UTF-8 is reported at the string's closing quote. A leading byte-order mark is not skipped.
// Comments after a value count as trailing characters.
TEST(JsonParse, Errors) {
  struct Case {
    std::string text;
    const char* error;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"x", "expected value at line 1 column 1"},
      {"  \n  x", "expected value at line 2 column 3"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[,1]", "expected value at line 1 column 2"},
      {R"({"a")", "EOF while parsing an object at line 1 column 4"},
      {R"({"ab")", "EOF while parsing an object at line 1 column 5"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {R"({"a":1,})", "trailing comma at line 1 column 8"},
      {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"[1] // comment", "trailing characters at line 1 column 5"},
      {"{\n\"a\":1\n}\nx", "trailing characters at line 4 column 1"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"True", "expected value at line 1 column 1"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      {"1e+x", "invalid number at line 1 column 4"},
      {"1e400", "number out of range at line 1 column 5"},
      {"-1e400", "number out of range at line 1 column 6"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"a\\x\"", "invalid escape at line 1 column 4"},
      {"\"\\u12\"", "EOF while parsing a string at line 1 column 6"},
      {"\"\\uzzzz\"", "invalid escape at line 1 column 7"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
      {"[\"ok\",\"\xed\xa0\x80\"]", "invalid unicode code point at line 1 column 11"},
      {"\xef\xbb\xbf{}", "expected value at line 1 column 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_err(c.text), c.error) << c.text;
}

// kMaxDepth - 1 nested arrays, and objects of the same depth, still parse.
TEST(JsonParse, DepthLimit) {
  const int ok_depth = json::kMaxDepth - 1;
  std::string deep = std::string(ok_depth, '[') + std::string(ok_depth, ']');
  EXPECT_TRUE(json::parse(deep).has_value());
  std::string objects;
  for (int i = 0; i < ok_depth; ++i) objects += "{\"k\":";
  // GCC 12 warns that "text" + std::string may memcpy overlapping bytes (-Wrestrict):
  // a false positive of its inlined std::string insert, which never overlaps here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
  objects += "1" + std::string(ok_depth, '}');
#pragma GCC diagnostic pop
  EXPECT_TRUE(json::parse(objects).has_value());

  // The error column equals kMaxDepth, the column of the kMaxDepth-th '['. The limit therefore
  // fires when that container opens, before any later byte is read, which is why a million
  // unclosed brackets give the same message.
  const std::string at_cap = "recursion limit exceeded at line 1 column " + std::to_string(json::kMaxDepth);
  std::string too_deep = std::string(json::kMaxDepth, '[') + std::string(json::kMaxDepth, ']');
  EXPECT_EQ(parse_err(too_deep), at_cap);
  // Far deeper input fails the same way instead of exhausting the stack.
  EXPECT_EQ(parse_err(std::string(1000000, '[')), at_cap);
}

// Runs `fn` on a thread whose stack holds `stack_bytes`.
template <class Fn>
void on_small_stack(size_t stack_bytes, Fn fn) {
  // The thread is created with a fixed stack size, so code under test that recursed once per level
  // would overflow it. A failed ASSERT returns from this helper only, and the caller's later
  // checks then fail.
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, stack_bytes), 0);
  pthread_t thread;
  // A lambda without captures converts to the plain function pointer pthread_create takes, and it
  // casts the argument back to Fn.
  auto body = [](void* arg) -> void* {
    (*static_cast<Fn*>(arg))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, body, &fn), 0);
  // Joining before return keeps fn, and everything the test lambda captures by reference, alive
  // for the whole run of the thread.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

TEST(JsonParse, DeepestTextParsesOnASmallStack) {
  // Members and elements alternate, as in a schema, up to the cap.
  std::string deepest;
  // Even levels open an object with member "k" and odd levels open an array, kMaxDepth - 1
  // containers in all, the deepest the parser accepts.
  for (int i = 0; i < json::kMaxDepth - 1; ++i) deepest += i % 2 == 0 ? "{\"k\":" : "[";
  deepest += "1";
  // Closers run in the reverse order of the openers: index i opened "{" when even, so it closes
  // with "}".
  for (int i = json::kMaxDepth - 2; i >= 0; --i) deepest += i % 2 == 0 ? "}" : "]";
  bool parsed = false;
  std::string refused;
  on_small_stack(64 * 1024, [&] {
    auto value = json::parse(deepest);
    if (!value) return;
    int depth = 0;
    // Walks down through element 0 of arrays and member "k" of objects, counting containers until
    // it reaches the scalar 1.
    for (const json::Value* v = &*value; v->is_array() || v->is_object(); ++depth) {
      v = v->is_array() ? &v->as_array().at(0) : v->get("k");
    }
    parsed = depth == json::kMaxDepth - 1;
    // One more '[' in front pushes the innermost container to depth kMaxDepth, which must be
    // refused.
    auto deeper = json::parse("[" + deepest + "]");
    if (!deeper) refused = deeper.error();
  });
  EXPECT_TRUE(parsed);
  // With one more container around it, the innermost one is past the cap (columns count from 1).
  const size_t column = 1 + deepest.find_last_of("{[") + 1;
  EXPECT_EQ(refused, "recursion limit exceeded at line 1 column " + std::to_string(column));
}

// Members and elements alternating `levels` deep around 1, with a text beside every level.
Value nested_tree(int levels) {
  // Builds the tree bottom-up in a loop, so building needs no recursion. Even levels wrap the tree
  // as [inner, "beside"] and odd levels as {"k": inner, "t": i}. For 100000 levels the outermost
  // index is 99999, which is odd, so the root is an object whose "t" is 99999.
  Value v(1);
  for (int i = 0; i < levels; ++i) {
    if (i % 2 == 0) {
      json::Array items;
      items.push_back(std::move(v));
      items.push_back(Value("beside"));
      v = Value(std::move(items));
    } else {
      json::Object members;
      // "k" is pushed before "t", keeping the byte order that push_back_sorted is given.
      members.push_back_sorted("k", std::move(v));
      members.push_back_sorted("t", Value(i));
      v = Value(std::move(members));
    }
  }
  return v;
}

int depth_of(const Value& tree) {
  int depth = 0;
  // Follows the same path nested_tree built, element 0 or member "k", and counts the containers
  // passed.
  for (const Value* v = &tree; v->is_array() || v->is_object(); ++depth) {
    v = v->is_array() ? &v->as_array().at(0) : v->get("k");
  }
  return depth;
}

TEST(JsonValue, DeepTreesCopyAndFreeOnASmallStack) {
  // Far deeper than the parser takes, and than a 64 KiB stack would hold one frame a level.
  constexpr int kLevels = 100000;
  std::optional<Value> tree = nested_tree(kLevels);
  int copied_depth = 0, assigned_depth = 0;
  bool equal = false;
  // Copy construction, copy assignment and the destruction of all three trees happen on the 64 KiB
  // thread. A recursion of one frame per level in any of them would overflow it.
  on_small_stack(64 * 1024, [&] {
    Value copy(*tree);
    copied_depth = depth_of(copy);
    Value assigned;
    assigned = copy;
    assigned_depth = depth_of(assigned);
    // The root is an object with exactly the two members "k" and "t", and "t" holds kLevels - 1,
    // the outermost level index.
    equal = *assigned.get("t") == Value(kLevels - 1) && copy.as_object().size() == 2;
    // The tree is held in an optional so that the original can also be destroyed inside the
    // small-stack thread.
    tree.reset();  // the original, the copy and the assigned copy are all freed here
  });
  EXPECT_EQ(copied_depth, kLevels);
  EXPECT_EQ(assigned_depth, kLevels);
  EXPECT_TRUE(equal);
  EXPECT_FALSE(tree.has_value());
  // Shallow values copy to equal values of every kind.
  const Value mixed = parse_ok(R"({"a":[1,-2,2.5,"s",true,null,{"b":[]}],"c":{}})");
  // A copy must write out the same text as its source for every value kind, and for a shallow tree
  // built the same way.
  EXPECT_EQ(json::write_compact(Value(mixed)), json::write_compact(mixed));
  EXPECT_EQ(json::write_compact(nested_tree(70)), json::write_compact(Value(nested_tree(70))));
}

// The text is already in the writer's pretty form, with sorted keys, two-space indent and 1e+16 as
// the writer formats that double. Writing what was parsed therefore reproduces it byte for byte.
// The sun symbol stays raw UTF-8 while the quote and newline stay escaped.
TEST(JsonRoundTrip, PrettyTextReadsBackToItself) {
  const std::string text =
      "{\n"
      "  \"description\": \"Looks up \\\"weather\\\"\\n\xe2\x98\x80\",\n"
      "  \"input_schema\": {\n"
      "    \"properties\": {\n"
      "      \"days\": {\n"
      "        \"default\": 3,\n"
      "        \"maximum\": 1e+16,\n"
      "        \"minimum\": -2,\n"
      "        \"type\": \"integer\"\n"
      "      },\n"
      "      \"unit\": {\n"
      "        \"enum\": [\n"
      "          \"c\",\n"
      "          \"f\"\n"
      "        ],\n"
      "        \"weight\": 0.25\n"
      "      }\n"
      "    },\n"
      "    \"required\": [],\n"
      "    \"type\": \"object\"\n"
      "  },\n"
      "  \"name\": \"get_weather\"\n"
      "}";
  Value v = parse_ok(text);
  EXPECT_EQ(json::write_pretty(v), text);
  // Compact text read back must equal the value it came from.
  EXPECT_EQ(parse_ok(json::write_compact(v)), v);
}

TEST(JsonRoundTrip, DoublesReadBackBitExact) {
  // The fixed seed makes any failing bit pattern repeatable. Random bits cover subnormals, both
  // zeros and every exponent.
  std::mt19937_64 rng(12345);
  int checked = 0;
  for (int i = 0; i < 20000; ++i) {
    uint64_t b = rng();
    double d;
    std::memcpy(&d, &b, 8);
    // Patterns with all exponent bits set (NaN, infinity) are about 1 in 2048, roughly 10 of
    // 20000. They are skipped because they write as null.
    if (!std::isfinite(d)) continue;
    std::string text = json::format_double(d);
    auto back = json::parse(text);
    ASSERT_TRUE(back.has_value()) << text;
    ASSERT_TRUE(back->is_double()) << text;
    ASSERT_EQ(bits(back->as_double_exact()), b) << text;
    ++checked;
  }
  // More than 19000 checked values shows the skip rule did not empty the loop.
  EXPECT_GT(checked, 19000);
}

}  // namespace

// from_unsorted sorts members by key and keeps the later of equal keys: {b:1, a:2, b:3} gives a=2
// b=3.
TEST(ObjectFromUnsorted, SortsAndKeepsTheLaterOfEqualKeys) {
  using platform::json::Member;
  using platform::json::Object;
  using platform::json::Value;
  auto keys_of = [](const Object& o) {
    std::string out;
    // Writes each member as key=value followed by a space, so one string shows both the order and
    // which duplicate survived.
    for (const auto& [k, v] : o) out += k + "=" + std::to_string(v.as_u64()) + " ";
    return out;
  };
  auto make = [](std::initializer_list<std::pair<const char*, int>> items) {
    std::vector<Member> members;
    for (auto [k, v] : items) members.emplace_back(k, Value(v));
    return members;
  };
  EXPECT_EQ(keys_of(Object::from_unsorted(make({{"a", 1}, {"b", 2}}))), "a=1 b=2 ");
  EXPECT_EQ(keys_of(Object::from_unsorted(make({{"c", 1}, {"b", 2}, {"a", 3}}))), "a=3 b=2 c=1 ");
  EXPECT_EQ(keys_of(Object::from_unsorted(make({{"b", 1}, {"a", 2}, {"b", 3}}))), "a=2 b=3 ");
  // More members than fit the small index buffer, in a scrambled order.
  std::vector<Member> many;
  for (int i = 0; i < 100; ++i) {
    // 37 shares no factor with 100, so (i * 37) % 100 visits each of 0..99 exactly once, in
    // scrambled order: 0, 37, 74, 11, 48, and so on. Three-digit zero padding makes string order
    // match numeric order.
    int k = (i * 37) % 100;
    char name[8];
    std::snprintf(name, sizeof name, "k%03d", k);
    many.emplace_back(name, Value(k));
  }
  Object o = Object::from_unsorted(std::move(many));
  ASSERT_EQ(o.size(), 100u);
  int expected = 0;
  for (const auto& [k, v] : o) EXPECT_EQ(v.as_u64(), static_cast<uint64_t>(expected++));
}

TEST(ObjectFind, SmallAndLargeObjectsFindExactlyTheirKeys) {
  // Keys that share sizes, first bytes or all but one byte, the empty key and an embedded NUL,
  // looked up in an object small enough to be scanned and in one large enough to be searched.
  const std::vector<std::string> keys = {"", "a", "b", "ab", "ba", "abc", std::string("ab\0", 3), "abd"};
  const std::vector<std::string> absent = {"c", "aa", "abe", std::string("a\0", 2), "abcd"};
  // extra 0 gives an 8-member object. extra 20 adds "z0".."z19", which sort after every test key,
  // for 28 members.
  for (size_t extra : {size_t{0}, size_t{20}}) {
    std::vector<json::Member> members;
    // Each key's value is its index, so a hit on a neighbouring key shows up as a wrong number.
    for (size_t i = 0; i < keys.size(); ++i) members.emplace_back(keys[i], Value(i));
    for (size_t i = 0; i < extra; ++i) {
      members.emplace_back(std::string(1, 'z').append(std::to_string(i)), Value(keys.size() + i));
    }
    const json::Object o = json::Object::from_unsorted(std::move(members));
    for (size_t i = 0; i < keys.size(); ++i) {
      const Value* v = o.find(keys[i]);
      ASSERT_NE(v, nullptr) << "key #" << i << " with " << extra << " more members";
      EXPECT_EQ(v->as_u64(), i);
    }
    // Absent keys differ from present ones by one byte, one extra byte or an embedded NUL. The
    // message prints the size because NUL keys do not print readably.
    for (const std::string& k : absent) EXPECT_EQ(o.find(k), nullptr) << k.size() << " bytes";
  }
}
