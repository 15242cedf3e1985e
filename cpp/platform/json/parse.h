// JSON text to json::Value.
//
// Numbers: an integer that fits u64 reads as unsigned, a negative one that fits i64 as
// signed, "-0" as the double -0.0, and any other integer or any number with a fraction or
// exponent as a double. A key repeated in one object keeps its last value. At most
// kMaxDepth - 1 arrays and objects may be open inside one another; the next is refused.
// Nesting costs no call stack, so the cap holds on any thread, however small its stack.
// Strict JSON only (no comments, no trailing commas); the text must be valid UTF-8.
// Errors name the line (from 1) and the byte column where parsing stopped, e.g.
// "expected value at line 1 column 1". Stateless and thread-safe.
#pragma once

#include <string_view>

#include "platform/json/value.h"
#include "platform/result.h"

namespace platform::json {

// Files hold values converted from Python, which may nest 1001 containers deep, wrapped in at
// most a few levels more (a tool list, an entry); the cap leaves room for both.
inline constexpr int kMaxDepth = 1100;

Result<Value> parse(std::string_view text);

}  // namespace platform::json
