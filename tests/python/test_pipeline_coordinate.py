"""The coordinated prune request end to end: tool definitions and skill files registered as the
platform registers them, one query, both halves. Each scenario runs in a fresh interpreter with
HOME, the BM25 index folder and the skills catalog under a temporary folder and synchronous
disk writes, so the caches start empty and nothing leaks between runs."""
import inspect
import json
import textwrap
import time

import pytest

from lock_probe import longest_stall
from native_loader import run_fresh
import tavik_indexer._native as nat

TOOLS = [
    {"name": "get_weather", "description": "Get the current weather and forecast for a city.",
     "input_schema": {"type": "object", "required": ["city"], "properties": {
         "city": {"type": "string", "description": "City name"},
         "units": {"type": "string", "enum": ["celsius", "fahrenheit"], "description": "Temperature units"},
         "days": {"type": "integer", "description": "Number of forecast days"}}}},
    {"name": "send_email", "description": "Send an email message.",
     "input_schema": {"type": "object", "required": ["to", "body"], "properties": {
         "to": {"type": "string", "description": "Recipient address"},
         "body": {"type": "string", "description": "Message text"},
         "priority": {"type": "string", "enum": ["low", "normal", "high"], "description": "Delivery priority"},
         "attachments": {"type": "array", "items": {"type": "string"}, "description": "Files to attach"}}}},
    {"name": "mcp__github__create_issue", "description": "Create an issue in a GitHub repository.",
     "input_schema": {"type": "object", "required": ["repo", "title"], "properties": {
         "repo": {"type": "string", "description": "Repository name"},
         "title": {"type": "string", "description": "Issue title"},
         "labels": {"type": "array", "items": {"type": "string"}, "description": "Labels such as bug"},
         "milestone": {"type": "integer", "description": "Milestone number"}}}},
    {"name": "mcp__stripe__create_refund", "description": "Refund a payment.",
     "input_schema": {"type": "object", "required": ["payment_id"], "properties": {
         "payment_id": {"type": "string", "description": "Payment to refund"},
         "reason": {"type": "string", "enum": ["duplicate", "fraudulent", "requested_by_customer"],
                    "description": "Refund reason"},
         "amount": {"type": "integer", "description": "Amount in cents; the whole payment by default"}}}},
]

SKILLS = {
    "weather-briefing.md": """\
        ---
        name: weather-briefing
        description: Write a short weather briefing with temperatures and a forecast for travellers.
        ---

        # Weather briefing

        ## Temperatures

        Give temperatures in the units the traveller uses, celsius in Europe, and round them to
        whole degrees. Mention the daily high and the overnight low.

        ## Rain and wind

        Say when rain is likely and how strong the wind gets; umbrellas and jackets are the advice
        people act on.
        """,
    "issue-triage.md": """\
        ---
        name: issue-triage
        description: Triage GitHub issues, choose labels and write a clear issue title.
        ---

        # Issue triage

        ## Titles

        An issue title names the broken behaviour and where it happens, in under ten words.

        ## Labels

        Every issue gets exactly one type label such as bug or enhancement, and a priority label
        when the reporter is blocked.
        """,
    "refunds.md": """\
        ---
        name: refunds
        description: Decide and process payment refunds, duplicate charges and partial refunds.
        ---

        # Refunds

        ## Duplicate charges

        Refund the later payment of two identical charges in full and give duplicate as the reason.

        ## Partial refunds

        A partial refund names the amount in cents; confirm the amount with the customer first.
        """,
    "email-style.md": """\
        ---
        name: email-style
        description: House style for outgoing email, greetings, sign-off and attachments.
        ---

        # Email style

        ## Greetings

        Open with the recipient's first name and close with the sender's full name.

        ## Attachments

        Name every attachment in the message body so the recipient knows what to open.
        """,
}

