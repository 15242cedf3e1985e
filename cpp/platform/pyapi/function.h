// Module functions: one static table entry per function, built from its text signature.
//
//   PyObject* count_tokens_py(Args& a);
//   const Function kTokenFunctions[] = {
//     function<"count_tokens(text)", count_tokens_py>(),
//   };
//   add_functions(module, kTokenFunctions);
//
// The text signature gives the function's name, its __text_signature__ (so inspect.signature
// reports it and __doc__ is None) and its parameter list. The trampoline parses the arguments,
// runs the handler and maps failures: ErrorSet → the pending Python error, std::bad_alloc →
// MemoryError, any other C++ exception → the panic exception with its message.
#pragma once

#include <algorithm>
#include <cstddef>
#include <exception>
#include <new>
#include <span>
#include <string>
#include <string_view>

#include "platform/pyapi/args.h"
#include "platform/pyapi/errors.h"
#include "platform/pyapi/python_api.h"
#include "platform/pyapi/signature.h"

namespace platform::pyapi {

using Handler = PyObject* (*)(Args&);

// A string usable as a template argument, so each function's texts are compile-time data.
template <size_t N>
struct FixedString {
  char data[N]{};
  constexpr FixedString(const char (&s)[N]) { std::copy_n(s, N, data); }
  constexpr std::string_view view() const { return std::string_view(data, N - 1); }
};

namespace detail {

template <FixedString Sig>
struct Texts {
  static constexpr size_t kSigLen = sizeof(Sig.data) - 1;
  // A plain loop: the sanitizer build cannot evaluate string_view::find at compile time.
  static constexpr size_t kNameLen = [] {
    size_t i = 0;
    while (i < kSigLen && Sig.data[i] != '(') ++i;
    return i;
  }();
  // "name(params)\n--\n\n": the interpreter's marker for a text signature with no docstring.
  // At most this many parameters (commas inside defaults only make the bound stricter).
  static constexpr size_t kParamBound = [] {
    size_t commas = 0;
    for (size_t i = 0; i < kSigLen; ++i) commas += Sig.data[i] == ',';
    return commas + 1;
  }();
  static_assert(kParamBound <= Args::kMaxParams, "more parameters than Args holds");
  static constexpr auto doc = [] {
    std::array<char, kSigLen + 6> out{};
    std::copy_n(Sig.data, kSigLen, out.data());
    std::copy_n("\n--\n\n", 5, out.data() + kSigLen);
    return out;
  }();
  static constexpr auto name = [] {
    std::array<char, kNameLen + 1> out{};
    std::copy_n(Sig.data, kNameLen, out.data());
    return out;
  }();
};

PyObject* call(const Signature& sig, Handler handler, PyObject* self, PyObject* const* args, Py_ssize_t nargs,
               PyObject* kwnames);

template <FixedString Sig, Handler H>
PyObject* trampoline(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded<PyObject*>(nullptr, [&] {
    static const Signature sig = Signature::parse(Sig.view());
    return call(sig, H, self, args, nargs, kwnames);
  });
}

template <FixedString Class, FixedString Sig, Handler H>
PyObject* method_trampoline(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded<PyObject*>(nullptr, [&] {
    // Argument errors name the method as the interpreter does: "Class.method()".
    static const Signature sig = [] {
      Signature s = Signature::parse(Sig.view());
      s.function_name = std::string(Class.view()) + "." + s.function_name;
      return s;
    }();
    return call(sig, H, self, args, nargs, kwnames);
  });
}

}  // namespace detail

struct Function {
  PyMethodDef def;
};

template <FixedString Sig, Handler H>
Function function() {
  using T = detail::Texts<Sig>;
  using Fast = PyObject* (*)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);
  Fast fast = &detail::trampoline<Sig, H>;
  return Function{PyMethodDef{T::name.data(), reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(fast)),
                              METH_FASTCALL | METH_KEYWORDS, T::doc.data()}};
}

// A method of class `Class` (its bare name, e.g. "CatalogBuilder"); the handler gets the
// instance as `a.self()`.
template <FixedString Class, FixedString Sig, Handler H>
Function method() {
  using T = detail::Texts<Sig>;
  using Fast = PyObject* (*)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);
  Fast fast = &detail::method_trampoline<Class, Sig, H>;
  return Function{PyMethodDef{T::name.data(), reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(fast)),
                              METH_FASTCALL | METH_KEYWORDS, T::doc.data()}};
}

// A class method of class `Class`; the handler gets the class as `a.self()`.
template <FixedString Class, FixedString Sig, Handler H>
Function class_method() {
  Function f = method<Class, Sig, H>();
  f.def.ml_flags |= METH_CLASS;
  return f;
}

// Appends `name` to the module's __all__ (created on first use), then sets the attribute.
// Steals `value`. False with the Python error set on failure.
bool module_add(PyObject* module, const char* name, PyObject* value);

// Adds each function of the table in order; stops at the first failure.
bool add_functions(PyObject* module, std::span<const Function> table);

}  // namespace platform::pyapi
