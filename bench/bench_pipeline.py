"""The coordinated prune request: coordinate_bm25_prune beside serialising its own inputs and output.

Requests are built as the platform builds them: a tool catalog of N tool definitions
(bench_catalog.make_tools: 10 to 16 properties each, two required, 40% "mcp__" tools; built with
build_catalog_from_tools, its catalog dict passed as the catalog data and the build catalog,
a NativeCatalogIndex made from it as the catalog index; one warm row passes the index dict
instead) and S skill files of about 20 sections each,
registered with ensure_skills_registry and passed on with "cache_key" = their content hash and
their document's frontmatter. For N = 50, 500, 2,000 and S = 20, 200, 1,000, and the option sets
gate off/on (frontmatter_upper_limit 0.9) and budget off/on (max_tokens 2,000), it reports per
call, p50 and p95:

- cold: the first request of a process whose cache folders are empty (BM25 indexes of the
  catalog and of the skill chunks built and written on disk; skill entries registered just
  before, outside the timing);
- disk: the first request of a new process over those folders (indexes opened from disk);
- warm: later requests of that process (indexes and skill files in the hot caches), with the
  read calls and bytes read per warm request (from /proc/self/io: every read the process
  makes, files and pipes alike; a warm request should make none);
- anchor: orjson.dumps of the request's inputs (skill entries, catalog data, build catalog,
  query, contexts, options) plus orjson.loads of its output's JSON text, in the same process.
  Target: warm at most 1.5x the anchor.

Then, warm, with 1, 2, 4 and 8 Python threads calling at once: requests per second, and the
share of a request that runs with the interpreter lock held (the conversions in and out),
measured as the pauses another Python thread sees while requests run in a loop. That share
bounds the speed-up of threads: at most 1 / share.

Every cache folder (HOME, the BM25 index folder, the skills catalog) lies in a temporary
folder; writes are synchronous (TAVIK_CACHE_ASYNC_DISK=0) so a new process finds them.
The module is `tavik_indexer._native`, or the file TAVIK_NATIVE_SO names (as in the tests).

Usage: python bench/bench_pipeline.py [--tools 50 500 2000] [--skills 20 200 1000] [--warm 30]
                                      [--samples 3] [--threads 1 2 4 8] [--seconds 2]
"""
from __future__ import annotations

import argparse
import json
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(REPO, "tests", "python"))
sys.path.insert(0, os.path.join(REPO, "bench"))

from bench_catalog import WORDS, make_tools  # noqa: E402

POLICY = {"system_policy": "prune_optional", "mcp_policy": "prune_optional"}
OPTION_SETS = {
    "gate off, budget off": {"skills": {}, "tools": {}},
    "gate off, budget 2000": {"skills": {"max_tokens": 2000}, "tools": {}},
    "gate on, budget off": {"skills": {"frontmatter_upper_limit": 0.9}, "tools": {}},
    "gate on, budget 2000": {"skills": {"frontmatter_upper_limit": 0.9, "max_tokens": 2000}, "tools": {}},
}
# The first request of a process is measured for these two (the others differ from them only in
# work done after the indexes are at hand).
FIRST_CALL_SETS = ["gate off, budget off", "gate on, budget 2000"]
QUERIES = [
    "create a new issue in the repository for the login bug and assign it to the backend team",
    "send a message to the engineering channel about the failed deploy and attach the build log",
    "find all unpaid invoices for the customer and export them as a report",
    "schedule a meeting with the design team next tuesday in the berlin timezone",
]


def make_skill(rng: random.Random, i: int, sections: int = 20) -> str:
    """A skill file of `sections` sections of a few sentences each, each on its own words."""
    def words(n):
        return " ".join(rng.choice(WORDS) for _ in range(n))
    lines = ["---", f"name: skill-{i}", f"description: {words(12)}.", "---", "", f"# Skill {i}", ""]
    for s in range(sections):
        lines += [f"## {words(3).capitalize()} {s}", ""]
        lines.append(" ".join(f"{words(rng.randint(8, 18)).capitalize()}." for _ in range(rng.randint(3, 6))))
        lines.append("")
    return "\n".join(lines)


def read_counters() -> tuple[int, int]:
    """The process's read calls and bytes read so far (/proc/self/io: syscr, rchar)."""
    fields = dict(line.split(": ") for line in open("/proc/self/io").read().splitlines() if line)
    return int(fields["syscr"]), int(fields["rchar"])


def percentile(values: list[float], q: float) -> float:
    values = sorted(values)
    if len(values) == 1:
        return values[0]
    pos = q * (len(values) - 1)
    lo = int(pos)
    hi = min(lo + 1, len(values) - 1)
    return values[lo] + (values[hi] - values[lo]) * (pos - lo)


# ---- the worker: one process, one set of cache folders ----

