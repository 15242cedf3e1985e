"""Path settings, catalog keys and runtime defaults."""
import pytest

from native_loader import run_fresh
import tavik_indexer._native as native


def test_fresh_process_defaults():
    proc = run_fresh(
        """
        import tavik_indexer._native as m
        print([m.path_json_ext(), m.path_md_ext(), m.path_decomposed_prefix(), m.path_decomposed_root(),
               m.path_catalog_prefix(), m.path_default_catalog_dir(), m.path_builder_memory_only(),
               m.path_write_catalog_prune()])
        print([m.runtime_decomposed_score(), m.runtime_enum_score(), m.runtime_rerank_score(),
               m.runtime_empty_optional_fallback_k(), m.runtime_default_system_policy(),
               m.runtime_default_mcp_policy()])
        """
    )
    paths, runtime = proc.stdout.splitlines()
    assert paths == str([".json", ".md", "schemas/decomposed/", "schemas/decomposed", "catalog", "catalog", False, True])
    assert runtime == str([0.5, 0.2, 0.003, 3, "prune_optional", "prune_all"])


@pytest.fixture
def restore_paths():
    yield
    native.configure_path_constants(".md", ".json", "schemas/decomposed/", "schemas/decomposed", "catalog",
                                    "catalog", (False, True))


@pytest.fixture
def restore_runtime():
    yield
    native.configure_runtime_defaults(0.5, 0.2, 0.003, 3, "prune_optional", "prune_all")


def test_configure_path_constants_round_trips(restore_paths):
    native.configure_path_constants(".markdown", ".jsn", "p/", "p", "cat", "out", (True, False))
    assert [native.path_md_ext(), native.path_json_ext(), native.path_decomposed_prefix(),
            native.path_decomposed_root(), native.path_catalog_prefix(), native.path_default_catalog_dir(),
            native.path_builder_memory_only(), native.path_write_catalog_prune()] == [
        ".markdown", ".jsn", "p/", "p", "cat", "out", True, False]


@pytest.mark.parametrize(
    "flags,exc",
    [((True, False, True), ValueError), ([True, False], TypeError), ((True, 1), TypeError)],
)
def test_configure_path_constants_refuses_bad_flags(flags, exc, restore_paths):
    with pytest.raises(exc):
        native.configure_path_constants(".md", ".json", "p/", "p", "c", "d", flags)
    assert native.path_decomposed_prefix() == "schemas/decomposed/"


def test_empty_json_ext_does_not_hang(restore_paths):
    native.configure_path_constants(".md", "", "schemas/decomposed/", "schemas/decomposed", "c", "d", (False, True))
    assert native.tool_id_from_decomposed_rel("schemas/decomposed/gh.json") == "gh.json"


def test_key_functions_and_text_settings_take_any_text(restore_paths):
    # Key functions only transform text: a NUL is an ordinary character there.
    assert native.to_decomposed_key("x/schemas/decomposed/a\x00.json") == "schemas/decomposed/a\x00.json"
    assert native.get_root_tool_key("schemas/decomposed/t\x00/p.json") == "schemas/decomposed/t\x00.json"
    assert native.tool_id_from_decomposed_rel("schemas/decomposed/t\x00.json") == "t\x00"
    native.configure_path_constants(".m\x00d", ".j\x00", "p\x00/", "schemas/decomposed", "c\x00", "d", (False, True))
    assert [native.path_md_ext(), native.path_json_ext(), native.path_decomposed_prefix(),
            native.path_catalog_prefix()] == [".m\x00d", ".j\x00", "p\x00/", "c\x00"]


@pytest.mark.parametrize("position", [3, 5])
def test_folder_settings_refuse_nul(position, restore_paths):
    # The two folder settings reach the operating system as C paths, which a NUL would cut.
    args = [".md", ".json", "schemas/decomposed/", "schemas/decomposed", "catalog", "catalog"]
    args[position] = "a\x00b"
    with pytest.raises(ValueError, match="path contains a NUL byte") as e:
        native.configure_path_constants(*args, (False, True))
    assert e.value.__notes__ == ["while processing '%s'" % ("decomposed_root" if position == 3 else "default_catalog_dir")]
    assert native.path_decomposed_root() == "schemas/decomposed"
    assert native.path_default_catalog_dir() == "catalog"


