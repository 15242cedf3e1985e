/*
 * Binds a call's arguments to the parameter slots of a Signature: a positional array, followed by
 * keyword values whose names are in a tuple. Errors are raised as TypeErrors worded as the
 * interpreter words them. Accessors then read a slot, or a default built from its text on first
 * use and cached until the Args is destroyed, and convert it with the extract_* functions. A
 * conversion failure goes out through raise_conversion, or keeps the interpreter's error and adds
 * a note naming the argument before raise_current.
 */
#include "platform/pyapi/args.h"

#include <algorithm>
#include <optional>
#include <stdexcept>

#include "platform/pyapi/convert.h"
#include "platform/pyapi/errors.h"

namespace platform::pyapi {

namespace {

std::string quoted_list(const std::vector<std::string>& names) {
  // 'a'; 'a' and 'b'; 'a', 'b', and 'c' — as the interpreter words it.
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) {
      if (names.size() == 2) out += " and ";
      else if (i + 1 == names.size()) out += ", and ";
      else out += ", ";
    }
    out += "'" + names[i] + "'";
  }
  return out;
}

[[noreturn]] void raise_missing(const Signature& sig, const std::vector<std::string>& names, bool keyword_only) {
  std::string msg = sig.function_name + "() missing " + std::to_string(names.size()) + " required " +
                    (keyword_only ? "keyword-only" : "positional") + " argument" +
                    (names.size() == 1 ? "" : "s") + ": " + quoted_list(names);
  raise(PyExc_TypeError, msg);
}

[[noreturn]] void raise_too_many(const Signature& sig, Py_ssize_t given, size_t keyword_only_given) {
  size_t lo = sig.required_positional, hi = sig.positional_count;
  std::string takes = lo == hi ? std::to_string(hi) : "from " + std::to_string(lo) + " to " + std::to_string(hi);
  // The plural is dropped only for a fixed count of one: "takes 1 positional argument", but "takes
  // from 0 to 1 positional arguments".
  std::string msg = sig.function_name + "() takes " + takes + " positional argument" + (hi == 1 && lo == hi ? "" : "s") +
                    " but " + std::to_string(given);
  if (keyword_only_given > 0) {
    msg += " positional argument" + std::string(given == 1 ? "" : "s") + " (and " + std::to_string(keyword_only_given) +
           " keyword-only argument" + (keyword_only_given == 1 ? "" : "s") + ") were given";
  } else {
    msg += given == 1 ? " was given" : " were given";
  }
  raise(PyExc_TypeError, msg);
}

// The str's UTF-8 text, or none when it has none (a lone surrogate).
std::optional<std::string_view> utf8_view_or_none(PyObject* str) {
  Py_ssize_t n = 0;
  const char* s = PyUnicode_AsUTF8AndSize(str, &n);
  // A failed conversion leaves an interpreter error set; it is cleared because the caller reports
  // its own error.
  if (s == nullptr) {
    PyErr_Clear();
    return std::nullopt;
  }
  return std::string_view(s, static_cast<size_t>(n));
}

// The name goes into the message as the str it is, as the interpreter words it.
[[noreturn]] void raise_unexpected_keyword(const Signature& sig, PyObject* key) {
  PyObject* msg = PyUnicode_FromFormat("%s() got an unexpected keyword argument '%U'", sig.function_name.c_str(), key);
  // If building the message fails, that failure's own error is left set, so an error is set either
  // way when raise_current is reached.
  if (msg != nullptr) {
    PyErr_SetObject(PyExc_TypeError, msg);
    Py_DECREF(msg);
  }
  raise_current();
}

}  // namespace

Args::Args(const Signature& sig, PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames)
    : sig_(sig), self_(self) {
  // The interpreter's order of complaints: keywords first, then surplus positionals, then
  // missing arguments.
  size_t taken = std::min(static_cast<size_t>(nargs), sig.positional_count);
  // Only the first positional_count positionals are stored; any surplus is reported after the
  // keywords have been checked.
  for (size_t i = 0; i < taken; ++i) slots_[i] = args[i];
  size_t keyword_only_given = 0;
  if (kwnames != nullptr) {
    Py_ssize_t nkw = PyTuple_Size(kwnames);
    for (Py_ssize_t k = 0; k < nkw; ++k) {
      PyObject* key_obj = PyTuple_GetItem(kwnames, k);
      std::optional<std::string_view> utf8 = utf8_view_or_none(key_obj);
      if (!utf8) raise_unexpected_keyword(sig, key_obj);  // no parameter name has a lone surrogate
      std::string_view key = *utf8;
      int idx = sig.index_of(key);
      if (idx < 0) raise_unexpected_keyword(sig, key_obj);
      // An occupied slot means the parameter was already filled by a positional argument or an
      // earlier keyword.
      if (slots_[idx] != nullptr) {
        raise(PyExc_TypeError, sig.function_name + "() got multiple values for argument '" + std::string(key) + "'");
      }
      // Keyword values follow the nargs positionals in the same array, in the order of kwnames.
      slots_[idx] = args[nargs + k];
      if (sig.params[idx].keyword_only) ++keyword_only_given;
    }
  }
  if (static_cast<size_t>(nargs) > sig.positional_count) raise_too_many(sig, nargs, keyword_only_given);
  std::vector<std::string> missing_pos, missing_kw;
  // Missing positional parameters are reported before missing keyword-only ones, each list in
  // signature order.
  for (size_t i = 0; i < sig.params.size(); ++i) {
    const Parameter& p = sig.params[i];
    if (slots_[i] == nullptr && !p.has_default) (p.keyword_only ? missing_kw : missing_pos).push_back(p.name);
  }
  if (!missing_pos.empty()) raise_missing(sig, missing_pos, false);
  if (!missing_kw.empty()) raise_missing(sig, missing_kw, true);
}

