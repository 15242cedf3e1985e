// Raising Python exceptions from native code, and the panic exception.
//
// Inside a wrapper, a failure that has already set the Python error is signalled by throwing
// `ErrorSet`; the function trampoline catches it and returns NULL to the interpreter. It never
// leaves the binding layer and its wrappers. Any other C++ exception that reaches the
// trampoline is a bug and becomes the panic exception (derived from BaseException, so handlers
// for Exception do not swallow it); std::bad_alloc becomes MemoryError.
//
// All functions here need the interpreter lock.
#pragma once

#include <cxxabi.h>

#include <exception>
#include <new>
#include <string>
#include <string_view>

#include "platform/pyapi/gil.h"
#include "platform/pyapi/python_api.h"

namespace platform::pyapi {

// Thrown after a Python error has been set; carries nothing.
struct ErrorSet {};

// Sets `type` with a UTF-8 message (invalid bytes replaced) and returns nullptr.
PyObject* set_error(PyObject* type, std::string_view message);
// Sets the error and throws ErrorSet.
[[noreturn]] void raise(PyObject* type, std::string_view message);
// Throws ErrorSet when a Python error is pending after a C API call returned failure.
[[noreturn]] void raise_current();

// The panic exception class, created on first use and kept alive for the process.
PyObject* panic_type();

// TypeError "'<type>' object cannot be converted to '<target>'" carrying the note
// "while processing '<arg>'" (no note when arg is empty).
[[noreturn]] void raise_conversion(PyObject* obj, std::string_view target, std::string_view arg);
// Adds the note "while processing '<arg>'" to the pending exception.
void add_processing_note(std::string_view arg);

// The qualified name of an object's type ("unknown" when it cannot be read).
std::string type_name(PyObject* obj);

// Runs `body` at an entry point called by the interpreter, where no C++ exception may pass:
// ErrorSet keeps the pending Python error, std::bad_alloc becomes MemoryError, any other
// exception the panic exception with its message; each of those returns `on_error`. A thread
// the interpreter ends at its exit (pthread_exit, from Python code that `body` called) no
// longer holds the lock: it is parked as without_gil parks it (gil.h), never swallowing the
// unwind nor touching Python.
template <class R, class F>
R guarded(R on_error, F&& body) noexcept {
  try {
    return body();
  } catch (const abi::__forced_unwind&) {
    park_thread_for_good();
  } catch (const ErrorSet&) {
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& e) {
    set_error(panic_type(), e.what());
  } catch (...) {
    set_error(panic_type(), "unknown panic");
  }
  return on_error;
}

}  // namespace platform::pyapi
