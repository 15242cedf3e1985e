"""The tools request: prune_catalog_bm25_and_retrieve beside serialising its own inputs and output.

Over the realistic catalog of bench/realistic_catalog.py (1,316 tools by default), built with
build_catalog_from_tools, its catalog dict passed as both the catalog data and the build catalog
(the same object, as callers do) and a NativeCatalogIndex made from it as the catalog index,
it times, warm, one call per query over --queries deterministic queries:

- prune_all: both policies prune_all (only the tools' required parts stay unless scored in);
- prune_optional: both policies prune_optional (every tool comes back);
- pass-through: both policies always_include (no scoring);
- prune_all with the plain index dict as the catalog index (the path of callers without the class);

each beside its anchor: orjson.dumps of each JSON argument (catalog data, build catalog,
query, both contexts, options) plus orjson.loads of the output's JSON text, in the same run.
Target: p50 at most 1.5x the anchor's p50. It also reports the share of a call that holds the
interpreter lock (bench_pipeline.held_share).

--large N (off by default) then runs one prune_optional call over N tools in a fresh process
and reports its time and its peak resident growth beside the compact JSON size of its distinct
inputs, the catalog dict and the index (target: growth at most 3x that size).

The module is `tavik_indexer._native`, or the file TAVIK_NATIVE_SO names (as in the tests).

Usage: python bench/bench_tools_request.py [--tools 1316] [--queries 200] [--seconds 2] [--large 100000]
"""
from __future__ import annotations

import argparse
import json
import os
import random
import statistics
import subprocess
import sys
import tempfile
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(REPO, "tests", "python"))
sys.path.insert(0, os.path.join(REPO, "bench"))

from realistic_catalog import FIELD_WORDS, NOUNS, OBJECTS, VERBS, make_realistic_tools  # noqa: E402

MODES = {
    "prune_all": {"system_policy": "prune_all", "mcp_policy": "prune_all"},
    "prune_optional": {"system_policy": "prune_optional", "mcp_policy": "prune_optional"},
    "pass-through": {"system_policy": "always_include", "mcp_policy": "always_include"},
}


def make_queries(n: int, seed: int = 26) -> list[str]:
    rng = random.Random(seed)
    out = []
    for _ in range(n):
        words = [rng.choice(VERBS).replace("_", " "), "the", rng.choice(NOUNS).replace("_", " ")]
        words += [rng.choice(FIELD_WORDS).replace("_", " ") for _ in range(rng.randint(1, 4))]
        words += ["for", rng.choice(OBJECTS)]
        out.append(" ".join(words))
    return out


def request_inputs(nat, n_tools: int, seed: int):
    built = nat.build_catalog_from_tools(make_realistic_tools(n_tools, seed))
    catalog = nat.catalog_index_to_catalog_dict(built)
    native = nat.NativeCatalogIndex.from_parts(built["tools"], built["files"])
    return built, catalog, native


def time_mode(nat, orjson, catalog, index, ctx, queries, options=None):
    times, anchors = [], []
    for q in queries[:5]:
        nat.prune_catalog_bm25_and_retrieve(catalog, catalog, index, q, ctx, ctx, options)
    kept = 0
    for q in queries:
        t0 = time.perf_counter()
        out = nat.prune_catalog_bm25_and_retrieve(catalog, catalog, index, q, ctx, ctx, options)
        times.append((time.perf_counter() - t0) * 1000)
        text = orjson.dumps(out)
        t0 = time.perf_counter()
        for arg in (catalog, catalog, q, ctx, ctx, options):
            orjson.dumps(arg)
        orjson.loads(text)
        anchors.append((time.perf_counter() - t0) * 1000)
        kept = len(out["tools"])
    return statistics.median(times), statistics.median(anchors), kept, len(text)