@pytest.mark.parametrize(
    "fn,arg,expected",
    [
        ("to_decomposed_key", "catalog/schemas/decomposed/gh__create.json", "schemas/decomposed/gh__create.json"),
        ("to_decomposed_key", "a//schemas/./decomposed/x/y.json", "schemas/decomposed/x/y.json"),
        ("to_decomposed_key", "/abs/schemas/decomposed/../x.json", "schemas/decomposed/../x.json"),
        ("to_decomposed_key", "schemas/decomposedx/a.json", None),
        ("to_decomposed_key", "schemas", None),
        ("to_decomposed_key", "Schemas/decomposed/a.json", None),
        ("get_root_tool_key", "catalog/schemas/decomposed/gh__create/labels.json", "schemas/decomposed/gh__create.json"),
        ("get_root_tool_key", "schemas/decomposed/gh__create.json", "schemas/decomposed/gh__create.json"),
        ("get_root_tool_key", "schemas/decomposed", None),
        ("get_root_tool_key", "schemas/decomposed/open.md", "schemas/decomposed/open.md.json"),
        ("get_root_tool_key", "elsewhere/x.json", None),
        ("tool_id_from_decomposed_rel", "schemas/decomposed/gh__create/labels.json", "gh__create"),
        ("tool_id_from_decomposed_rel", "schemas/decomposed/gh__create.json", "gh__create"),
        ("tool_id_from_decomposed_rel", "other/x.json", "other"),
        ("tool_id_from_decomposed_rel", "", ""),
        ("tool_id_from_decomposed_rel", "a.json.json", "a"),
    ],
)
def test_catalog_keys(fn, arg, expected):
    assert getattr(native, fn)(arg) == expected


@pytest.mark.parametrize(
    "schema,expected",
    [
        ({"enum": [0], "b": {"enum": [1]}, "a": {"enum": [2]}}, [0, 2, 1]),
        ({"enum": "x", "a": {"enum": [1]}}, [1]),
        ({"enum": [{"enum": [7]}, 3]}, [{"enum": [7]}, 3, 7]),
        ([{"enum": ["a"]}, [{"enum": ["b"]}]], ["a", "b"]),
        (5, []),
    ],
)
def test_collect_enums(schema, expected):
    assert native.collect_enums(schema) == expected


def test_configure_runtime_defaults_updates_getters_and_attributes(restore_runtime):
    native.configure_runtime_defaults(0.7, 0.1, 0.01, 5, "always_include", "prune_optional_descriptions")
    assert [native.runtime_decomposed_score(), native.runtime_enum_score(), native.runtime_rerank_score(),
            native.runtime_empty_optional_fallback_k(), native.runtime_default_system_policy(),
            native.runtime_default_mcp_policy()] == [0.7, 0.1, 0.01, 5, "always_include", "prune_optional_descriptions"]
    assert (native.DECOMPOSED_SCORE, native.ENUM_SCORE, native.RERANK_SCORE, native.EMPTY_OPTIONAL_FALLBACK_K) == (
        0.7, 0.1, 0.01, 5)
    native.configure_runtime_defaults(1, 0, -1, 0, "no_such_policy", "")
    assert native.runtime_default_system_policy() == "no_such_policy"
    assert native.runtime_decomposed_score() == 1.0


def test_fallback_count_accepts_integer_like_objects(restore_runtime):
    np = pytest.importorskip("numpy")
    native.configure_runtime_defaults(0.5, 0.2, 0.003, np.int64(7), "prune_optional", "prune_all")
    assert native.runtime_empty_optional_fallback_k() == 7


@pytest.mark.parametrize("k,exc", [(-1, OverflowError), (2**64, OverflowError), (2.5, TypeError), ("3", TypeError)])
def test_bad_fallback_count_keeps_previous_record(k, exc, restore_runtime):
    native.configure_runtime_defaults(0.6, 0.2, 0.003, 4, "prune_all", "prune_all")
    with pytest.raises(exc):
        native.configure_runtime_defaults(0.9, 0.2, 0.003, k, "prune_all", "prune_all")
    assert native.runtime_decomposed_score() == 0.6
    assert native.runtime_empty_optional_fallback_k() == 4