PRUNE = {"system_policy": "prune_optional", "mcp_policy": "prune_optional"}
PASS = {"system_policy": "always_include", "mcp_policy": "always_include"}

# Builds the request as the platform does, then runs the scenario (a code block that ends by
# printing one JSON document). Shared names: nat, catalog, index, entries, tools, run(...),
# apart(...), unordered(...).
PRELUDE = """
import copy, json, os
import tavik_indexer._native as nat
root = os.environ["E2E_ROOT"]
nat.configure_bm25_defaults(index_dir=os.path.join(root, "bm25"))
tools = json.loads(os.environ["E2E_TOOLS"])
index = nat.build_catalog_from_tools(tools)
catalog = nat.catalog_index_to_catalog_dict(index)
registered = nat.ensure_skills_registry(sorted(os.path.join(root, "skills", f) for f in os.listdir(os.path.join(root, "skills"))),
                                        os.path.join(root, "catalog"), None, "bm25", "e2e", None)
# The platform passes each registered skill on with its content hash as the cache key and its
# document's frontmatter.
entries = [dict(r, cache_key=r["content_sha256"], frontmatter=r["document"].get("frontmatter")) for r in registered]

def run(query, options=None, ctx=None, **given):
    ctx = ctx or PRUNE
    return nat.coordinate_bm25_prune(given.get("skill_entries", entries), catalog, catalog, index, query, ctx, ctx,
                                     options)

def apart(query, options=None, ctx=None):
    ctx = ctx or PRUNE
    options = options or {}
    return {"skills": nat.search_skills_and_select(entries, query, options.get("skills")),
            "tools": nat.prune_catalog_bm25_and_retrieve(catalog, catalog, index, query, ctx, ctx, options.get("tools"))}

def unordered(result):
    # Retrieval leaves the order of the tools open, and skill matches of equal score may come
    # in either order.
    result = copy.deepcopy(result)
    result["tools"]["tools"].sort(key=lambda t: t["name"])
    result["skills"]["matches"].sort(key=lambda m: (m["entry_dir"], m["doc_id"]))
    return result
"""


@pytest.fixture(scope="module")
def e2e(tmp_path_factory):
    root = tmp_path_factory.mktemp("e2e")
    (root / "skills").mkdir()
    for name, text in SKILLS.items():
        (root / "skills" / name).write_text(textwrap.dedent(text))
    env = {"HOME": str(root / "home"), "E2E_ROOT": str(root), "E2E_TOOLS": json.dumps(TOOLS),
           "TAVIK_CACHE_ASYNC_DISK": "0"}

    def scenario(code):
        full = f"PRUNE = {PRUNE!r}\n" + PRELUDE + textwrap.dedent(code)
        return json.loads(run_fresh(full, env=env).stdout)
    return scenario


def properties(tools_result):
    out = {}
    for tool in tools_result["tools"]:
        schema = tool.get("input_schema", tool.get("inputSchema"))
        out[tool["name"]] = sorted(schema.get("properties", {}))
    return out


def test_signature():
    assert str(inspect.signature(nat.coordinate_bm25_prune)) == \
        "(skills_entries, catalog_data, build_catalog, catalog_index, query, scoring_ctx, output_ctx, options=None)"


