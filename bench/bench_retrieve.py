"""Tool retrieval: retrieve_tools on a 1,000-tool catalog beside converting its data in and out.

Builds the catalog of the catalog benchmark (bench_catalog.make_tools, 1,000 tools by
default) with build_catalog_from_tools, takes its catalog dict, and keeps about a third of
its chunks ("json" items and "md" enum values, chosen with a fixed seed) with scores written
as BM25 scoring writes them (decimal strings with 20 fractional digits). Then it times, as
medians:

- retrieve_tools(data, NativeCatalogIndex): the whole call (the data converted in, the build
  catalog and the store made from the index, retrieval, the tools converted out);
- the native steps alone, from the retrieve_bench executable on the same request: the store
  from the index, the build catalog (token-enriched catalog dict), the retrieval options, and
  the retrieval itself (the part that runs without the interpreter lock);
- the anchor: orjson dumps+loads of the kept catalog data and of the result (converting the
  same data in and the result out, done by the fastest JSON library on offer).

Target: the retrieval's native work below the anchor.

The native benchmark is found through TAVIK_RETRIEVE_BENCH, else as the newest
build/*/retrieve_bench (built when CMake runs with -DTAVIK_TESTS=ON). The module is
`tavik_indexer._native`, or the file TAVIK_NATIVE_SO names (as in the tests).

Usage: python bench/bench_retrieve.py [--tools 1000] [--keep 0.33] [--iterations 20] [--seed 7]
"""
from __future__ import annotations

import argparse
import glob
import json
import os
import random
import statistics
import subprocess
import sys
import tempfile
import time

import orjson

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(REPO, "tests", "python"))
sys.path.insert(0, os.path.join(REPO, "bench"))
from native_loader import load_native  # noqa: E402

nat = load_native()
from bench_catalog import make_tools  # noqa: E402


def find_bench() -> str:
    env = os.environ.get("TAVIK_RETRIEVE_BENCH")
    if env:
        return env
    found = [p for p in glob.glob(os.path.join(REPO, "build", "*", "retrieve_bench")) if os.access(p, os.X_OK)]
    plain = [p for p in found if "asan" not in p]
    if not plain:
        sys.exit("retrieve_bench not found: build with -DTAVIK_TESTS=ON or set TAVIK_RETRIEVE_BENCH")
    return max(plain, key=os.path.getmtime)


def median_ms(fn, iterations: int) -> float:
    fn()  # warm-up
    times = []
    for _ in range(iterations):
        t0 = time.perf_counter_ns()
        fn()
        times.append(time.perf_counter_ns() - t0)
    return statistics.median(times) / 1e6


def kept_data(catalog: dict, keep: float, seed: int) -> dict:
    rng = random.Random(seed)

    def scored(item):
        return dict(item, score=f"{rng.random():.20f}")

    return {
        "json": [scored(i) for i in catalog["json"] if rng.random() < keep],
        "md": [scored(i) for i in catalog["md"] if rng.random() < keep],
        "tools": catalog["tools"],
    }


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--tools", type=int, default=1000)
    ap.add_argument("--keep", type=float, default=0.33)
    ap.add_argument("--iterations", type=int, default=20)
    ap.add_argument("--seed", type=int, default=7)
    args = ap.parse_args()

    index = nat.build_catalog_from_tools(make_tools(args.tools, args.seed))
    native_index = nat.NativeCatalogIndex.from_parts(index["tools"], index["files"])
    catalog = nat.catalog_index_to_catalog_dict(native_index)
    data = kept_data(catalog, args.keep, args.seed)
    result = nat.retrieve_tools(data, native_index)

    with tempfile.NamedTemporaryFile("wb", suffix=".json", delete=False) as f:
        f.write(orjson.dumps({"data": data, "index": index}))
        path = f.name
    try:
        out = subprocess.run([find_bench(), path, str(args.iterations)], check=True, capture_output=True, text=True)
        native = json.loads(out.stdout)
    finally:
        os.unlink(path)
    assert native["tools"] == len(result), (native["tools"], len(result))

    anchor = median_ms(lambda: (orjson.loads(orjson.dumps(data)), orjson.loads(orjson.dumps(result))), args.iterations)
    rows = [
        ("retrieve_tools(data, NativeCatalogIndex), whole call", median_ms(lambda: nat.retrieve_tools(data, native_index),
                                                                           args.iterations)),
        ("  native: store from the index", native["store_ns"] / 1e6),
        ("  native: build catalog (token-enriched catalog dict)", native["build_catalog_ns"] / 1e6),
        ("  native: retrieval options", native["options_ns"] / 1e6),
        ("  native: retrieval (without the interpreter lock)", native["retrieve_ns"] / 1e6),
        ("anchor: orjson dumps+loads of the data and of the result", anchor),
        ("  orjson dumps+loads of the data", median_ms(lambda: orjson.loads(orjson.dumps(data)), args.iterations)),
        ("  orjson dumps+loads of the result", median_ms(lambda: orjson.loads(orjson.dumps(result)), args.iterations)),
    ]
    print(f"catalog: {args.tools} tools, {len(catalog['json'])} json + {len(catalog['md'])} md items, "
          f"{len(index['files'])} files; kept {len(data['json'])} json + {len(data['md'])} md items; "
          f"{len(result)} tools recomposed")
    width = max(len(r[0]) for r in rows)
    print(f"{'contender'.ljust(width)}  {'median ms':>10}  {'/ anchor':>8}")
    for name, ms in rows:
        print(f"{name.ljust(width)}  {ms:10.2f}  {ms / anchor:8.2f}")


if __name__ == "__main__":
    main()
