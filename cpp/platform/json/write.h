// json::Value to JSON text, in the two fixed forms every file and display text uses.
//
// Compact: no white space at all. Pretty: each array element and object member on its own
// line, two spaces of indent per level, "key": value, empty containers as [] and {}.
// Strings escape only '"', '\\' and control characters below 0x20 (\b \t \n \f \r, else
// \u00XX in lower-case hex); everything else, non-ASCII included, is copied as UTF-8.
// Integers print in decimal; doubles in the shortest text that reads back to the same
// double, with ".0" after whole values, plain notation for magnitudes in [1e-5, 1e16) and
// exponent notation outside (1e+16, 1.5e-7). NaN and infinities print as null.
// Stateless and thread-safe.
#pragma once

#include <string>

#include "platform/json/value.h"

namespace platform::json {

std::string write_compact(const Value& v);
std::string write_pretty(const Value& v);
void append_compact(const Value& v, std::string& out);
// `indent` is the nesting level `v` stands at: its inner lines get 2 * (indent + 1) spaces
// and its closing bracket 2 * indent; nothing is written before its first character.
void append_pretty(const Value& v, std::string& out, int indent = 0);

// The number text of a double as the writer prints it.
std::string format_double(double d);
void append_double(double d, std::string& out);
// A string as a quoted JSON string literal.
void append_quoted(std::string_view s, std::string& out);

}  // namespace platform::json
