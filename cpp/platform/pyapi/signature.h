// A function's parameter list, read from its text signature "name(a, b=None, *, c=1)".
//
// The text signature is the single source of truth: it becomes the function's
// __text_signature__ (so inspect.signature reports it) and the argument parser's parameter
// list. Parsed once per function; immutable afterwards.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform::pyapi {

struct Parameter {
  std::string name;
  bool keyword_only = false;
  bool has_default = false;
  std::string default_text;  // as written in the signature: None, True, 60, "min_max", ...
};

struct Signature {
  std::string function_name;
  std::vector<Parameter> params;
  size_t positional_count = 0;  // parameters before "*"
  size_t required_positional = 0;

  static Signature parse(std::string_view text);
  // Index of a parameter by name, or -1.
  int index_of(std::string_view name) const;
};

}  // namespace platform::pyapi