PyObject* Args::get(std::string_view name) const {
  int idx = sig_.index_of(name);
  // A name the signature lacks is a wrapper bug; reading it as "not given" would hide it.
  if (idx < 0) throw std::logic_error(sig_.function_name + "(): no parameter named '" + std::string(name) + "'");
  // Answers a borrowed pointer, null when the argument was not passed; defaults are not filled in
  // here.
  return slots_[idx];
}

Args::~Args() {
  for (PyObject* o : defaults_) Py_XDECREF(o);
}

PyObject* Args::value_or_default(std::string_view name) const {
  int idx = sig_.index_of(name);
  if (idx < 0) throw std::logic_error(sig_.function_name + "(): no parameter named '" + std::string(name) + "'");
  // A passed argument wins over the default; the returned reference is borrowed, either from the
  // caller's arguments or from this object's cache.
  if (slots_[idx] != nullptr) return slots_[idx];
  if (defaults_[idx] != nullptr) return defaults_[idx];
  const Parameter& p = sig_.params[idx];
  if (!p.has_default) throw std::logic_error(sig_.function_name + "(): '" + p.name + "' has no default");
  // The default text is read as None, True or False; as a quoted string, with the quotes removed
  // and nothing unescaped; as a float when it holds ".", "e" or "E" ("1e3" gives 1000.0); else as
  // a base-10 int.
  const std::string& text = p.default_text;
  PyObject* value;
  if (text == "None") {
    value = Py_NewRef(Py_None);
  } else if (text == "True" || text == "False") {
    value = Py_NewRef(text == "True" ? Py_True : Py_False);
  } else if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') && text.back() == text.front()) {
    value = PyUnicode_FromStringAndSize(text.data() + 1, static_cast<Py_ssize_t>(text.size() - 2));
  } else if (text.find_first_of(".eE") != std::string::npos) {
    value = PyFloat_FromDouble(std::stod(text));
  } else {
    value = PyLong_FromString(text.c_str(), nullptr, 10);
  }
  // A failed build leaves nothing cached, so a later call tries again.
  if (value == nullptr) raise_current();
  defaults_[idx] = value;
  return value;
}

template <class Extract>
auto Args::optional(std::string_view name, Extract extract) const
    -> std::optional<decltype(extract(nullptr, std::string_view()))> {
  PyObject* o = value_or_default(name);
  // None, whether passed or as the default, means absent, so an optional parameter defaulting to
  // None reads as nullopt.
  if (o == Py_None) return std::nullopt;
  return extract(o, name);
}

std::string Args::str(std::string_view name) const { return extract_str(value_or_default(name), name); }
std::optional<std::string> Args::opt_str(std::string_view name) const { return optional(name, extract_str); }
double Args::f64(std::string_view name) const { return extract_f64(value_or_default(name), name); }
std::optional<double> Args::opt_f64(std::string_view name) const { return optional(name, extract_f64); }
int64_t Args::i64(std::string_view name) const { return extract_i64(value_or_default(name), name); }
uint64_t Args::u64(std::string_view name) const { return extract_u64(value_or_default(name), name); }
std::optional<uint64_t> Args::opt_u64(std::string_view name) const { return optional(name, extract_u64); }
bool Args::boolean(std::string_view name) const { return extract_bool(value_or_default(name), name); }
std::optional<bool> Args::opt_boolean(std::string_view name) const { return optional(name, extract_bool); }

std::pair<bool, bool> Args::bool_pair(std::string_view name) const {
  PyObject* o = value_or_default(name);
  // Accepts any tuple, subclasses included, of exactly two members, each of which must itself be
  // True or False.
  if (!PyTuple_Check(o)) raise_conversion(o, "PyTuple", name);
  Py_ssize_t n = PyTuple_Size(o);
  if (n != 2) {
    set_error(PyExc_ValueError, "expected tuple of length 2, but got tuple of length " + std::to_string(n));
    add_processing_note(name);
    throw ErrorSet{};
  }
  return {extract_bool(PyTuple_GetItem(o, 0), name), extract_bool(PyTuple_GetItem(o, 1), name)};
}

