/*
 * Sets Python exceptions from native code and signals them by throwing ErrorSet, which the
 * trampoline turns into a NULL return. set_error is the base: raise and raise_conversion set
 * through it, and raise_conversion then attaches a note naming the argument before throwing.
 */
#include "platform/pyapi/errors.h"

namespace platform::pyapi {

PyObject* set_error(PyObject* type, std::string_view message) {
  PyObject* text = PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace");
  if (text == nullptr) return nullptr;  // MemoryError is already set
  PyErr_SetObject(type, text);
  Py_DECREF(text);
  return nullptr;
}

void raise(PyObject* type, std::string_view message) {
  set_error(type, message);
  throw ErrorSet{};
}

void raise_current() {
  // Makes sure an error is pending when ErrorSet reaches the trampoline, even if the failing call
  // set none.
  if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "error return without exception set");
  throw ErrorSet{};
}

PyObject* panic_type() {
  // Created once under the interpreter lock; the reference is never released.
  static PyObject* type = PyErr_NewException("tavik_indexer._native.PanicException", PyExc_BaseException, nullptr);
  return type;
}

std::string type_name(PyObject* obj) {
  // A new reference, released once its text is copied out.
  PyObject* name = PyType_GetQualName(Py_TYPE(obj));
  if (name == nullptr) {
    PyErr_Clear();
    return "unknown";
  }
  Py_ssize_t n = 0;
  const char* s = PyUnicode_AsUTF8AndSize(name, &n);
  std::string out = s ? std::string(s, static_cast<size_t>(n)) : "unknown";
  if (s == nullptr) PyErr_Clear();
  Py_DECREF(name);
  return out;
}

void add_processing_note(std::string_view arg) {
  if (arg.empty()) return;
  // The exception is taken off the indicator so add_note can run; a failure of add_note is
  // cleared, and the original exception is put back either way.
  PyObject* exc = PyErr_GetRaisedException();
  if (exc == nullptr) return;
  std::string note = "while processing '" + std::string(arg) + "'";
  PyObject* r = PyObject_CallMethod(exc, "add_note", "s", note.c_str());
  if (r == nullptr) PyErr_Clear();
  Py_XDECREF(r);
  PyErr_SetRaisedException(exc);
}

void raise_conversion(PyObject* obj, std::string_view target, std::string_view arg) {
  std::string message = "'";
  message.append(type_name(obj)).append("' object cannot be converted to '").append(target).append("'");
  set_error(PyExc_TypeError, message);
  add_processing_note(arg);
  throw ErrorSet{};
}

}  // namespace platform::pyapi
