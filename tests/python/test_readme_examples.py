"""The README's examples, run as they stand: every ```python block of README.md, in order, in
one namespace, from the repository's root (they read examples/). HOME is a temporary folder
(conftest), so the caches they fill stay out of the real one."""
import pathlib
import re

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
README = ROOT / "README.md"

# `make test-wheel` copies the README and examples/ beside the tests, so the wheel runs them too.
pytestmark = pytest.mark.skipif(not (README.is_file() and (ROOT / "examples").is_dir()),
                                reason="the README and its example files are in the source tree (and copied beside "
                                       "the wheel's tests) only")


def python_blocks(text: str) -> list[str]:
    return re.findall(r"^```python\n(.*?)^```$", text, flags=re.M | re.S)


def test_readme_examples_run(monkeypatch, capsys):
    text = README.read_text(encoding="utf-8")
    blocks = python_blocks(text)
    assert len(blocks) == 2
    monkeypatch.chdir(ROOT)
    namespace: dict = {"__name__": "readme"}
    for i, block in enumerate(blocks):
        exec(compile(block, f"README.md python block {i + 1}", "exec"), namespace)
    out = capsys.readouterr().out

    # The tools request drops the MCP tools the query does not name and keeps the one it does.
    kept, tools = namespace["kept"], namespace["tools"]
    assert "mcp__stripe__create_refund" in kept and len(kept) < len(tools)
    assert f"{len(kept)} of {len(tools)} tools kept" in out
    assert f"It keeps {len(kept)} of the {len(tools)} tools" in text  # the prose after the example
    # The counts it prints are labelled as they are, and the text after it shows that very line.
    counts = namespace["result"]["decomposed"]
    printed = next(line for line in out.splitlines() if line.startswith("catalog items"))
    assert printed == f"catalog items kept (bm25) and in all (build_index): {counts}"
    flat = " ".join(text.split())
    assert f"`{printed}`" in flat
    breakdown = namespace["result"]["decomposed_breakdown"]
    assert {stage: c["json"] + c["md"] for stage, c in breakdown.items()} == counts
    assert counts["bm25"] < counts["build_index"] == len(namespace["catalog"]["json"]) + len(namespace["catalog"]["md"])
    b = breakdown["build_index"]
    k = breakdown["bm25"]
    assert (f"of the {counts['build_index']} in the build ({b['json']} schema chunks and {b['md']} enum values), "
            f"{counts['bm25']} are kept ({k['json']} chunks and {k['md']} enum values)") in flat
    # The conversion for a model API renames the schema's key and nothing else.
    result, for_model = namespace["result"], namespace["for_model"]
    assert [sorted(t) for t in for_model] == [
        sorted("input_schema" if k == "inputSchema" else k for k in t) for t in result["tools"]]
    assert [t["input_schema"] for t in for_model] == [t["inputSchema"] for t in result["tools"]]
    assert all({k: v for k, v in t.items() if k != "input_schema"} ==
               {k: v for k, v in r.items() if k != "inputSchema"} for t, r in zip(for_model, result["tools"]))
    # The skills request finds the one skill the query is about, within the budget.
    assert [m["name"] for m in namespace["selected"]["matches"]] == ["pdf-forms"]
    assert sum(m["token_count"] for m in namespace["selected"]["matches"]) <= 600
    # Both at once give what the two calls give.
    both = namespace["both"]
    assert both["skills"]["matches"] == namespace["selected"]["matches"]
    assert sorted(t["name"] for t in both["tools"]["tools"]) == sorted(
        t["name"] for t in namespace["nat"].prune_catalog_bm25_and_retrieve(
            namespace["catalog"], namespace["catalog"], namespace["index"], namespace["query"],
            namespace["policy"], namespace["policy"], {"score_tool": 0.5})["tools"])