std::vector<std::string> Args::str_list(std::string_view name) const {
  return extract_str_list(value_or_default(name), name);
}
std::optional<std::vector<std::string>> Args::opt_str_list(std::string_view name) const { return optional(name, extract_str_list); }

json::Value Args::json(std::string_view name) const { return py_to_value_or_raise(value_or_default(name)); }

json::Value Args::skill_entries(std::string_view name) const {
  return py_skill_entries_to_value_or_raise(value_or_default(name));
}

std::string extract_str(PyObject* obj, std::string_view arg) {
  // Only str and its subclasses pass; bytes and other objects get the conversion error.
  if (!PyUnicode_Check(obj)) raise_conversion(obj, "PyString", arg);
  Py_ssize_t n = 0;
  const char* s = PyUnicode_AsUTF8AndSize(obj, &n);
  // UTF-8 encoding fails for a lone surrogate; the interpreter's error is kept and a note names
  // the argument.
  if (s == nullptr) {
    add_processing_note(arg);
    raise_current();
  }
  return std::string(s, static_cast<size_t>(n));
}

double extract_f64(PyObject* obj, std::string_view arg) {
  // An exact float is read directly. Other objects go through PyFloat_AsDouble, which also accepts
  // ints and objects with __float__ or __index__, so 3 gives 3.0.
  if (PyFloat_CheckExact(obj)) return PyFloat_AsDouble(obj);
  double d = PyFloat_AsDouble(obj);
  // -1.0 is a valid result, so only a set error marks failure. A TypeError becomes the conversion
  // error; others, such as the OverflowError for an int too large for a double, are kept.
  if (d == -1.0 && PyErr_Occurred()) {
    if (PyErr_ExceptionMatches(PyExc_TypeError)) {
      PyErr_Clear();
      raise_conversion(obj, "PyFloat", arg);
    }
    add_processing_note(arg);
    raise_current();
  }
  return d;
}

namespace {

// The object as an int (new reference): an int itself, or what its __index__ gives (numpy
// integers and the like); anything else, a float included, is the conversion TypeError.
PyObject* as_index(PyObject* obj, std::string_view arg) {
  if (PyLong_Check(obj)) return Py_NewRef(obj);
  // PyNumber_Index refuses floats and objects without __index__, so 2.0 gets the conversion error
  // rather than becoming 2.
  PyObject* index = PyNumber_Index(obj);
  if (index == nullptr) {
    PyErr_Clear();
    raise_conversion(obj, "PyInt", arg);
  }
  return index;
}

}  // namespace

uint64_t extract_u64(PyObject* obj, std::string_view arg) {
  PyObject* index = as_index(obj, arg);
  unsigned long long v = PyLong_AsUnsignedLongLong(index);
  Py_DECREF(index);
  // All ones is a valid value, so failure is the sentinel together with a set error. Negative and
  // too-large ints fail here with the interpreter's OverflowError.
  if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
    add_processing_note(arg);
    raise_current();
  }
  return v;
}

int64_t extract_i64(PyObject* obj, std::string_view arg) {
  PyObject* index = as_index(obj, arg);
  long long v = PyLong_AsLongLong(index);
  Py_DECREF(index);
  if (v == -1 && PyErr_Occurred()) {
    add_processing_note(arg);
    raise_current();
  }
  return v;
}

bool extract_bool(PyObject* obj, std::string_view arg) {
  // These are identity tests: only the two bool singletons pass, so 1, 0 and other truthy objects
  // are refused.
  if (obj == Py_True) return true;
  if (obj == Py_False) return false;
  raise_conversion(obj, "PyBool", arg);
}

std::vector<std::string> extract_str_list(PyObject* obj, std::string_view arg) {
  // A str is itself a sequence of str, so it is refused outright rather than split into
  // characters.
  if (PyUnicode_Check(obj)) {
    set_error(PyExc_TypeError, "Can't extract `str` to `Vec`");
    add_processing_note(arg);
    throw ErrorSet{};
  }
  std::vector<std::string> out;
  // Exact lists and tuples are read with borrowed items; subclasses and other sequences take the
  // general path below.
  if (PyList_CheckExact(obj) || PyTuple_CheckExact(obj)) {
    bool is_list = PyList_CheckExact(obj);
    Py_ssize_t n = is_list ? PyList_Size(obj) : PyTuple_Size(obj);
    out.reserve(static_cast<size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
      out.push_back(extract_str(is_list ? PyList_GetItem(obj, i) : PyTuple_GetItem(obj, i), arg));
    }
    return out;
  }
  if (!PySequence_Check(obj)) raise_conversion(obj, "Sequence", arg);
  Py_ssize_t n = PySequence_Size(obj);
  if (n < 0) raise_current();
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* item = PySequence_GetItem(obj, i);
    if (item == nullptr) raise_current();
    // Items from PySequence_GetItem are new references, so each is released whether extract_str
    // returns or throws.
    try {
      out.push_back(extract_str(item, arg));
    } catch (...) {
      Py_DECREF(item);
      throw;
    }
    Py_DECREF(item);
  }
  return out;
}

}  // namespace platform::pyapi
