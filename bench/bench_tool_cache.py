"""The tool-catalog cache: ensure_tool_catalog for N tools (500 by default) cold, disk-warm in a
new process, and hot, beside build_catalog_from_tools of the same tools (no cache at all).

- cold: tools never seen (names of their own), a fresh tools root: every one-tool index is
  built under its folder's build lock and written (asynchronously, as by default);
- disk-warm: the first call of a new interpreter over a tools root that a previous process
  filled (its writes finished): every one-tool index is loaded from its entry folder;
- hot: the same call again in the same process: every one-tool index from TOOLS_HOT;
- build_catalog_from_tools: the catalog built from scratch in memory, token counts included.

Each ensure_tool_catalog time covers the whole call: conversion of the tools, the cache, the
merge (tools.json, metadata token counts, catalog dict) and the result's conversion back.
Times are medians; the ratio hot / build_catalog_from_tools is reported. The hot cache is
sized for the tools (TAVIK_CACHE_LRU_TOOL_CATALOGS, default 128, which N above it would thrash:
then every "hot" call loads from disk instead).

The module is `tavik_indexer._native`, or the file TAVIK_NATIVE_SO names (as in the tests).
Usage: python bench/bench_tool_cache.py [--tools 500] [--repeat 5] [--seed 7]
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
from bench_timing import median_seconds  # noqa: E402

from native_loader import load_native  # noqa: E402
from bench_bm25 import NOUNS, PROPS, SERVERS, VERBS, sentence  # noqa: E402


def make_tools(n: int, seed: int, tag: str) -> list:
    rng = random.Random(seed)
    tools = []
    for i in range(n):
        props = rng.sample(PROPS, rng.randint(2, 12))
        properties = {}
        for p in props:
            prop = {"type": rng.choice(["string", "integer", "boolean"]), "description": sentence(rng, 4, 25)}
            if rng.random() < 0.15:
                prop["enum"] = rng.sample(["open", "closed", "all", "asc", "desc", "draft", "low", "high"],
                                          rng.randint(2, 4))
            properties[p] = prop
        tools.append({"name": f"{rng.choice(SERVERS)}_{rng.choice(VERBS)}_{rng.choice(NOUNS)}_{tag}{i}",
                      "description": sentence(rng, 12, 45),
                      "input_schema": {"type": "object", "properties": properties,
                                       "required": props[: rng.randint(0, 2)]}})
    return tools


_FIRST_CALL = """
import json, sys, time
sys.path.insert(0, {tests!r})
from native_loader import load_native
native = load_native()
with open({path!r}) as f:
    tools = json.load(f)
t0 = time.perf_counter()
r = native.ensure_tool_catalog(tools, "", {root!r}, None)
print(json.dumps([time.perf_counter() - t0, r["cache_status"]]))
"""


def main() -> None:
    ap = argparse.ArgumentParser()
    ap.add_argument("--tools", type=int, default=500)
    ap.add_argument("--repeat", type=int, default=5)
    ap.add_argument("--seed", type=int, default=7)
    args = ap.parse_args()
    os.environ["TAVIK_CACHE_LRU_TOOL_CATALOGS"] = str(2 * args.tools + 16)  # before the first use, here and in children
    native = load_native()
    ms = lambda s: f"{s * 1e3:9.2f} ms"  # noqa: E731

    with tempfile.TemporaryDirectory() as tmp:
        runs = iter(range(10**6))

        def cold():
            i = next(runs)
            r = native.ensure_tool_catalog(make_tools(args.tools, args.seed, f"c{i}_"), "", f"{tmp}/cold{i}", None)
            assert r["cache_status"] == "miss", r["cache_status"]
        # The tools are made outside the timed call: time them alone and take that off.
        make = median_seconds(lambda: make_tools(args.tools, args.seed, "m"), args.repeat)
        t_cold = median_seconds(cold, args.repeat) - make

        tools = make_tools(args.tools, args.seed, "w")
        root = f"{tmp}/warm"
        native.ensure_tool_catalog(tools, "", root, None)  # fills the root ...
        native.configure_memory_cache({"async_disk_writes": False})
        native.ensure_tool_catalog(make_tools(1, args.seed, "flush"), "", root, None)  # ... behind this
        native.configure_memory_cache({})
        time.sleep(0.5)
        path = f"{tmp}/tools.json"
        with open(path, "w") as f:
            json.dump(tools, f)
        code = _FIRST_CALL.format(tests=os.path.join(REPO, "tests", "python"), path=path, root=root)
        firsts = [json.loads(subprocess.run([sys.executable, "-c", code], check=True, capture_output=True,
                                            text=True).stdout) for _ in range(args.repeat)]
        assert all(status == "hit" for _, status in firsts), firsts
        t_disk = statistics.median(t for t, _ in firsts)

        def hot():
            assert native.ensure_tool_catalog(tools, "", root, None)["cache_status"] == "hit"
        t_hot = median_seconds(hot, args.repeat * 2)
        t_build = median_seconds(lambda: native.build_catalog_from_tools(tools), args.repeat * 2)

    print(f"== ensure_tool_catalog, {args.tools} tools, median of {args.repeat}+ runs")
    print(f"  cold (built, written)        {ms(t_cold)}")
    print(f"  disk-warm (new process)      {ms(t_disk)}")
    print(f"  hot (same process)           {ms(t_hot)}")
    print(f"  build_catalog_from_tools     {ms(t_build)}   hot / build = {t_hot / t_build:4.2f}")


if __name__ == "__main__":
    sys.exit(main())
