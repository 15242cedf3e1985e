/*
 * Parses a text signature. The function name is what precedes the first '(' and the parameter body
 * lies before the last ')'. The body is split at top-level commas, and each part becomes a
 * `Parameter`. Example: "f(a, b=1, *, c)" yields a, b and c, with `positional_count` 2,
 * `required_positional` 1, and c keyword-only. The "/" marker and parts starting with '$' are
 * dropped.
 */
#include "platform/pyapi/signature.h"

namespace platform::pyapi {

namespace {

// Strips only spaces and newlines, the whitespace a multi-line signature literal carries.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\n')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

// Splits the parameter text at top-level commas (defaults may hold quoted commas or brackets).
std::vector<std::string_view> split_params(std::string_view body) {
  std::vector<std::string_view> parts;
  int depth = 0;
  char quote = 0;
  size_t start = 0;
  for (size_t i = 0; i < body.size(); ++i) {
    char c = body[i];
    if (quote) {
      // A backslash skips the next byte, so an escaped quote does not end the quoted text.
      if (c == '\\') ++i;
      else if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '(' || c == '[' || c == '{') {
      ++depth;
    } else if (c == ')' || c == ']' || c == '}') {
      --depth;
    } else if (c == ',' && depth == 0) {
      parts.push_back(trim(body.substr(start, i - start)));
      start = i + 1;
    }
  }
  std::string_view last = trim(body.substr(start));
  // An empty body yields no parts, so "f()" has no parameters, and a trailing comma adds none.
  if (!last.empty()) parts.push_back(last);
  return parts;
}

}  // namespace

Signature Signature::parse(std::string_view text) {
  Signature sig;
  size_t open = text.find('(');
  size_t close = text.rfind(')');
  sig.function_name = std::string(text.substr(0, open));
  std::string_view body = text.substr(open + 1, close - open - 1);
  bool keyword_only = false;
  for (std::string_view part : split_params(body)) {
    if (part == "*") {
      keyword_only = true;
      continue;
    }
    if (part == "/" || part.starts_with("$")) continue;
    Parameter p;
    size_t eq = part.find('=');
    // "b = 1" gives name "b" and `default_text` "1"; the text after the first '=' is kept
    // verbatim.
    p.name = std::string(trim(part.substr(0, eq)));
    p.has_default = eq != std::string_view::npos;
    if (p.has_default) p.default_text = std::string(trim(part.substr(eq + 1)));
    p.keyword_only = keyword_only;
    if (!keyword_only) {
      ++sig.positional_count;
      if (!p.has_default) ++sig.required_positional;
    }
    sig.params.push_back(std::move(p));
  }
  return sig;
}

int Signature::index_of(std::string_view name) const {
  for (size_t i = 0; i < params.size(); ++i) {
    // A linear scan: with duplicate names the first one wins.
    if (params[i].name == name) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace platform::pyapi
