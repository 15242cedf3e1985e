"""The shipped type stub names what the module has, with the same parameters.

The stub is read from the package folder the tests import (the installed wheel, or the source
tree under an editable install), so a wheel without its stub or py.typed fails here too.
"""
import ast
import inspect
import pathlib

import pytest

import tavik_indexer
from native_loader import load_native

native = load_native()
PACKAGE = pathlib.Path(tavik_indexer.__file__).parent
STUB = ast.parse((PACKAGE / "_native.pyi").read_text())

KIND = {
    "posonlyargs": inspect.Parameter.POSITIONAL_ONLY,
    "args": inspect.Parameter.POSITIONAL_OR_KEYWORD,
    "kwonlyargs": inspect.Parameter.KEYWORD_ONLY,
}
NO_DEFAULT = "<none>"


def stub_params(fn: ast.FunctionDef, drop_first: bool) -> list[tuple]:
    a = fn.args
    assert a.vararg is None and a.kwarg is None, fn.name
    positional = [(p.arg, KIND["posonlyargs"]) for p in a.posonlyargs] + [(p.arg, KIND["args"]) for p in a.args]
    defaults = [NO_DEFAULT] * (len(positional) - len(a.defaults)) + [ast.literal_eval(d) for d in a.defaults]
    out = [(name, kind, d) for (name, kind), d in zip(positional, defaults)]
    out += [(p.arg, KIND["kwonlyargs"], NO_DEFAULT if d is None else ast.literal_eval(d))
            for p, d in zip(a.kwonlyargs, a.kw_defaults)]
    return out[1:] if drop_first else out


def real_params(sig: inspect.Signature, drop_self: bool = False) -> list[tuple]:
    params = list(sig.parameters.values())
    if drop_self and params and params[0].name == "self":
        params = params[1:]
    return [(p.name, p.kind, NO_DEFAULT if p.default is inspect.Parameter.empty else p.default) for p in params]


def stub_members(cls: ast.ClassDef) -> dict[str, ast.AST]:
    out = {}
    for node in cls.body:
        if isinstance(node, ast.FunctionDef):
            out[node.name] = node
        elif isinstance(node, ast.AnnAssign):
            out[node.target.id] = node
    return out


def decorators(fn: ast.FunctionDef) -> set[str]:
    return {d.id for d in fn.decorator_list if isinstance(d, ast.Name)}


stub_functions = {n.name: n for n in STUB.body if isinstance(n, ast.FunctionDef)}
stub_classes = {n.name: n for n in STUB.body if isinstance(n, ast.ClassDef)}
stub_attributes = {n.target.id: n for n in STUB.body if isinstance(n, ast.AnnAssign) and n.target.id != "__all__"}
real_functions = {n: getattr(native, n) for n in native.__all__
                  if callable(getattr(native, n)) and not isinstance(getattr(native, n), type)}
real_classes = {n: getattr(native, n) for n in native.__all__ if isinstance(getattr(native, n), type)}
real_attributes = {n: getattr(native, n) for n in native.__all__ if not callable(getattr(native, n))}


def test_stub_ships_with_the_package_and_names_everything():
    assert (PACKAGE / "py.typed").is_file()
    assert set(stub_functions) == set(real_functions)
    assert len(stub_functions) == 149
    assert set(stub_classes) == set(real_classes)
    assert {n: ast.unparse(a.annotation) for n, a in stub_attributes.items()} == {
        n: type(v).__name__ for n, v in real_attributes.items()}
    declared_all = next(n for n in STUB.body if isinstance(n, ast.AnnAssign) and n.target.id == "__all__")
    # The module lists its runtime-default attributes again each time it refreshes them.
    assert ast.literal_eval(declared_all.value) == list(dict.fromkeys(native.__all__))


def test_function_parameters_match():
    # Names, kinds (positional, keyword-only) and default values, compared as one table.
    stub = {n: stub_params(stub_functions[n], drop_first=False) for n in real_functions}
    real = {n: real_params(inspect.signature(f)) for n, f in real_functions.items()}
    assert stub == real


@pytest.mark.parametrize("name", sorted(real_classes))
def test_class_members_match(name):
    cls = real_classes[name]
    members = stub_members(stub_classes[name])
    real = {k: v for k, v in vars(cls).items() if not k.startswith("__")}
    assert set(members) - {"__new__"} == set(real)
    # A constructor in the stub exactly when Python can construct the class.
    assert ("__new__" in members) == ("__new__" in vars(cls))
    if "__new__" in members:
        assert stub_params(members["__new__"], drop_first=True) == real_params(inspect.signature(cls))
    for k, v in real.items():
        kind = type(v).__name__
        stub = members[k]
        if kind == "getset_descriptor":
            assert isinstance(stub, ast.AnnAssign) or decorators(stub) == {"property"}, k
        elif kind == "classmethod_descriptor":
            assert decorators(stub) == {"classmethod"}, k
            assert stub_params(stub, drop_first=True) == real_params(inspect.signature(getattr(cls, k))), k
        else:
            assert kind == "method_descriptor" and not decorators(stub), k
            assert stub_params(stub, drop_first=True) == real_params(inspect.signature(getattr(cls, k)), True), k
