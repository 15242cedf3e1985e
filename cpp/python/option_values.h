// Reading option dicts that callers pass from Python: a key lookup that raises only when the
// dict itself fails, and conversions that answer "no value" instead of raising, so a value of
// the wrong type leaves its option at the default.
//
// Interpreter lock required. lookup raises pyapi::ErrorSet; the conversions never raise and
// leave no Python error set.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/pyapi/python_api.h"

namespace python {

// The dict's value under `key` (borrowed), or null when missing.
PyObject* lookup(PyObject* dict, const char* key);

// The interpreter's float conversion (float, int, bool, objects with __float__).
std::optional<double> as_double(PyObject* value);

// The interpreter's conversion to a signed 64-bit integer through __index__ (int, bool).
std::optional<int64_t> as_i64(PyObject* value);

// A Python bool, or a NumPy boolean (numpy.bool, numpy.bool_ before NumPy 2) by its truth;
// anything else (0, 1, "false", None) gives none.
std::optional<bool> as_bool(PyObject* value);

// A str (subclasses included) as UTF-8; a str holding a lone surrogate gives none.
std::optional<std::string> as_str(PyObject* value);

}  // namespace python