def test_one_request_equals_the_two_pipelines(e2e):
    out = e2e("""
        query = "temperatures in celsius"
        before = json.dumps([entries, catalog], sort_keys=True)
        both = run(query)
        unchanged = json.dumps([entries, catalog], sort_keys=True) == before
        print(json.dumps({"both": both, "same": unordered(both) == unordered(apart(query)), "unchanged": unchanged,
                          "lengths": [len(catalog["json"]), len(catalog["md"])]}))
    """)
    both = out["both"]
    assert out["same"] and out["unchanged"]
    assert list(both) == ["skills", "tools"]
    assert list(both["skills"]) == ["budget_trace", "frontmatter_trace", "matches", "threshold", "trace_rows"]
    tools = both["tools"]
    assert list(tools) == ["decomposed", "decomposed_breakdown", "optional_chunk_count_in",
                           "optional_chunk_count_out", "tools"]
    assert list(tools["decomposed_breakdown"]) == ["bm25", "build_index"]
    assert tools["decomposed_breakdown"]["build_index"] == dict(zip(["json", "md"], out["lengths"]))
    assert tools["decomposed"]["build_index"] == sum(out["lengths"])
    assert all(isinstance(v, int) and v >= 0 for v in [*tools["decomposed"].values(),
                                                       tools["optional_chunk_count_in"],
                                                       tools["optional_chunk_count_out"]])
    # The query names the temperature units: that optional property stays, and the unrelated
    # number of forecast days goes.
    props = properties(tools)
    assert "units" in props["get_weather"] and "days" not in props["get_weather"]
    assert [m["name"] for m in both["skills"]["matches"]][0] == "weather-briefing"


def test_pass_through_context_skips_scoring(e2e):
    out = e2e("""
        print(json.dumps([run(q, ctx=%r)["tools"] for q in ("", "weather forecast")]))
    """ % PASS)
    for tools in out:
        assert tools["decomposed"]["bm25"] == tools["decomposed"]["build_index"]
        assert tools["decomposed_breakdown"]["bm25"] == tools["decomposed_breakdown"]["build_index"]
    assert out[0]["tools"] == out[1]["tools"]


def test_gate_and_budget(e2e):
    out = e2e("""
        query = "refund the duplicate payment and label the GitHub issue as a bug"
        plain = run(query)
        gated = run(query, {"skills": {"frontmatter_upper_limit": 0.3}})
        budget = run(query, {"skills": {"max_tokens": 120}})
        print(json.dumps({"plain": plain["skills"], "gated": gated["skills"], "budget": budget["skills"]}))
    """)
    names = lambda s: sorted(m["name"] for m in s["matches"])
    assert {"issue-triage", "refunds"} <= set(names(out["plain"]))
    excluded = [r["doc_id"] for r in out["gated"]["frontmatter_trace"]["rows"] if r["passed"] is False]
    assert excluded and all(name not in names(out["gated"]) for name in excluded)
    assert 0 < len(out["budget"]["matches"]) < len(out["plain"]["matches"])
    assert all(row["tokens"] <= 120 for row in out["budget"]["budget_trace"] if row.get("passed"))


def test_option_rows(e2e):
    out = e2e("""
        query = "weather forecast temperatures in celsius"
        rows = [None, {}, {"skills": {}, "tools": {}}, {"skills": None, "tools": 3}]
        results = [unordered(run(query, o)) for o in rows]
        chars = run(query, {"tools": {"pipeline": "bm25"}})
        alone = nat.prune_catalog_bm25_and_retrieve(catalog, catalog, index, query, PRUNE, PRUNE,
                                                    {"pipeline": ["b", "m", "2", "5"]})
        threshold = run(query, {"skills": {"threshold": 0.7}})
        import numpy
        enums = [run(query, {"tools": {"prune_enums": v}})["tools"]["decomposed_breakdown"]
                 for v in (False, numpy.False_, True, numpy.True_)]
        print(json.dumps({"same": all(r == results[0] for r in results),
                          "enums": [enums[0] == enums[1], enums[2] == enums[3] == results[0]["tools"]["decomposed_breakdown"],
                                    enums[0] != enums[2]],
                          "chars": unordered(chars)["tools"] == unordered({"tools": alone, "skills": {"matches": []}})["tools"],
                          "threshold": [threshold["skills"]["threshold"], unordered(threshold)["tools"] == results[0]["tools"]],
                          "entries_not_a_list": [run(query, skill_entries=v)["skills"]["matches"] for v in ({}, "x", None)]}))
    """)
    assert out["same"] and out["chars"]
    assert out["enums"] == [True, True, True]  # a NumPy boolean counts as the boolean it holds
    assert out["threshold"] == [0.7, True]
    assert out["entries_not_a_list"] == [[], [], []]


