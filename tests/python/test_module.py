"""The module as Python sees it: identity, registration order, signatures, boundary errors."""
import inspect
import shutil
import subprocess

import pytest

from native_loader import run_fresh
import tavik_indexer._native as native

FUNCTIONS = [
    getattr(native, name)
    for name in dict.fromkeys(native.__all__)
    if callable(getattr(native, name)) and not isinstance(getattr(native, name), type)
]


def test_version_and_module_identity():
    assert native.get_version() == "2.11.4"
    with pytest.raises(TypeError, match=r"get_version\(\) takes 0 positional arguments but 1 was given"):
        native.get_version(1)
    assert native.__doc__ == ""
    assert native.__name__ == "tavik_indexer._native"


def test_fresh_import_order_and_attributes():
    proc = run_fresh(
        """
        import tavik_indexer._native as m
        print(m.__all__[:6])
        print(m.DECOMPOSED_SCORE, m.ENUM_SCORE, m.RERANK_SCORE, m.EMPTY_OPTIONAL_FALLBACK_K)
        print(type(m.EMPTY_OPTIONAL_FALLBACK_K).__name__)
        """
    )
    lines = proc.stdout.splitlines()
    assert lines[0] == str(
        ["get_version", "DECOMPOSED_SCORE", "ENUM_SCORE", "RERANK_SCORE", "EMPTY_OPTIONAL_FALLBACK_K",
         "configure_runtime_defaults"]
    )
    assert lines[1] == "0.5 0.2 0.003 3"
    assert lines[2] == "int"


@pytest.mark.parametrize("fn", FUNCTIONS, ids=lambda f: f.__name__)
def test_every_function_carries_its_text_signature(fn):
    assert fn.__doc__ is None
    assert fn.__module__ == "tavik_indexer._native"
    assert fn.__self__ is native
    text = fn.__text_signature__
    assert text is not None and text.startswith("(")
    # inspect prints string defaults with single quotes.
    assert str(inspect.signature(fn)) == text.replace("$module, ", "").replace("($module)", "()").replace('"', "'")


SIGNATURES = {
    "configure_runtime_defaults": "(decomposed_score, enum_score, rerank_score, empty_optional_fallback_k, "
    "default_system_policy, default_mcp_policy)",
    "configure_path_constants": "(md_ext, json_ext, decomposed_prefix, decomposed_root, catalog_prefix, "
    "default_catalog_dir, builder_flags)",
    "to_decomposed_key": "(file_path)",
    "tool_id_from_decomposed_rel": "(rel_path)",
    "get_root_tool_key": "(file_path)",
    "collect_enums": "(schema)",
    "path_write_catalog_prune": "()",
}


@pytest.mark.parametrize("name,expected", SIGNATURES.items())
def test_published_signatures(name, expected):
    assert str(inspect.signature(getattr(native, name))) == expected


@pytest.mark.parametrize(
    "call,message",
    [
        (lambda: native.get_root_tool_key(), r"get_root_tool_key\(\) missing 1 required positional argument: 'file_path'"),
        (lambda: native.get_root_tool_key("a", "b"), r"takes 1 positional argument but 2 were given"),
        (lambda: native.get_root_tool_key(path="a"), r"got an unexpected keyword argument 'path'"),
        (lambda: native.get_root_tool_key("a", file_path="b"), r"got multiple values for argument 'file_path'"),
        # Keywords are checked before the count of positionals, as the interpreter does.
        (lambda: native.get_root_tool_key("a", "b", file_path="c"), r"got multiple values for argument 'file_path'"),
        (lambda: native.get_version(1, zzz=1), r"get_version\(\) got an unexpected keyword argument 'zzz'"),
        (
            lambda: native.configure_path_constants("a", "b"),
            r"missing 5 required positional arguments: 'decomposed_prefix', 'decomposed_root', "
            r"'catalog_prefix', 'default_catalog_dir', and 'builder_flags'",
        ),
    ],
)
def test_argument_errors_use_the_interpreter_wording(call, message):
    with pytest.raises(TypeError, match=message):
        call()


def test_conversion_error_names_the_argument():
    with pytest.raises(TypeError) as info:
        native.get_root_tool_key(3)
    assert "'int' object cannot be converted" in str(info.value)
    assert info.value.__notes__ == ["while processing 'file_path'"]


def test_keyword_name_with_a_lone_surrogate_is_an_unexpected_keyword():
    with pytest.raises(TypeError) as info:
        native.get_root_tool_key("a", **{"\udc80x": 1})
    assert str(info.value) == "get_root_tool_key() got an unexpected keyword argument '\udc80x'"


def test_refresh_with_a_non_list_all_raises_a_clear_type_error():
    proc = run_fresh(
        """
        import tavik_indexer._native as m
        m.__all__ = tuple(m.__all__)
        try:
            m.configure_runtime_defaults(0.25, 0.2, 0.003, 3, "prune_optional", "prune_all")
        except TypeError as e:
            print(type(e).__name__, e)
        # The record is stored before the attributes are refreshed.
        print(m.runtime_decomposed_score(), m.DECOMPOSED_SCORE, type(m.__all__).__name__)
        """
    )
    lines = proc.stdout.splitlines()
    assert lines[0] == (
        "TypeError cannot add 'DECOMPOSED_SCORE' to the module's __all__: __all__ must be a list, not tuple"
    )
    assert lines[1] == "0.25 0.5 tuple"


def test_the_module_exports_only_its_init_function():
    nm = shutil.which("nm")
    if nm is None:
        pytest.skip("nm is not installed")
    out = subprocess.run([nm, "-D", "--defined-only", native.__file__], capture_output=True, text=True, check=True)
    names = [line.split()[-1] for line in out.stdout.splitlines() if line.strip()]
    assert names == ["PyInit__native"]
