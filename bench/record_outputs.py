"""Records the outputs of a few hundred tools and coordinated requests, or compares them with a
recording: a speed change must leave every result as it was.

Over the realistic catalog of bench/realistic_catalog.py (and 24 skill files for the coordinated
request) it runs prune_catalog_bm25_and_retrieve (every policy pair, scoring and output contexts
apart, option rows, the catalog index as a NativeCatalogIndex and as a dict, the catalog data
and the build catalog as one object and as two equal ones), recompose_and_retrieve_tools (over
the scored catalog cut as the pipeline cuts it, with and without stage names and pinned ids)
and coordinate_bm25_prune (gate and budget on and off, pruning and pass-through); then
search_skills_and_select and coordinate_bm25_prune over 20, 200 and 1,000 skill files (--part
chooses either half). Each output is
written as one line of canonical JSON: keys in the order the call gives them, the orders the
calls leave open (the tools of a retrieval, skill matches of equal score) sorted; an error is
recorded as its type and text.

All folders lie under one fixed folder (--workdir, wiped first), with HOME pointed inside it
and disk writes synchronous. The folder is the same on every run because skill results count
the tokens of their file paths; runs on one machine take turns through a lock file beside it.

Usage:
  python bench/record_outputs.py record OUT.jsonl [--workdir /tmp/tavik_record_outputs] [--part all|tools|skills]
  python bench/record_outputs.py compare BASELINE.jsonl [--workdir ...]   (exit 1 on any difference)
"""
from __future__ import annotations

import argparse
import copy
import fcntl
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(REPO, "tests", "python"))
sys.path.insert(0, os.path.join(REPO, "bench"))

POLICIES = ["always_include", "prune_optional", "prune_all", "prune_optional_descriptions", "prune_all_descriptions"]


def ctx(system: str, mcp: str) -> dict:
    return {"system_policy": system, "mcp_policy": mcp}


def canonical(value) -> object:
    """A deep copy with the orders left open sorted: lists of tools by name (then by content),
    skill matches by entry folder and document id."""
    value = copy.deepcopy(value)

    def fix(node):
        if isinstance(node, dict):
            for k, v in node.items():
                fix(v)
            tools = node.get("tools")
            if isinstance(tools, list) and all(isinstance(t, dict) and "name" in t for t in tools):
                tools.sort(key=lambda t: (str(t["name"]), json.dumps(t, sort_keys=True)))
            matches = node.get("matches")
            if isinstance(matches, list) and all(isinstance(m, dict) for m in matches):
                matches.sort(key=lambda m: (str(m.get("entry_dir")), str(m.get("doc_id")), json.dumps(m, sort_keys=True)))
        elif isinstance(node, list):
            for v in node:
                fix(v)
            if node and all(isinstance(t, dict) and "name" in t and ("input_schema" in t or "inputSchema" in t)
                            for t in node):
                node.sort(key=lambda t: (str(t["name"]), json.dumps(t, sort_keys=True)))
    fix(value)
    return value


def recorder(workdir: str, out):
    """record(label, call): writes the call's output (or its error) as one line; and the count
    of lines written, in a one-element list."""
    n = [0]

    def record(label, call):
        try:
            result = {"out": canonical(call())}
        except Exception as e:  # noqa: BLE001 - the error is part of the result
            result = {"error": f"{type(e).__name__}: {e}"}
        line = json.dumps({"id": label, **result}, ensure_ascii=False, separators=(",", ":"))
        out.write(line.replace(workdir, "$WORKDIR") + "\n")
        n[0] += 1
    return record, n


