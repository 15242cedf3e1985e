"""Soak: the resident size of a process serving many mixed requests on several threads.

One process, one NativeCatalogIndex over the realistic catalog of bench/realistic_catalog.py
(--tools, 500 by default; built with build_catalog_from_tools, its catalog dict passed as the
catalog data and the build catalog) and --skills skill files (bench_pipeline.make_skill,
registered with ensure_skills_registry). --threads Python threads (4) share --requests requests
(20,000), taken in turn from three kinds, each over a rotating query and option set:

- coordinate_bm25_prune (skills and tools together, on the module's two threads);
- prune_catalog_bm25_and_retrieve (the tools request alone);
- search_skills_and_select (the skills request alone).

Every --every requests (2,000) it prints the resident size (VmRSS) and the pace so far. What the
module keeps between calls is bounded, so after the first checkpoints (hot caches filled, the
allocator's arenas grown to the threads' needs) the series must stay flat; the closing line gives
the growth from the first checkpoint to the last, per request. Each request's output is also
compared with the first output of the same kind, query and options: none may differ.

Every cache folder lies in a temporary folder. The module is `tavik_indexer._native`, or the file
TAVIK_NATIVE_SO names (as in the tests).

Usage: python bench/bench_soak.py [--requests 20000] [--threads 4] [--every 2000] [--tools 500]
                                  [--skills 20]
"""
from __future__ import annotations

import argparse
import itertools
import os
import random
import sys
import tempfile
import threading
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(REPO, "tests", "python"))
sys.path.insert(0, os.path.join(REPO, "bench"))

from bench_pipeline import QUERIES, make_skill  # noqa: E402
from bench_tools_request import make_queries  # noqa: E402
from realistic_catalog import make_realistic_tools  # noqa: E402

POLICIES = [
    {"system_policy": "prune_optional", "mcp_policy": "prune_optional"},
    {"system_policy": "prune_all", "mcp_policy": "prune_all"},
]
SKILL_OPTIONS = [{}, {"max_tokens": 2000}, {"frontmatter_upper_limit": 0.9, "max_tokens": 2000}]


def rss_mib() -> float:
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0


def shape(kind: str, out: dict):
    """What must not change between two runs of the same request: the tools kept and the
    passages chosen."""
    tools = out["tools"]["tools"] if kind == "coordinate" else out.get("tools")
    skills = out["skills"] if kind == "coordinate" else out
    names = tuple(t["name"] for t in tools) if tools is not None else None
    matches = None
    if kind != "tools":
        matches = tuple((m["doc_id"], m["token_count"], m["score"]) for m in skills["matches"])
    return names, matches


def main() -> None:
    ap = argparse.ArgumentParser()
    ap.add_argument("--requests", type=int, default=20000)
    ap.add_argument("--threads", type=int, default=4)
    ap.add_argument("--every", type=int, default=2000)
    ap.add_argument("--tools", type=int, default=500)
    ap.add_argument("--skills", type=int, default=20)
    ap.add_argument("--queries", type=int, default=24)
    ap.add_argument("--seed", type=int, default=26)
    args = ap.parse_args()

    with tempfile.TemporaryDirectory(prefix="tavik_bench_soak_") as root:
        os.environ["HOME"] = root
        os.environ["TAVIK_CACHE_ASYNC_DISK"] = "0"
        from native_loader import load_native
        nat = load_native()
        nat.configure_bm25_defaults(index_dir=os.path.join(root, "bm25"))

        built = nat.build_catalog_from_tools(make_realistic_tools(args.tools, args.seed))
        catalog = nat.catalog_index_to_catalog_dict(built)
        index = nat.NativeCatalogIndex.from_parts(built["tools"], built["files"])
        del built
        rng = random.Random(args.seed)
        os.mkdir(os.path.join(root, "skills"))
        paths = []
        for i in range(args.skills):
            paths.append(os.path.join(root, "skills", f"skill-{i:03}.md"))
            with open(paths[-1], "w") as f:
                f.write(make_skill(rng, i))
        registered = nat.ensure_skills_registry(paths, os.path.join(root, "skills-cache"), None, "bm25", "bench", None)
        entries = [dict(r, cache_key=r["content_sha256"], frontmatter=r["document"].get("frontmatter"))
                   for r in registered]
        queries = make_queries(args.queries, args.seed) + QUERIES

        def request(k: int):
            kind = ("coordinate", "tools", "skills")[k % 3]
            q = (k // 3) % len(queries)
            policy = POLICIES[(k // 3) % len(POLICIES)]
            skill_options = SKILL_OPTIONS[(k // 3) % len(SKILL_OPTIONS)]
            if kind == "coordinate":
                out = nat.coordinate_bm25_prune(entries, catalog, catalog, index, queries[q], policy, policy,
                                                {"skills": skill_options, "tools": {}})
            elif kind == "tools":
                out = nat.prune_catalog_bm25_and_retrieve(catalog, catalog, index, queries[q], policy, policy)
            else:
                out = nat.search_skills_and_select(entries, queries[q], skill_options)
            key = (kind, q, id(policy) if kind != "skills" else None, id(skill_options) if kind != "tools" else None)
            return key, shape(kind, out)

        print(f"{args.tools} tools, {args.skills} skills, {args.threads} threads, {args.requests} requests; "
              f"RSS {rss_mib():.0f} MiB before the first request", flush=True)
        print("| requests | RSS MiB | seconds | requests/s |")
        print("|---|---|---|---|", flush=True)
        issued = itertools.count()  # next() on it is atomic under the interpreter lock
        lock = threading.Lock()
        done = [0]
        series: list[tuple[int, float]] = []
        first: dict = {}
        mismatches = [0]
        failures: list[BaseException] = []
        t0 = time.perf_counter()

        def loop():
            try:
                while (k := next(issued)) < args.requests:
                    key, got = request(k)
                    with lock:
                        if first.setdefault(key, got) != got:
                            mismatches[0] += 1
                        done[0] += 1
                        if done[0] % args.every == 0 or done[0] == args.requests:
                            rss = rss_mib()
                            series.append((done[0], rss))
                            seconds = time.perf_counter() - t0
                            print(f"| {done[0]} | {rss:.0f} | {seconds:.1f} | {done[0] / seconds:.0f} |", flush=True)
            except BaseException as e:  # noqa: BLE001 - reported below
                failures.append(e)

        threads = [threading.Thread(target=loop) for _ in range(args.threads)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        if failures:
            raise failures[0]
        if len(series) >= 2:
            (n0, r0), (n1, r1) = series[0], series[-1]
            per = (r1 - r0) * 1024 / (n1 - n0) if n1 > n0 else 0.0
            print(f"\nfrom request {n0} to {n1}: RSS {r0:.0f} -> {r1:.0f} MiB ({per:+.2f} KiB a request); "
                  f"max {max(r for _, r in series):.0f} MiB; outputs differing from the first of their "
                  f"request: {mismatches[0]}")
        if mismatches[0]:
            sys.exit("outputs changed between runs of the same request")


if __name__ == "__main__":
    main()