def large_worker(n_tools: int, seed: int) -> dict:
    """One prune_optional call over n_tools in this process: time and peak resident growth."""
    from native_loader import load_native
    nat = load_native()
    import orjson
    built, catalog, native = request_inputs(nat, n_tools, seed)
    ctx = MODES["prune_optional"]
    # The distinct inputs: the catalog (passed as both roles) and the index the class holds.
    inputs = len(orjson.dumps(catalog)) + len(orjson.dumps(built))
    del built
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")  # resets the resident high-water mark

    def status(key):
        with open("/proc/self/status") as f:
            for line in f:
                if line.startswith(key):
                    return int(line.split()[1]) * 1024
        return 0
    before = status("VmRSS:")
    t0 = time.perf_counter()
    out = nat.prune_catalog_bm25_and_retrieve(catalog, catalog, native, "create the issue title for labels",
                                              ctx, ctx)
    seconds = time.perf_counter() - t0
    peak = status("VmHWM:")
    return {"seconds": seconds, "growth": peak - before, "inputs": inputs, "tools": len(out["tools"])}


def main() -> None:
    ap = argparse.ArgumentParser()
    ap.add_argument("--tools", type=int, default=1316)
    ap.add_argument("--queries", type=int, default=200)
    ap.add_argument("--seconds", type=float, default=2.0)
    ap.add_argument("--seed", type=int, default=26)
    ap.add_argument("--large", type=int, default=0)
    ap.add_argument("--large-worker", type=int)
    args = ap.parse_args()
    if args.large_worker:
        print(json.dumps(large_worker(args.large_worker, args.seed)))
        return

    from native_loader import load_native
    import orjson
    from bench_pipeline import held_share
    nat = load_native()
    with tempfile.TemporaryDirectory(prefix="tavik_bench_tools_") as home:
        os.environ["HOME"] = home
        nat.configure_bm25_defaults(index_dir=os.path.join(home, "bm25"))
        built, catalog, native = request_inputs(nat, args.tools, args.seed)
        queries = make_queries(args.queries, args.seed)
        print(f"{args.tools} tools, {len(catalog['json'])} json items, {len(catalog['md'])} md items, "
              f"{len(orjson.dumps(catalog)) / 1e3:.0f} kB catalog; p50 of {len(queries)} queries", file=sys.stderr)
        rows = []
        for name, ctx in MODES.items():
            p50, anchor, kept, out_bytes = time_mode(nat, orjson, catalog, native, ctx, queries)
            share = held_share(lambda: nat.prune_catalog_bm25_and_retrieve(catalog, catalog, native, queries[0],
                                                                           ctx, ctx), args.seconds)
            rows.append([name, "NativeCatalogIndex", f"{p50:.2f}", f"{anchor:.2f}", f"{p50 / anchor:.2f}x",
                         f"{share:.0%}", kept, f"{out_bytes / 1e3:.0f}"])
        ctx = MODES["prune_all"]
        p50, anchor, kept, out_bytes = time_mode(nat, orjson, catalog, built, ctx, queries)
        rows.append(["prune_all", "dict", f"{p50:.2f}", f"{anchor:.2f}", f"{p50 / anchor:.2f}x", "", kept,
                     f"{out_bytes / 1e3:.0f}"])
    print("| request | catalog index | p50 ms | anchor p50 ms | ratio | lock held | tools out | output kB |")
    print("|---|---|---|---|---|---|---|---|")
    for r in rows:
        print("| " + " | ".join(str(c) for c in r) + " |")

    if args.large:
        with tempfile.TemporaryDirectory(prefix="tavik_bench_tools_large_") as home:
            env = dict(os.environ, HOME=home)
            proc = subprocess.run([sys.executable, os.path.abspath(__file__), "--large-worker", str(args.large),
                                   "--seed", str(args.seed)], capture_output=True, text=True, env=env)
            if proc.returncode != 0:
                sys.exit(f"large worker failed:\n{proc.stderr}")
            r = json.loads(proc.stdout)
            print()
            print("| tools | call s | peak growth MB | inputs compact JSON MB | growth / inputs |")
            print("|---|---|---|---|---|")
            print(f"| {args.large} | {r['seconds']:.2f} | {r['growth'] / 1e6:.0f} | {r['inputs'] / 1e6:.0f} "
                  f"| {r['growth'] / r['inputs']:.2f}x |")


if __name__ == "__main__":
    main()