def test_skills_options_changed_while_converting(e2e):
    """The skills half may start before the catalog is converted; options that Python code run
    by that conversion changes still count, as read in their turn."""
    out = e2e("""
        import collections.abc
        query = "refund the duplicate payment and label the GitHub issue as a bug"
        options = {"skills": {}}

        class Changing(collections.abc.Mapping):
            def __init__(self, d): self.d = d
            def __getitem__(self, k): return self.d[k]
            def __len__(self): return len(self.d)
            def __iter__(self):
                options["skills"]["max_tokens"] = 120
                return iter(self.d)

        changed = nat.coordinate_bm25_prune(entries, Changing(catalog), catalog, index, query, PRUNE, PRUNE, options)
        print(json.dumps([unordered(changed)["skills"], unordered(run(query, {"skills": {"max_tokens": 120}}))["skills"],
                          unordered(run(query))["skills"]]))
    """)
    assert out[0] == out[1] != out[2]


def test_argument_errors():
    catalog = {"json": [], "md": []}
    with pytest.raises(TypeError, match="query"):
        nat.coordinate_bm25_prune([], catalog, catalog, catalog, 5, PRUNE, PRUNE)
    with pytest.raises(TypeError, match="options"):
        nat.coordinate_bm25_prune([], catalog, catalog, catalog, "q", PRUNE, PRUNE, [1])
    with pytest.raises(TypeError):
        nat.coordinate_bm25_prune([], catalog, catalog, catalog, "q", PRUNE)
    # The first argument that cannot become JSON decides.
    with pytest.raises(OverflowError):
        nat.coordinate_bm25_prune([2 ** 200], {"json": [object()]}, catalog, catalog, "q", PRUNE, PRUNE)
    with pytest.raises(TypeError):
        nat.coordinate_bm25_prune([], catalog, catalog, catalog, "q", "prune_all", PRUNE)


@pytest.mark.parametrize("heavy", ["tools", "skills"])
def test_releases_the_interpreter_lock(tmp_path, heavy):
    """Another Python thread runs while the request works: the longest pause it sees is well
    below the time of the call (the lock is held only to convert the arguments and the result).
    Each half in turn does most of the work, so a half that held the lock would show."""
    tools = [{"name": f"tool_{i}", "description": f"Tool number {i} of the catalog",
              "input_schema": {"type": "object", "required": ["a"], "properties": {
                  "a": {"type": "string", "description": f"first value {i}"},
                  "b": {"type": "string", "description": f"second value {i} with more words"}}}}
             for i in range(1500 if heavy == "tools" else 5)]
    index = nat.build_catalog_from_tools(tools)
    catalog = nat.catalog_index_to_catalog_dict(index)
    catalog["md"].append({"file_path": "catalog/schemas/decomposed/unique.md", "content": str(time.time_ns())})
    entries = []
    if heavy == "skills":
        skill = tmp_path / "ledger" / "SKILL.md"
        skill.parent.mkdir()
        skill.write_text("---\nname: ledger\ndescription: keeps the second value of every record\n---\n" + "".join(
            f"## Section {i}\nStep {i} keeps the second value of record {i % 7} in the ledger, checked twice.\n"
            for i in range(1500)))
        registered = nat.ensure_skills_registry([str(skill)], str(tmp_path / "catalog"), None, "bm25", "lock", None)
        entries = [dict(r, cache_key=r["content_sha256"], frontmatter=r["document"].get("frontmatter"))
                   for r in registered]
    options = {"skills": {"threshold": 0.0}}
    stall, took = longest_stall(
        lambda: nat.coordinate_bm25_prune(entries, catalog, catalog, index, "second value 7", PRUNE, PRUNE, options))
    assert stall < took / 2, (stall, took)