def worker(config: dict) -> dict:
    from native_loader import load_native
    import orjson

    nat = load_native()
    root = config["root"]
    nat.configure_bm25_defaults(index_dir=os.path.join(root, "cache", "bm25"))
    with open(os.path.join(root, "tools.json")) as f:
        tools = json.load(f)
    built = nat.build_catalog_from_tools(tools)
    catalog = nat.catalog_index_to_catalog_dict(built)
    index = nat.NativeCatalogIndex.from_parts(built["tools"], built["files"])
    skills_dir = os.path.join(root, "skills")
    paths = sorted(os.path.join(skills_dir, n) for n in os.listdir(skills_dir))
    t0 = time.perf_counter()
    registered = nat.ensure_skills_registry(paths, os.path.join(root, "cache", "skills"), None, "bm25", "bench", None)
    registry_ms = (time.perf_counter() - t0) * 1000
    entries = [dict(r, cache_key=r["content_sha256"], frontmatter=r["document"].get("frontmatter"))
               for r in registered]

    def call(options, query=QUERIES[0], catalog_index=index):
        return nat.coordinate_bm25_prune(entries, catalog, catalog, catalog_index, query, POLICY, POLICY, options)

    out = {"registry_ms": registry_ms, "statuses": sorted({r["cache_status"] for r in registered})}
    t0 = time.perf_counter()
    first = call(OPTION_SETS[config["first"]])
    out["first_ms"] = (time.perf_counter() - t0) * 1000
    out["kept_tools"] = len(first["tools"]["tools"])
    out["matches"] = len(first["skills"]["matches"])
    if not config.get("warm"):
        return out

    warm = {}
    # Every option set with the NativeCatalogIndex, and the first once more with the plain index
    # dict as the catalog index (callers without the class).
    rows = [(name, options, index) for name, options in OPTION_SETS.items()]
    rows.append((f"{FIRST_CALL_SETS[0]}, index dict", OPTION_SETS[FIRST_CALL_SETS[0]], built))
    for name, options, catalog_index in rows:
        for q in QUERIES:  # warm every query's indexes and the hot caches
            call(options, q, catalog_index)
        times, anchors = [], []
        # Reading the counters reads a file too: what two readings in a row differ by is taken off.
        io_a = read_counters()
        io_b = read_counters()
        idle = (io_b[0] - io_a[0], io_b[1] - io_a[1])
        reads = bytes_read = 0
        for k in range(config["warm"]):
            query = QUERIES[k % len(QUERIES)]
            io0 = read_counters()
            t0 = time.perf_counter()
            result = call(options, query, catalog_index)
            times.append((time.perf_counter() - t0) * 1000)
            io1 = read_counters()
            reads += io1[0] - io0[0] - idle[0]
            bytes_read += io1[1] - io0[1] - idle[1]
            text = orjson.dumps(result)
            t0 = time.perf_counter()
            orjson.dumps([entries, catalog, catalog, query, POLICY, POLICY, options])
            orjson.loads(text)
            anchors.append((time.perf_counter() - t0) * 1000)
        warm[name] = {"p50": percentile(times, 0.5), "p95": percentile(times, 0.95),
                      "anchor": statistics.median(anchors), "matches": len(result["skills"]["matches"]),
                      "reads": reads / config["warm"], "bytes_read": bytes_read / config["warm"],
                      "kept": len(result["tools"]["tools"])}
    out["warm"] = warm

    options = OPTION_SETS["gate off, budget 2000"]
    throughput = {}
    for n_threads in config["threads"]:
        done = [0] * n_threads
        deadline = time.perf_counter() + config["seconds"]

        def loop(slot):
            k = slot
            while time.perf_counter() < deadline:
                call(options, QUERIES[k % len(QUERIES)])
                done[slot] += 1
                k += 1
        threads = [threading.Thread(target=loop, args=(s,)) for s in range(n_threads)]
        t0 = time.perf_counter()
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        throughput[n_threads] = sum(done) / (time.perf_counter() - t0)
    # Threads can only scale while the machine's cores are free: the load average beside the
    # figures tells a busy spell from a limit of the module.
    out["load"] = os.getloadavg()[0]
    out["throughput"] = throughput
    out["held_share"] = held_share(lambda: call(options), config["seconds"])
    return out


def held_share(request, seconds: float) -> float:
    """The share of a request's time during which it holds the interpreter lock: requests run
    in a loop on a second thread while this one only takes time stamps, so every gap between
    two stamps longer than GAP is time the other thread held the lock (or the system ran
    something else: the gaps of the same loop with a sleeping second thread are taken off)."""
    GAP = 50e-6

    def held(work):
        stop = [False]
        busy = [0.0]

        def loop():
            t0 = time.perf_counter()
            while not stop[0]:
                work()
            busy[0] = time.perf_counter() - t0
        old = sys.getswitchinterval()
        sys.setswitchinterval(1e-4)  # the lock changes hands quickly, so gaps are the holds
        try:
            other = threading.Thread(target=loop)
            other.start()
            gaps = 0.0
            last = start = time.perf_counter()
            while last - start < seconds:
                now = time.perf_counter()
                if now - last > GAP:
                    gaps += now - last
                last = now
            stop[0] = True
            other.join()
        finally:
            sys.setswitchinterval(old)
        return gaps, last - start
    idle_gaps, idle_span = held(lambda: time.sleep(0.001))
    gaps, span = held(request)
    return min(1.0, max(0.0, (gaps - idle_gaps * span / idle_span) / span))


