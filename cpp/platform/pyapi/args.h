// The arguments of one call, matched against the function's signature, with typed extractors.
//
// Matching follows the interpreter: positional arguments fill the parameters before "*",
// keywords fill any parameter by name, and a missing required argument, a surplus positional
// argument, an unknown keyword or a value given twice raise TypeError in the interpreter's
// own words. Extractors raise TypeError with the conversion text and a note naming the
// argument (via ErrorSet, see errors.h). A parameter left to its default: `get` returns
// nullptr, and the extractors read the default written in the text signature (None makes
// the opt_ extractors return nullopt), so each default is written once.
//
// Lives for one call on the calling thread, with the interpreter lock held; holds borrowed
// references only.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/json/value.h"
#include "platform/pyapi/python_api.h"
#include "platform/pyapi/signature.h"

namespace platform::pyapi {

class Args {
 public:
  static constexpr size_t kMaxParams = 16;

  // Parses the vectorcall arguments; raises (ErrorSet) on a mismatch.
  Args(const Signature& sig, PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
  ~Args();
  Args(const Args&) = delete;
  Args& operator=(const Args&) = delete;

  // The bound object: the module for functions, the instance for methods.
  PyObject* self() const { return self_; }
  // Borrowed argument, or nullptr when not given (left to its default). Naming a parameter
  // the signature does not have is a bug and panics.
  PyObject* get(std::string_view name) const;

  std::string str(std::string_view name) const;
  std::optional<std::string> opt_str(std::string_view name) const;  // None/missing → nullopt
  double f64(std::string_view name) const;
  std::optional<double> opt_f64(std::string_view name) const;
  int64_t i64(std::string_view name) const;
  uint64_t u64(std::string_view name) const;  // counts: negative or too large → OverflowError
  std::optional<uint64_t> opt_u64(std::string_view name) const;
  bool boolean(std::string_view name) const;
  std::optional<bool> opt_boolean(std::string_view name) const;
  std::pair<bool, bool> bool_pair(std::string_view name) const;
  std::vector<std::string> str_list(std::string_view name) const;
  std::optional<std::vector<std::string>> opt_str_list(std::string_view name) const;
  // py_to_value of the argument (missing reads as null).
  json::Value json(std::string_view name) const;
  // The same for a list of skill entries (py_skill_entries_to_value_or_raise).
  json::Value skill_entries(std::string_view name) const;

 private:
  // The argument, or its signature default as a new object kept for the call.
  PyObject* value_or_default(std::string_view name) const;
  // nullopt for None, else the extracted value.
  template <class Extract>
  auto optional(std::string_view name, Extract extract) const
      -> std::optional<decltype(extract(nullptr, std::string_view()))>;

  const Signature& sig_;
  PyObject* self_;
  std::array<PyObject*, kMaxParams> slots_{};
  mutable std::array<PyObject*, kMaxParams> defaults_{};  // owned
};

// Standalone extractors shared by Args and by readers of dict members; `arg` names the
// argument in error notes (may be empty).
std::string extract_str(PyObject* obj, std::string_view arg);
double extract_f64(PyObject* obj, std::string_view arg);
uint64_t extract_u64(PyObject* obj, std::string_view arg);
int64_t extract_i64(PyObject* obj, std::string_view arg);
bool extract_bool(PyObject* obj, std::string_view arg);
// A sequence of str; a str itself is refused ("Can't extract `str` to `Vec`").
std::vector<std::string> extract_str_list(PyObject* obj, std::string_view arg);

}  // namespace platform::pyapi
