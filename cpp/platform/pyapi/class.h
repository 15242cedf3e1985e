// Python classes that hold a native value, with per-instance borrow checks.
//
// Each instance owns one heap-allocated T and a borrow state: free, held by N shared users,
// or held exclusively. A method takes shared access (borrow) to read and exclusive access
// (borrow_mut) to change the value; a conflicting request raises RuntimeError, so a method
// that released the interpreter lock can never see its value changed underneath it.
//
//   const ClassSpec kSpec = {"tavik_indexer._native.PolicyContext", function<...>(), methods, props};
//   PyObject* policy_context_type() {
//     static PyObject* type = make_class<PolicyContext, kSpec>();  // created on first use
//     return type;
//   }
//
// The constructor handler receives the type as `a.self()` and returns new_instance<T>(...).
// A class without a constructor (`no_constructor()`) cannot be called; its instances come
// from class methods (made with class_method<...>(), which receive the type as `a.self()`),
// and its docstring is `doc`.
// Interpreter lock required for everything here.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/pyapi/errors.h"
#include "platform/pyapi/function.h"
#include "platform/pyapi/python_api.h"

namespace platform::pyapi {

template <class T>
struct Instance {
  PyObject ob_base;
  int32_t borrow;  // 0 free, > 0 shared users, -1 held exclusively
  T* value;
};

using GetterFn = PyObject* (*)(PyObject* self);
using SetterFn = void (*)(PyObject* self, PyObject* value);  // raises on failure

struct Property {
  const char* name;
  ::getter get;
  ::setter set;  // nullptr for read-only
};

struct ClassSpec {
  const char* qualified_name;  // "tavik_indexer._native.Name"
  Function constructor;        // signature "Name(params)"; its handler returns the instance
  std::span<const Function> methods;  // made with method<"Name", "m(params)", handler>()
  std::span<const Property> properties;
  // The class docstring: for a class with a constructor, its signature line and text
  // ("Name(params)\n--\n\nText."), in place of the constructor's bare signature; for a class
  // without one, the docstring alone. nullptr: the constructor's signature, or none.
  const char* doc = nullptr;
};

constexpr Function no_constructor() { return Function{PyMethodDef{nullptr, nullptr, 0, nullptr}}; }

namespace detail {
PyObject* make_class(const ClassSpec& spec, size_t basic_size, destructor dealloc, newfunc new_fn);
PyObject* construct(PyTypeObject* type, PyObject* args, PyObject* kwargs, const PyMethodDef& ctor);
[[noreturn]] void raise_in_use(bool want_exclusive);

template <class T>
void dealloc(PyObject* self) {
  auto* inst = reinterpret_cast<Instance<T>*>(self);
  delete inst->value;
  PyTypeObject* type = Py_TYPE(self);
  auto free_fn = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
  free_fn(self);
  Py_DECREF(type);
}

template <const ClassSpec& Spec>
PyObject* tp_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guarded<PyObject*>(nullptr, [&] { return construct(type, args, kwargs, Spec.constructor.def); });
}

template <GetterFn G>
PyObject* get_trampoline(PyObject* self, void*) {
  return guarded<PyObject*>(nullptr, [&] { return G(self); });
}

template <SetterFn S>
int set_trampoline(PyObject* self, PyObject* value, void*) {
  if (value == nullptr) {
    PyErr_SetString(PyExc_AttributeError, "property has no deleter");
    return -1;
  }
  return guarded<int>(-1, [&] {
    S(self, value);
    return 0;
  });
}
}  // namespace detail

template <GetterFn G>
constexpr Property read_only(const char* name) {
  return Property{name, &detail::get_trampoline<G>, nullptr};
}
template <GetterFn G, SetterFn S>
constexpr Property read_write(const char* name) {
  return Property{name, &detail::get_trampoline<G>, &detail::set_trampoline<S>};
}

// The class object (new reference), or nullptr with the Python error set. `Spec` must have
// static storage duration.
template <class T, const ClassSpec& Spec>
PyObject* make_class() {
  return detail::make_class(Spec, sizeof(Instance<T>), &detail::dealloc<T>, &detail::tp_new<Spec>);
}

// A new instance of `type` holding `value` (new reference; raises on allocation failure).
template <class T>
PyObject* new_instance(PyObject* type, T value) {
  auto* tp = reinterpret_cast<PyTypeObject*>(type);
  auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(tp, Py_tp_alloc));
  PyObject* obj = alloc(tp, 0);
  if (obj == nullptr) raise_current();
  auto* inst = reinterpret_cast<Instance<T>*>(obj);
  inst->borrow = 0;
  inst->value = nullptr;
  try {
    inst->value = new T(std::move(value));
  } catch (...) {
    Py_DECREF(obj);
    throw;
  }
  return obj;
}

// The instance behind `obj` when it is one of `type`; otherwise the conversion TypeError
// naming `arg`.
template <class T>
Instance<T>* instance_of(PyObject* obj, PyObject* type, std::string_view arg) {
  if (!PyObject_TypeCheck(obj, reinterpret_cast<PyTypeObject*>(type))) {
    PyObject* name = PyType_GetName(reinterpret_cast<PyTypeObject*>(type));
    const char* text = name ? PyUnicode_AsUTF8AndSize(name, nullptr) : nullptr;
    std::string target = text ? text : "object";
    Py_XDECREF(name);
    PyErr_Clear();
    raise_conversion(obj, target, arg);
  }
  return reinterpret_cast<Instance<T>*>(obj);
}

template <class T>
class Shared {
 public:
  explicit Shared(Instance<T>* inst) : inst_(inst) {
    if (inst_->borrow < 0) detail::raise_in_use(false);
    ++inst_->borrow;
  }
  ~Shared() { --inst_->borrow; }
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;
  const T& operator*() const { return *inst_->value; }
  const T* operator->() const { return inst_->value; }

 private:
  Instance<T>* inst_;
};

template <class T>
class Exclusive {
 public:
  explicit Exclusive(Instance<T>* inst) : inst_(inst) {
    if (inst_->borrow != 0) detail::raise_in_use(true);
    inst_->borrow = -1;
  }
  ~Exclusive() { inst_->borrow = 0; }
  Exclusive(const Exclusive&) = delete;
  Exclusive& operator=(const Exclusive&) = delete;
  T& operator*() const { return *inst_->value; }
  T* operator->() const { return inst_->value; }

 private:
  Instance<T>* inst_;
};

}  // namespace platform::pyapi