def run_worker(config: dict) -> dict:
    env = dict(os.environ, HOME=os.path.join(config["root"], "cache", "home"), TAVIK_CACHE_ASYNC_DISK="0")
    proc = subprocess.run([sys.executable, os.path.abspath(__file__), "--worker", json.dumps(config)],
                          capture_output=True, text=True, env=env)
    if proc.returncode != 0:
        sys.exit(f"worker failed:\n{proc.stderr}")
    return json.loads(proc.stdout)


def fmt(values: list[float]) -> str:
    return f"{percentile(values, 0.5):.1f} / {percentile(values, 0.95):.1f}"


def main() -> None:
    ap = argparse.ArgumentParser()
    ap.add_argument("--tools", type=int, nargs="+", default=[50, 500, 2000])
    ap.add_argument("--skills", type=int, nargs="+", default=[20, 200, 1000])
    ap.add_argument("--warm", type=int, default=30)
    ap.add_argument("--samples", type=int, default=3, help="fresh processes per cold and disk figure")
    ap.add_argument("--threads", type=int, nargs="+", default=[1, 2, 4, 8])
    ap.add_argument("--seconds", type=float, default=2.0)
    ap.add_argument("--seed", type=int, default=7)
    ap.add_argument("--worker")
    args = ap.parse_args()
    if args.worker:
        print(json.dumps(worker(json.loads(args.worker))))
        return

    rows, scaling = [], []
    for n_tools in args.tools:
        for n_skills in args.skills:
            base = tempfile.mkdtemp(prefix="tavik_bench_pipeline_")
            try:
                with open(os.path.join(base, "tools.json"), "w") as f:
                    json.dump(make_tools(n_tools, args.seed), f)
                rng = random.Random(args.seed)
                os.mkdir(os.path.join(base, "skills"))
                for i in range(n_skills):
                    with open(os.path.join(base, "skills", f"skill-{i:04}.md"), "w") as f:
                        f.write(make_skill(rng, i))
                cold = {name: [] for name in FIRST_CALL_SETS}
                disk = {name: [] for name in FIRST_CALL_SETS}
                warm = None
                for sample in range(args.samples):
                    for name in FIRST_CALL_SETS:
                        # A fresh copy of the inputs with empty cache folders: cold, then a new
                        # process over what the first one wrote.
                        root = os.path.join(base, f"run{sample}-{FIRST_CALL_SETS.index(name)}")
                        os.mkdir(root)
                        shutil.copy(os.path.join(base, "tools.json"), root)
                        shutil.copytree(os.path.join(base, "skills"), os.path.join(root, "skills"))
                        c = run_worker({"root": root, "first": name})
                        cold[name].append(c["first_ms"])
                        want_warm = warm is None and name == FIRST_CALL_SETS[0]
                        d = run_worker({"root": root, "first": name, "warm": args.warm if want_warm else 0,
                                        "threads": args.threads, "seconds": args.seconds})
                        disk[name].append(d["first_ms"])
                        if want_warm:
                            warm = d
                for name, w in warm["warm"].items():
                    first = cold.get(name)
                    rows.append([n_tools, n_skills, name,
                                 fmt(first) if first else "",
                                 fmt(disk[name]) if first else "",
                                 f"{w['p50']:.2f} / {w['p95']:.2f}", f"{w['anchor']:.2f}",
                                 f"{w['p50'] / w['anchor']:.2f}", f"{w['reads']:.0f}", f"{w['bytes_read']:,.0f}",
                                 f"{w['kept']}", f"{w['matches']}"])
                t = warm["throughput"]
                one = t[str(args.threads[0])]
                share = warm["held_share"]
                scaling.append([n_tools, n_skills] + [f"{t[str(n)]:.2g} ({t[str(n)] / one:.1f}x)" for n in args.threads]
                               + [f"{share:.0%}", f"{1 / share:.1f}x" if share > 0 else "-",
                                  f"{warm['load']:.1f} on {os.cpu_count()} cores"])
                print(f"done: {n_tools} tools, {n_skills} skills", file=sys.stderr)
            finally:
                shutil.rmtree(base, ignore_errors=True)

    print("| tools | skills | options | cold p50 / p95 ms | disk p50 / p95 ms | warm p50 / p95 ms | anchor ms "
          "| warm / anchor | reads / warm request | bytes read / warm request | tools kept | passages |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|")
    for r in rows:
        print("| " + " | ".join(str(c) for c in r) + " |")
    print()
    print("| tools | skills | " + " | ".join(f"{n} thread{'s' if n > 1 else ''} (req/s)" for n in args.threads)
          + " | lock held | bound | load |")
    print("|---|---|" + "---|" * (len(args.threads) + 3))
    for r in scaling:
        print("| " + " | ".join(str(c) for c in r) + " |")


if __name__ == "__main__":
    main()
