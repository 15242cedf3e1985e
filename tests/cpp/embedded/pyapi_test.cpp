// The binding layer inside an embedded interpreter: behaviour that no module function reaches
// yet (panics, keyword-only wording, signature defaults, classes and borrow checks, the shared
// argument readers).
//
// Native functions are added to a scratch module "probe"; Python code run against it carries
// the assertions, and a test passes when that code raises nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/pyapi/pyapi.h"
#include "platform/pyapi/convert.h"
#include "python/conversions.h"

namespace pyapi = platform::pyapi;
namespace json = platform::json;

namespace {

// Exercises the binding layer inside an interpreter that the Embedded environment starts once for
// all tests. Native probe functions, a Counter class guarded for shared and exclusive access, and
// a constructor-less Sealed class are added to a scratch module "probe". Each test hands Python
// source to run, which compiles it, evaluates it with fresh globals holding builtins, prints any
// exception and returns whether evaluation produced a result. The native functions reach the panic
// mapping, signature defaults and wording, the shared argument readers, and the catalog comparison
// with its list of known objects, so that Python assertions can check them.
bool run(const char* code) {
  PyObject* compiled = Py_CompileString(code, "<test>", Py_file_input);
  // Each step runs only when the one before it succeeded, and a failure anywhere leaves result
  // null.
  PyObject* globals = compiled ? PyDict_New() : nullptr;
  PyObject* builtins = globals ? PyImport_ImportModule("builtins") : nullptr;
  PyObject* result = nullptr;
  if (builtins && PyDict_SetItemString(globals, "__builtins__", builtins) == 0) {
    // globals also serves as locals, as for a module's top-level code.
    result = PyEval_EvalCode(compiled, globals, globals);
  }
  // PyErr_Print shows the failing assertion's traceback and clears the error, so the next test
  // starts with none set.
  if (result == nullptr) PyErr_Print();
  // Py_XDECREF accepts the nulls left by steps that never ran.
  Py_XDECREF(result);
  Py_XDECREF(builtins);
  Py_XDECREF(globals);
  Py_XDECREF(compiled);
  return result != nullptr;
}

// The test expects this std::runtime_error to reach Python as probe.Panic with the message "boom".
PyObject* panics(pyapi::Args&) { throw std::runtime_error("boom"); }
// std::bad_alloc must become MemoryError, not Panic.
PyObject* out_of_memory(pyapi::Args&) { throw std::bad_alloc(); }
// Reads a parameter the signature lacks; the test expects a Panic naming it.
PyObject* bad_parameter_name(pyapi::Args& a) { return pyapi::to_py(a.str("no_such_parameter")); }

// Defaults come only from the signature text: 60, "min_max", True and None. An absent limit adds
// null, so the list always has four items.
PyObject* defaults(pyapi::Args& a) {
  json::Array out;
  out.emplace_back(a.u64("count"));
  out.emplace_back(a.str("mode"));
  out.emplace_back(a.boolean("flag"));
  std::optional<double> limit = a.opt_f64("limit");
  // Built in place: a temporary Value moved in makes GCC 12 warn that the variant's other
  // alternatives may be uninitialized (-Wmaybe-uninitialized, a false positive).
  if (limit) out.emplace_back(*limit);
  else out.emplace_back(nullptr);
  return pyapi::to_py(json::Value(std::move(out)));
}

// b is declared but never read; only the signature and the wording of argument errors are under
// test.
PyObject* keyword_only(pyapi::Args& a) { return pyapi::to_py(a.str("a")); }

PyObject* string_list(pyapi::Args& a) {
  // Reads key "k" from the dict d. A missing key and None both give no list, which becomes None in
  // Python.
  auto list = python::optional_string_list("k", a.get("d"));
  return list ? pyapi::to_py(*list) : pyapi::none();
}

PyObject* required_by_tool(pyapi::Args& a) {
  // Values are sorted before returning so Python can compare them against a fixed list such as
  // ["x", "y"].
  python::RequiredByTool map = python::dict_to_required_by_tool(a.get("d"));
  json::Object out;
  for (auto& [tool, values] : map) {
    std::vector<std::string> sorted(values.begin(), values.end());
    std::sort(sorted.begin(), sorted.end());
    json::Array arr(sorted.begin(), sorted.end());
    out.insert_or_assign(tool, json::Value(std::move(arr)));
  }
  return pyapi::to_py(json::Value(std::move(out)));
}

PyObject* file_map_size(pyapi::Args& a) {
  // The test expects 0 for a list and one per key for a dict: {"a": 1, "b": [2]} gives 2.
  return pyapi::to_py(static_cast<uint64_t>(python::json_files_from_py(a.get("files")).size()));
}

// Whether `obj` converts, as a catalog, exactly to what `reference` converts to; the
// comparison must leave no error set.
PyObject* converts_like(pyapi::Args& a) {
  json::Value reference = pyapi::py_catalog_to_value_or_raise(a.get("reference"));
  bool same = pyapi::catalog_converts_to(a.get("obj"), reference);
  // A true or false answer with an error still set would reach Python in a broken state; throwing
  // turns it into a Panic the test sees.
  if (PyErr_Occurred()) throw std::runtime_error("the comparison left an error set");
  return pyapi::to_py(same);
}

// The same after a first comparison of `first` with that tree listed the strs it met: the
// second comparison starts from that list, as a request after an earlier one does.
PyObject* converts_like_after(pyapi::Args& a) {
  json::Value reference = pyapi::py_catalog_to_value_or_raise(a.get("reference"));
  std::vector<pyapi::SeenValue> known;
  bool all_known = true;
  // The first comparison must match, and all_known must come back false, meaning it met at least
  // one str that was not yet known.
  if (!pyapi::catalog_converts_to(a.get("first"), reference, {}, &known, &all_known) || all_known) {
    throw std::runtime_error("the first comparison must match and know no str yet");
  }
  // Each listed object gets an extra reference for the length of the second comparison, released
  // right after it.
  for (const pyapi::SeenValue& t : known) Py_INCREF(t.obj);
  bool same = pyapi::catalog_converts_to(a.get("obj"), reference, known, nullptr, &all_known);
  for (const pyapi::SeenValue& t : known) Py_DECREF(t.obj);
  if (PyErr_Occurred()) throw std::runtime_error("the comparison left an error set");
  // Returns [same, same and all_known]; the second is true only when the second comparison met
  // nothing outside the list.
  return pyapi::to_py(json::Value(json::Array{json::Value(same), json::Value(same && all_known)}));
}

// A class holding a counter: bump takes exclusive access and may call back into Python while
// holding it; value takes shared access.
struct Counter {
  int64_t n = 0;
};
// Declared ahead because bump and value need the type before kCounterSpec exists.
PyObject* counter_type();
PyObject* counter_new(pyapi::Args& a) { return pyapi::new_instance(a.self(), Counter{a.i64("start")}); }
PyObject* counter_bump(pyapi::Args& a) {
  // The exclusive guard lasts until return, so a callback that reads value or calls bump meets a
  // held counter and gets RuntimeError "in use".
  pyapi::Exclusive<Counter> c(pyapi::instance_of<Counter>(a.self(), counter_type(), "self"));
  // The count rises before the callback runs, so a failed bump still counts: 5 goes to 6, two
  // failing bumps make it 8.
  c->n += 1;
  if (PyObject* callback = a.get("callback"); callback != nullptr && callback != Py_None) {
    PyObject* r = pyapi::checked(PyObject_CallNoArgs(callback));
    Py_DECREF(r);
  }
  return pyapi::to_py(c->n);
}
PyObject* counter_value(PyObject* self) {
  // Shared access fails while an exclusive guard is held, which is how the lambda reading c.value
  // raises.
  pyapi::Shared<Counter> c(pyapi::instance_of<Counter>(self, counter_type(), "self"));
  return pyapi::to_py(c->n);
}
// The method is bound to "Counter", so argument errors begin "Counter.bump()".
const pyapi::Function kCounterMethods[] = {pyapi::method<"Counter", "bump(callback=None)", counter_bump>()};
// read_only gives no setter, so assignment raises AttributeError.
const pyapi::Property kCounterProperties[] = {pyapi::read_only<counter_value>("value")};
const pyapi::ClassSpec kCounterSpec = {"probe.Counter", pyapi::function<"Counter(start=0)", counter_new>(),
                                       kCounterMethods, kCounterProperties};
PyObject* counter_type() {
  // The class is made once, on the first call, and the same object is returned afterwards.
  static PyObject* type = pyapi::make_class<Counter, kCounterSpec>();
  return type;
}

// A class without a constructor: instances come from a class method only.
PyObject* sealed_make(pyapi::Args& a) { return pyapi::new_instance(a.self(), Counter{a.i64("n")}); }
// The $cls in the text signature marks the class parameter, so inspect shows only "(n)".
const pyapi::Function kSealedMethods[] = {pyapi::class_method<"Sealed", "make($cls, n)", sealed_make>()};
// With no_constructor, both S() and S.__new__(S) raise TypeError, and the class has a docstring
// but no text signature.
const pyapi::ClassSpec kSealedSpec = {"probe.Sealed", pyapi::no_constructor(), kSealedMethods, {}, "Made, not called."};
PyObject* sealed_type() {
  static PyObject* type = pyapi::make_class<Counter, kSealedSpec>();
  return type;
}

// The signature strings supply the defaults, the keyword-only marker and the names used in error
// messages.
const pyapi::Function kProbe[] = {
    pyapi::function<"panics()", panics>(),
    pyapi::function<"out_of_memory()", out_of_memory>(),
    pyapi::function<"bad_parameter_name(x=None)", bad_parameter_name>(),
    pyapi::function<"defaults(count=60, mode=\"min_max\", flag=True, limit=None)", defaults>(),
    pyapi::function<"keyword_only(a, *, b=None)", keyword_only>(),
    pyapi::function<"string_list(d)", string_list>(),
    pyapi::function<"required_by_tool(d)", required_by_tool>(),
    pyapi::function<"file_map_size(files)", file_map_size>(),
    pyapi::function<"converts_like(obj, reference)", converts_like>(),
    pyapi::function<"converts_like_after(obj, first, reference)", converts_like_after>(),
};

class Embedded : public ::testing::Environment {
 public:
  void SetUp() override {
    // The interpreter is initialized once, before any test runs, and every test shares it.
    Py_Initialize();
    // Registered in sys.modules under "probe", so Python's import probe finds it.
    PyObject* module = PyImport_AddModule("probe");  // borrowed
    ASSERT_NE(module, nullptr);
    ASSERT_TRUE(pyapi::add_functions(module, kProbe));
    PyObject* type = counter_type();
    ASSERT_NE(type, nullptr);
    ASSERT_TRUE(pyapi::module_add(module, "Counter", Py_NewRef(type)));
    ASSERT_NE(sealed_type(), nullptr);
    ASSERT_TRUE(pyapi::module_add(module, "Sealed", Py_NewRef(sealed_type())));
    ASSERT_NE(pyapi::panic_type(), nullptr);
    ASSERT_TRUE(pyapi::module_add(module, "Panic", Py_NewRef(pyapi::panic_type())));
  }
};

// Registered during static initialization; gtest owns the environment and runs SetUp before the
// first test.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new Embedded);

TEST(Boundary, CxxFailuresBecomePanicOrMemoryError) {
  // Panic derives from BaseException but not Exception, so "except Exception" handlers let it
  // pass.
  EXPECT_TRUE(run(R"py(
import probe
assert issubclass(probe.Panic, BaseException) and not issubclass(probe.Panic, Exception)
try:
    try:
        probe.panics()
    except Exception:
        raise AssertionError("a panic must pass handlers for Exception")
except probe.Panic as e:
    assert str(e) == "boom"
try:
    probe.out_of_memory()
    raise AssertionError("no MemoryError")
except MemoryError:
    pass
try:
    probe.bad_parameter_name()
    raise AssertionError("a wrapper naming an unknown parameter must panic")
except probe.Panic as e:
    assert "no_such_parameter" in str(e)
)py"));
}

TEST(Arguments, DefaultsComeFromTheSignatureAndKeywordOnlyWording) {
  // Positional arguments take the signature defaults in order, and the keyword-only errors must
  // copy CPython's wording exactly.
  EXPECT_TRUE(run(R"py(
import inspect, probe
assert probe.defaults() == [60, "min_max", True, None]
assert probe.defaults(1, "x", False, 2.5) == [1, "x", False, 2.5]
assert str(inspect.signature(probe.keyword_only)) == "(a, *, b=None)"
for call, text in [
    (lambda: probe.keyword_only("x", "y", b=1),
     "keyword_only() takes 1 positional argument but 2 positional arguments (and 1 keyword-only argument) were given"),
    (lambda: probe.keyword_only(b=1), "keyword_only() missing 1 required positional argument: 'a'"),
]:
    try:
        call()
        raise AssertionError("no TypeError")
    except TypeError as e:
        assert str(e) == text, str(e)
)py"));
}

TEST(Readers, StringListsRequiredValuesAndFileMaps) {
  // A str is refused where a list is expected, non-str items are refused, and a list of pairs is
  // refused where a dict is expected.
  EXPECT_TRUE(run(R"py(
import probe
assert probe.string_list({"k": ("a", "b")}) == ["a", "b"]
assert probe.string_list({"k": None}) is None and probe.string_list({}) is None
for bad, text in [({"k": "ab"}, "Can't extract `str` to `Vec`"), ({"k": [1]}, "cannot be converted"),
                  ([("k", ["a"])], "cannot be converted to 'PyDict'")]:
    try:
        probe.string_list(bad)
        raise AssertionError("no TypeError")
    except TypeError as e:
        assert text in str(e), str(e)
assert probe.required_by_tool({"t": ["x", "x", "y"], "u": ()}) == {"t": ["x", "y"], "u": []}
for bad in ({"t": "xy"}, {1: ["x"]}, ["t"]):
    try:
        probe.required_by_tool(bad)
        raise AssertionError("no TypeError")
    except TypeError:
        pass
assert probe.file_map_size([1, 2]) == 0 and probe.file_map_size({"a": 1, "b": [2]}) == 2
)py"));
}

// A request reuses the catalog tree it converted last time when the comparison says the new
// argument converts to it: a false "equal" would serve a stale catalog, so every difference a
// conversion can see, and every object it would convert another way, must answer false.
TEST(Conversion, CatalogComparedWithItsConvertedTree) {
  // Each case must answer True only when the object converts to the same tree as base. NaN and inf
  // both become null, 0, -0.0 and False differ from 0.0, 2**63+1 and 2**64 differ from 2**63, and
  // the 900-deep nesting is compared as deep as it goes.
  EXPECT_TRUE(run(R"py(
import copy, probe

class Text(str):
    pass

def catalog(**changes):
    item = {"content": {"name": "t", "tags": ["a", "é", 3, -4, 2**63, 1.5, None, True]}, "score": 0.0}
    c = {"json": [item], "md": [], "tools": [{"name": "t", "input_schema": {}}]}
    for key, value in changes.items():
        c[key] = value
    return c

base = catalog()
def item(**changes):
    return catalog(json=[{**base["json"][0], **changes}])
deep = [[]]
for _ in range(900):
    deep = [deep]

cases = [
    (copy.deepcopy(base), True),
    (dict(reversed(base.items())), True),                     # key order is not seen
    (catalog(md=()), True),                                    # a tuple converts as a list
    (catalog(tools=[{"other": [1, 2]}]), True),                # "tools" is checked, not built
    (catalog(tools="x"), True),
    (item(score=float("nan")), False),                         # converts to null
    (item(score=0), False),                                    # int and float differ
    (item(score=-0.0), False),                                 # equal numbers, other texts
    (item(score=False), False),
    (item(score=Text("0.0")), False),                          # a subclass takes the careful pass
    (item(content={"name": "t", "tags": ["a", "é", 3, -4, 2**63, 1.5, None, 1]}), False),
    (item(content={"name": "t", "tags": ["a", "é", 3, -4, 2**63 + 1, 1.5, None, True]}), False),
    (item(content={"name": "t", "tags": ["a", "é", 3, -4, 2**64, 1.5, None, True]}), False),
    (item(content={"name": "t", "tags": ["a", "e", 3, -4, 2**63, 1.5, None, True]}), False),
    (item(content={"name": "t"}), False),
    (item(extra=None), False),
    (catalog(md=[None]), False),
    (catalog(tools=[{1, 2}]), False),                          # would run the careful pass
    (catalog(tools=["\ud800"]), False),                       # would raise
    (catalog(tools=[2**64]), False),
    (catalog(md=["\ud800"]), False),
    ({Text("json"): base["json"], "md": [], "tools": []}, False),
    (dict(base, deep=deep), False),
    ([base], False),
]
for obj, want in cases:
    assert probe.converts_like(obj, base) is want, (obj, want)
# Equal values that convert the other way round: the tree of the variant and the base.
assert probe.converts_like(item(score=None), item(score=float("inf")))
assert probe.converts_like(dict(base, deep=deep), dict(base, deep=deep))

# Strs known from a first comparison are taken by address, beside the node they matched: the
# same objects moved to other places must still be read.
s1, s2 = "first text", "second text"
named = lambda a, b: catalog(md=[{"a": a, "b": b}, [a, b]], json=[])
keyed = lambda k1, k2: catalog(md=[{k1: s1, k2: s2}], json=[])
for obj, first, reference, want in [
    (named(s1, s2), named(s1, s2), named(s1, s2), [True, True]),
    (named(s2, s1), named(s1, s2), named(s1, s2), [False, False]),
    (catalog(md=[{"b": s2, "a": s1}, [s1, s2]], json=[]), named(s1, s2), named(s1, s2), [True, False]),
    (keyed("a", "b"), keyed("a", "b"), keyed("a", "b"), [True, True]),
    (keyed("b", "a"), keyed("a", "b"), keyed("a", "b"), [False, False]),
    # One object as a value first and as a key after: its entry names a value, not a member.
    (catalog(md=[{s1: "x"}], json=[]), catalog(md=[{"x": s1}], json=[]), catalog(md=[{"x": s1}], json=[]),
     [False, False]),
    (dict(base, md=[[s1], [s1]]), dict(base, md=[[s1], [s2]]), dict(base, md=[[s1], [s2]]), [False, False]),
    # Numbers are known by address too: the same objects swapped, or equal ones made anew.
    (dict(base, md=[[1.5, 2**40], [0.5, 2**41]]), dict(base, md=[[0.5, 2**41], [1.5, 2**40]]),
     dict(base, md=[[0.5, 2**41], [1.5, 2**40]]), [False, False]),
    (dict(base, md=[[float("0.5"), int("2" * 19)]]), dict(base, md=[[0.5, 2222222222222222222]]),
     dict(base, md=[[0.5, 2222222222222222222]]), [True, False]),
    # Shifted by the top level's order, a key meets the entry of that key in another dict.
    ({"json": [], "k": ["s"], "md": [{"a": "x"}, {"a": "x"}], "tools": []},
     {"json": [], "md": [{"a": "y"}, {"a": "x"}], "k": ["s"], "tools": []},
     {"json": [], "md": [{"a": "y"}, {"a": "x"}], "k": ["s"], "tools": []}, [False, False]),
]:
    assert probe.converts_like_after(obj, first, reference) == want, (obj, first, want)
)py"));
}

TEST(Classes, ConstructorMethodsPropertiesAndBorrowChecks) {
  // Counts: C(5) gives 5, and bump gives 6. Each of the two failing bumps still adds one before
  // its callback raises, so value ends at 8, which also shows the guards were released.
  EXPECT_TRUE(run(R"py(
import inspect, probe
C = probe.Counter
assert C.__module__ == "probe" and C.__name__ == "Counter"
assert str(inspect.signature(C)) == "(start=0)"
c = C(5)
assert c.value == 5 and c.bump() == 6 and C().value == 0
try:
    c.bump(lambda: c.value)          # shared access while held exclusively
    raise AssertionError("no RuntimeError")
except RuntimeError as e:
    assert "in use" in str(e)
try:
    c.bump(lambda: c.bump())         # exclusive access while held
    raise AssertionError("no RuntimeError")
except RuntimeError as e:
    assert "in use" in str(e)
assert c.value == 8                  # the guards were released after each failure
try:
    c.bump(1, 2)
    raise AssertionError("no TypeError")
except TypeError as e:
    assert str(e).startswith("Counter.bump() takes"), str(e)
try:
    c.value = 3
    raise AssertionError("read-only property was set")
except AttributeError:
    pass
)py"));
}

TEST(Classes, NoConstructorAndClassMethods) {
  // Sealed instances come only from make, which also works when called on an instance.
  EXPECT_TRUE(run(R"py(
import inspect, probe
S = probe.Sealed
assert S.__doc__ == "Made, not called." and S.__text_signature__ is None
assert S.make.__text_signature__ == "($cls, n)" and str(inspect.signature(S.make)) == "(n)"
assert type(S.make(3)) is S and type(S.make(n=1).make(2)) is S
for attempt in (lambda: S(), lambda: S.__new__(S)):
    try:
        attempt()
        raise AssertionError("instantiated")
    except TypeError:
        pass
)py"));
}

}  // namespace
