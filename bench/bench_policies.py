"""Tool policies on a realistic catalog: partition, recompose selection and description
reinstatement, beside the conversion work every call of them cannot avoid.

Builds the catalog dict of deterministic realistic tools (bench_catalog's generator: 10-16
properties each, nested objects, enums, 40% MCP tools), gives every chunk a BM25-style text
score, and times as medians of CPU time over --repeat rounds:

- convert: merge_catalog(data, {}) — the input converted to native values, copied once and
  converted back, which is the floor of any policy call over the whole catalog;
- partition_catalog(data, ctx) with the stock defaults (every system root pinned);
- json_entries_for_recompose over the merged data with its pinned part (pipeline ["bm25"]);
- append_description_reinstate_entries with every tool under a description policy, given the
  roots only (so every optional chunk is reinstated).

Each policy call is reported as a ratio to `convert`. Target: every ratio under 2.

Then the same passes without the Python boundary: the native `policies_bench` (newest
build/*/policies_bench, built with -DTAVIK_TESTS=ON) on the same catalog, as ratios to a deep
copy of the catalog dict, which any pass that returns copies cannot beat. Target: under 2.

Usage: python bench/bench_policies.py [--tools 1000] [--repeat 5]
"""
from __future__ import annotations

import argparse
import glob
import json
import os
import subprocess
import tempfile
import sys
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(REPO, "tests", "python"))
sys.path.insert(0, os.path.join(REPO, "bench"))
from bench_timing import median_seconds  # noqa: E402
from native_loader import load_native  # noqa: E402
from bench_catalog import make_tools  # noqa: E402

nat = load_native()


def median_cpu(fn, repeat: int) -> float:
    return median_seconds(fn, repeat, clock=time.process_time)


def main() -> None:
    ap = argparse.ArgumentParser()
    ap.add_argument("--tools", type=int, default=1000)
    ap.add_argument("--repeat", type=int, default=5)
    args = ap.parse_args()

    index = nat.build_catalog_from_tools(make_tools(args.tools))
    data = nat.catalog_index_to_catalog_dict(index)
    for i, item in enumerate(data["json"] + data["md"]):
        item["score"] = f"{(i * 7919 % 1000) / 1000:.20f}"
    ctx = nat.PolicyContext()
    processed, pinned = nat.partition_catalog(data, ctx)
    merged = nat.merge_catalog(processed, pinned)
    roots = [i for i in data["json"] if nat.is_decomposed_tool_root_chunk(i)]
    desc_ctx = nat.PolicyContext("prune_optional_descriptions", "prune_all_descriptions")
    native_index = nat.NativeCatalogIndex.from_parts(index["tools"], index["files"])

    rows = [
        ("convert (merge_catalog(data, {}))", lambda: nat.merge_catalog(data, {})),
        ("partition_catalog", lambda: nat.partition_catalog(data, ctx)),
        ("json_entries_for_recompose", lambda: nat.json_entries_for_recompose(
            merged, pinned, data, None, ctx, (native_index, ["bm25"]))),
        ("append_description_reinstate_entries", lambda: nat.append_description_reinstate_entries(
            roots, data, native_index, desc_ctx)),
    ]
    print(f"{args.tools} tools, {len(data['json'])} json items, {len(data['md'])} md items; "
          f"median CPU ms of {args.repeat}")
    base = None
    for name, fn in rows:
        fn()  # warm up
        ms = 1000 * median_cpu(fn, args.repeat)
        base = base or ms
        print(f"| {name:40} | {ms:9.1f} | {ms / base:5.2f}x |")

    found = sorted(glob.glob(os.path.join(REPO, "build", "*", "policies_bench")), key=os.path.getmtime)
    if not found:
        print("policies_bench not found: build with -DTAVIK_TESTS=ON for the native table")
        return
    with tempfile.NamedTemporaryFile("w", suffix=".json") as f:
        json.dump({"data": data, "index": index}, f)
        f.flush()
        out = json.loads(subprocess.run([found[-1], f.name, str(args.repeat)], check=True,
                                        capture_output=True, text=True).stdout)
    print("native, median CPU ms:")
    copy = out["copy_ms"]
    for key in ["copy_ms", "partition_ms", "json_entries_for_recompose_ms",
                "append_description_reinstate_entries_ms", "classify_with_ctx_ms"]:
        print(f"| {key.removesuffix('_ms'):40} | {out[key]:9.1f} | {out[key] / copy:5.2f}x |")


if __name__ == "__main__":
    main()