def run_requests(workdir: str, out):
    from native_loader import load_native
    nat = load_native()
    from bench_pipeline import make_skill
    from bench_tools_request import make_queries
    from realistic_catalog import make_realistic_tools

    nat.configure_bm25_defaults(index_dir=os.path.join(workdir, "bm25"))
    built = nat.build_catalog_from_tools(make_realistic_tools())
    catalog = nat.catalog_index_to_catalog_dict(built)
    catalog_copy = copy.deepcopy(catalog)
    native = nat.NativeCatalogIndex.from_parts(built["tools"], built["files"])
    rng = random.Random(26)
    skills_dir = os.path.join(workdir, "skills")
    os.mkdir(skills_dir)
    for i in range(24):
        with open(os.path.join(skills_dir, f"skill-{i:02}.md"), "w") as f:
            f.write(make_skill(rng, i, sections=8))
    registered = nat.ensure_skills_registry(sorted(os.path.join(skills_dir, n) for n in os.listdir(skills_dir)),
                                            os.path.join(workdir, "catalog"), None, "bm25", "record", None)
    entries = [dict(r, cache_key=r["content_sha256"], frontmatter=r["document"].get("frontmatter"))
               for r in registered]
    queries = make_queries(40, seed=5)
    # Queries that name the generated skills' words and the tools' fields alike.
    queries += ["the request result page for each item of the folder", "schedule the team message thread reply",
                "export invoices in csv format sorted by created date desc", "priority high urgent status open"]
    record, n = recorder(workdir, out)

    prune = nat.prune_catalog_bm25_and_retrieve
    # Every policy pair, one context for both roles.
    for i, q in enumerate(queries[:12]):
        for s in POLICIES:
            for m in POLICIES:
                if (s == m) or (i % 3 == 0):
                    c = ctx(s, m)
                    record(f"prune/{i}/{s}/{m}", lambda: prune(catalog, catalog, native, q, c, c))
    # Scoring and output contexts apart.
    for i, q in enumerate(queries[12:20]):
        for sc, oc in [(ctx("prune_optional", "prune_optional"), ctx("prune_all", "prune_all")),
                       (ctx("prune_all", "prune_all"), ctx("always_include", "always_include")),
                       (ctx("always_include", "prune_optional"), ctx("prune_optional", "always_include"))]:
            record(f"prune-ctx/{i}/{sc}/{oc}", lambda: prune(catalog, catalog, native, q, sc, oc))
    # Option rows.
    option_rows = [{}, {"prune_enums": False}, {"score_tool": 0.1, "score_tool_enum": 0.05},
                   {"score_tool": 2.5}, {"pipeline": []}, {"pipeline": ["rerank"]}, {"pipeline": ["5"]},
                   {"pipeline": ["bm25", "llm"]}]
    for i, q in enumerate(queries[20:28]):
        for k, o in enumerate(option_rows):
            for pol in ("prune_optional", "prune_all"):
                c = ctx(pol, pol)
                record(f"prune-opt/{i}/{k}/{pol}", lambda: prune(catalog, catalog, native, q, c, c, o))
    # The index as a dict; the catalog as two equal objects.
    for i, q in enumerate(queries[28:34]):
        for pol in ("prune_optional", "prune_all", "always_include"):
            c = ctx(pol, pol)
            record(f"prune-dict/{i}/{pol}", lambda: prune(catalog, catalog, built, q, c, c))
            record(f"prune-copy/{i}/{pol}", lambda: prune(catalog, catalog_copy, native, q, c, c))
    # Recomposition over the scored catalog cut as the pipeline cuts it.
    recompose = nat.recompose_and_retrieve_tools
    for i, q in enumerate(queries[34:44]):
        scored = nat.bm25_score_catalog(catalog, q)
        kept = dict(scored, json=[it for it in scored["json"]
                                  if nat.is_decomposed_tool_root_chunk(it) or float(it["score"]) >= 0.5])
        pinned = {"json": [it for it in catalog["json"][i::37] if nat.is_decomposed_tool_root_chunk(it)],
                  "system_required_enum_values": ["asc", "desc"], "required_enum_values_by_tool": {}}
        for pol in ("prune_optional", "prune_all", "always_include"):
            c = ctx(pol, pol)
            record(f"recompose/{i}/{pol}/bm25",
                   lambda: recompose(kept, catalog, native, None, scored, None, ["bm25"], c, c))
            record(f"recompose/{i}/{pol}/none", lambda: recompose(kept, catalog, native, None, scored, None, [], c, c))
        c = ctx("prune_optional", "prune_optional")
        record(f"recompose/{i}/pinned", lambda: recompose(kept, catalog, built, None, None, pinned, ["bm25"], c, c))
        record(f"recompose/{i}/pinned-scored",
               lambda: recompose(kept, catalog, native, None, scored, pinned, ["rerank"], c, c))
        record(f"recompose/{i}/all", lambda: recompose(catalog, catalog, native, None, None, None, [], c, c))
    # The coordinated request.
    option_sets = [{"skills": {}, "tools": {}}, {"skills": {"max_tokens": 600}, "tools": {}},
                   {"skills": {"frontmatter_upper_limit": 0.9}, "tools": {}},
                   {"skills": {"frontmatter_upper_limit": 0.9, "max_tokens": 600}, "tools": {"prune_enums": False}}]
    for i, q in enumerate(queries[:20]):
        for k, o in enumerate(option_sets):
            for pol in ("prune_optional", "always_include"):
                c = ctx(pol, pol)
                record(f"coordinate/{i}/{k}/{pol}",
                       lambda: nat.coordinate_bm25_prune(entries, catalog, catalog, native, q, c, c, o))
    return n[0]


SKILL_SETS = [(20, 12), (200, 6), (1000, 3)]  # skill files and queries per set


