"""mypy with the shipped stub: the README's examples pass `mypy --strict`, and calls that the
module would take without a word (a misspelt key or policy name is ignored at run time) or
refuse only when they run are caught before that."""
import os
import pathlib
import re
import subprocess
import sys

import pytest

import tavik_indexer

pytest.importorskip("mypy")
PACKAGE = pathlib.Path(tavik_indexer.__file__).parent
README = pathlib.Path(__file__).resolve().parents[2] / "README.md"


def run_mypy(tmp_path: pathlib.Path, source: str) -> dict[int, str]:
    """mypy --strict on `source`; its errors by line number."""
    path = tmp_path / "program.py"
    path.write_text(source, encoding="utf-8")
    env = dict(os.environ)
    # An editable install imports through a hook that mypy does not follow: point it at the
    # package's folder, unless that is site-packages (found anyway, and refused in MYPYPATH).
    if PACKAGE.parent.name != "site-packages":
        env["MYPYPATH"] = str(PACKAGE.parent)
    out = subprocess.run(
        [sys.executable, "-m", "mypy", "--strict", "--no-error-summary", "--cache-dir", str(tmp_path / "cache"),
         str(path)], capture_output=True, text=True, env=env, cwd=tmp_path)
    assert out.returncode in (0, 1), out.stdout + out.stderr
    errors: dict[int, str] = {}
    for line in out.stdout.splitlines():
        m = re.match(r"program\.py:(\d+): error: (.*)", line)
        if m:
            errors[int(m.group(1))] = errors.get(int(m.group(1)), "") + m.group(2)
    assert errors or out.returncode == 0, out.stdout + out.stderr
    return errors


# Each line marked "# error" must draw an error from mypy and every other line none.
PROGRAM = '''
from typing import TYPE_CHECKING
import tavik_indexer._native as nat
if TYPE_CHECKING:
    from tavik_indexer._native import CatalogData, RecomposedTool, SkillEntryRef

nat.configure_memory_cache({"lru_tool_catalogs": 16, "lru": {"chunk_bodies": 64}, "async_disk_writes": False})
nat.configure_memory_cache(None)
nat.configure_memory_cache({"lru_tool_catalog": 16})  # error: misspelt key
nat.configure_memory_cache({"lru": {"chunk_body": 64}})  # error: misspelt nested key
nat.configure_memory_cache({"lazy_registry": "yes"})  # error: a switch takes a bool
ctx = nat.PolicyContext(system_policy="prune_optional")
nat.PolicyContext(system_policy="prune_optionals")  # error: unknown policy name
tools: list[nat.ToolDefinition] = [{"name": "t", "input_schema": {"type": "object"}}]
bad_tools: list[nat.ToolDefinition] = [{"name": "t", "inputSchema": {"type": "object"}}]  # error: not the Anthropic form
built = nat.build_catalog_from_tools(tools)
index = nat.NativeCatalogIndex.from_parts(built["tools"], built["files"])
catalog = nat.catalog_index_to_catalog_dict(index)
result = nat.prune_catalog_bm25_and_retrieve(catalog, catalog, index, "q", ctx, ctx, {"score_tool": 0.5})
nat.prune_catalog_bm25_and_retrieve(catalog, catalog, index, "q", ctx, ctx, {"score_tools": 0.5})  # error: option key
schema = result["tools"][0]["inputSchema"]
result["tools"][0]["input_schema"]  # error: the result is in the MCP form
items = nat.filter_recompose_json_entries(catalog["json"], ctx)
nat.ensure_root_json_for_surviving_tools(items, catalog)
nat.is_system_chunk(items[0])
nat.is_system_chunk(tools[0])  # error: a tool is no chunk item
nat.partition_catalog(tools, ctx)  # error: tools are no catalog data
nat.count_tokens_batch("one text")  # error: a str is no list of texts
refs = nat.ensure_skills_registry(["a.md"], "/tmp/x", {"if_add_node_id": True}, "bm25", "default", None)
fm = refs[0]["document"].get("frontmatter")
refs[0]["document"]["front_matter"]  # error: no such key of a skill document
nat.ensure_skills_registry(["a.md"], "/tmp/x", {"chunk_sise": 512}, "bm25", "default", None)  # error: setting key
nat.build_skills_index(["skills"], {"bm25_cohesion": {"window_mode": "words"}})  # error: window mode
'''


def test_stub_catches_call_mistakes(tmp_path):
    errors = run_mypy(tmp_path, PROGRAM)
    lines = PROGRAM.splitlines()
    expected = {i + 1 for i, line in enumerate(lines) if "# error" in line}
    assert set(errors) == expected, {n: (lines[n - 1].strip(), errors.get(n)) for n in set(errors) ^ expected}


@pytest.mark.skipif(not README.is_file(),
                    reason="the README is in the source tree (and copied beside the wheel's tests) only")
def test_readme_examples_pass_mypy_strict(tmp_path):
    blocks = re.findall(r"^```python\n(.*?)^```$", README.read_text(encoding="utf-8"), flags=re.M | re.S)
    assert len(blocks) == 2
    assert run_mypy(tmp_path, "\n".join(blocks)) == {}