def run_skill_requests(workdir: str, out):
    """search_skills_and_select and coordinate_bm25_prune over 20, 200 and 1,000 skill files of
    about 20 sections each: gate and budget on and off, every request made twice (the second over
    what the first left in the caches)."""
    from native_loader import load_native
    nat = load_native()
    from bench_catalog import WORDS, make_tools
    from bench_pipeline import QUERIES, make_skill

    nat.configure_bm25_defaults(index_dir=os.path.join(workdir, "bm25"))
    built = nat.build_catalog_from_tools(make_tools(50, 7))
    catalog = nat.catalog_index_to_catalog_dict(built)
    native = nat.NativeCatalogIndex.from_parts(built["tools"], built["files"])
    c = ctx("prune_optional", "prune_optional")
    options = [{}, {"max_tokens": 2000}, {"max_tokens": 300, "threshold": 0.3},
               {"frontmatter_upper_limit": 0.9}, {"frontmatter_upper_limit": 0.9, "max_tokens": 2000},
               {"frontmatter_upper_limit": 0.5, "max_tokens": 800, "threshold": 0.7}]
    rng = random.Random(34)
    record, n = recorder(workdir, out)

    for n_skills, n_queries in SKILL_SETS:
        skills_dir = os.path.join(workdir, f"skills{n_skills}")
        os.mkdir(skills_dir)
        for i in range(n_skills):
            with open(os.path.join(skills_dir, f"skill-{i:04}.md"), "w") as f:
                f.write(make_skill(rng, i))
        registered = nat.ensure_skills_registry(sorted(os.path.join(skills_dir, x) for x in os.listdir(skills_dir)),
                                                os.path.join(workdir, f"catalog{n_skills}"), None, "bm25", "record",
                                                None)
        entries = [dict(r, cache_key=r["content_sha256"], frontmatter=r["document"].get("frontmatter"))
                   for r in registered]
        queries = QUERIES + [" ".join(rng.choice(WORDS) for _ in range(rng.randint(3, 9))) for _ in range(8)]
        for i, q in enumerate(queries[:n_queries]):
            for k, o in enumerate(options):
                for rep in ("first", "again"):
                    record(f"skills/{n_skills}/{i}/{k}/select/{rep}", lambda: nat.search_skills_and_select(entries, q, o))
                    record(f"skills/{n_skills}/{i}/{k}/coordinate/{rep}",
                           lambda: nat.coordinate_bm25_prune(entries, catalog, catalog, native, q, c, c,
                                                             {"skills": o, "tools": {}}))
    return n[0]


def main() -> None:
    ap = argparse.ArgumentParser()
    ap.add_argument("mode", choices=["record", "compare", "worker"])
    ap.add_argument("file")
    ap.add_argument("--workdir", default=os.path.join(tempfile.gettempdir(), "tavik_record_outputs"))
    ap.add_argument("--part", choices=["all", "tools", "skills"], default="all",
                    help="the tools and coordinated requests, the skills requests at scale, or both")
    args = ap.parse_args()
    if args.mode == "worker":
        with open(args.file, "w") as out:
            n = 0
            if args.part in ("all", "tools"):
                n += run_requests(args.workdir, out)
            if args.part in ("all", "skills"):
                n += run_skill_requests(os.path.join(args.workdir, "scale"), out)
            print(n, file=sys.stderr)
        return
    with open(args.workdir.rstrip("/") + ".lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)  # another run over the same folder finishes first
        run(args)


def run(args) -> None:
    shutil.rmtree(args.workdir, ignore_errors=True)
    for sub in ("home", "scale"):
        os.makedirs(os.path.join(args.workdir, sub))
    target = args.file if args.mode == "record" else os.path.join(args.workdir, "outputs.jsonl")
    env = dict(os.environ, HOME=os.path.join(args.workdir, "home"), TAVIK_CACHE_ASYNC_DISK="0")
    proc = subprocess.run([sys.executable, os.path.abspath(__file__), "worker", target, "--workdir", args.workdir,
                           "--part", args.part],
                          env=env, capture_output=True, text=True)
    if proc.returncode != 0:
        sys.exit(f"worker failed:\n{proc.stderr}")
    if args.mode == "record":
        shutil.rmtree(args.workdir, ignore_errors=True)
        print(f"recorded {proc.stderr.strip()} outputs into {args.file}")
        return
    with open(args.file) as f:
        want = f.read().splitlines()
    with open(target) as f:
        got = f.read().splitlines()
    shutil.rmtree(args.workdir, ignore_errors=True)
    differ = [w for w, g in zip(want, got) if w != g]
    if len(want) != len(got) or differ:
        for w in differ[:5]:
            print("differs:", json.loads(w)["id"])
        sys.exit(f"{len(differ)} of {len(want)} outputs differ ({len(got)} recorded now)")
    print(f"all {len(want)} outputs identical")


if __name__ == "__main__":
    main()
