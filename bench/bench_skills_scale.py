"""The skills search over skills of real size, at default cache settings, before and after a
change: two builds of the module side by side in one run.

For each number of skills (200, 1,000, 1,200, 2,000 and 3,000 by default) the skills of
bench/real_size_skills.py (2-70 KB, 15 KB on average) are written once; then, for each build,
one process per pass:

- steady: registers them (ensure_skills_registry into an empty catalog root, pipeline "bm25"),
  searches once with threshold 0 so that every skill is matched (every skill searched), runs
  two more queries, then for each of --rounds queries makes a request with that NEW query and
  then REPEATS it at once. It reports the p50 time of each kind and the process's resident
  size (VmRSS) at the end;
- cold: a new process over the entries the steady pass registered (none of them in its caches)
  makes one request with a new query; median of --cold samples.

Requests are search_skills_and_select(entries, query) with default options, entries as the
README builds them. Disk writes are synchronous (TAVIK_CACHE_ASYNC_DISK=0).

The skills caches' own byte accounting is not a module function: the native benchmark
`skills_cache_bench` (bench/skills_cache_bench.cpp, built with the test programs; found as
TAVIK_SKILLS_CACHE_BENCH, else as the newest build/*/skills_cache_bench) makes the same steady
requests over the same skills in a process of its own and reports each cache's entries and
accounted bytes, and its resident size; once per number of skills, for the build of this tree.
Without it the accounting is left out.

Read calls are counted in a second run of the same passes under strace (seccomp-filtered, so
only openat and read stop the process; timings come from the first run only): each request is
framed by two marker opens of a path that does not exist, and the read calls counted are those
on file descriptors that strace resolves (-y) to files under <catalog_root>/entries/. Reads of
other files (a skill's source, read once for its frontmatter) are counted apart. With
--no-strace the counts come from /proc/self/io (syscr: every read call of the process, the two
that reading the counter makes taken off).

Targets, checked at the end: with 1,000 skills, no read under entries/ for a new query; the
accounted bytes (skills_cache_bench) within the skills caches' bounds (368 MiB); past the capacity C (1,024 skills),
a repeated request over N skills reads at most 1.1 x (N - C) / N of what a cold request reads,
and takes at most the repeated time at the capacity (that of the largest size <= C, scaled to
C) plus (N - C) / N of the cold request's time.

The builds: --before and --after name module files (as TAVIK_NATIVE_SO does); a build given
as "" (the default for --after) is the installed module; --after none measures --before alone.

Usage: python bench/bench_skills_scale.py --before BEFORE.so [--after AFTER.so]
           [--sizes 200 1000 1200 2000 3000] [--rounds 9] [--cold 3] [--seed 41] [--no-strace]
"""
from __future__ import annotations

import argparse
import glob
import hashlib
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(REPO, "tests", "python"))
sys.path.insert(0, os.path.join(REPO, "bench"))

from real_size_skills import make_queries, make_skills  # noqa: E402

MARK = "/nonexistent-tavik-bench-mark"
CAPACITY = 1024  # the skills caches' default count
BYTE_BOUND = 368 << 20  # their byte bounds together
WARM_QUERIES = 2


def syscr() -> int:
    for line in open("/proc/self/io"):
        if line.startswith("syscr:"):
            return int(line.split()[1])
    return 0


def mark(label: str) -> None:
    try:
        os.close(os.open(f"{MARK}/{label}", os.O_RDONLY))
    except OSError:
        pass


def digest(result, root: str) -> str:
    """A digest of a request's result, the catalog root's path taken out (each build has its own)."""
    return hashlib.sha256(json.dumps(result, sort_keys=True).replace(root, "$ROOT").encode()).hexdigest()


def rss_mib() -> float:
    for line in open("/proc/self/status"):
        if line.startswith("VmRSS:"):
            return int(line.split()[1]) / 1024
    return 0.0


# ---- workers: one process each ----

def steady_worker(cfg: dict) -> dict:
    from native_loader import load_native
    nat = load_native()
    paths = cfg["paths"]
    t0 = time.perf_counter()
    registered = nat.ensure_skills_registry(paths, cfg["root"], None, "bm25", "default", None)
    out = {"register_s": time.perf_counter() - t0}
    entries = [dict(r, cache_key=r["content_sha256"], frontmatter=r["document"].get("frontmatter"))
               for r in registered]
    with open(os.path.join(cfg["root"], "entries.json"), "w") as f:
        json.dump(entries, f)
    queries = cfg["queries"]
    t0 = time.perf_counter()
    every = nat.search_skills_and_select(entries, "skill", {"threshold": 0.0})
    out["every_skill_s"] = time.perf_counter() - t0
    out["every_skill_matches"] = len(every["matches"])
    del every
    for q in queries[:WARM_QUERIES]:
        nat.search_skills_and_select(entries, q)
    idle0 = syscr()
    idle = syscr() - idle0
    rows = []
    for k, q in enumerate(queries[WARM_QUERIES:]):
        row = {}
        for kind in ("new", "repeated"):
            mark(f"{kind}-{k}-begin")
            r0 = syscr()
            t0 = time.perf_counter()
            result = nat.search_skills_and_select(entries, q)
            ms = (time.perf_counter() - t0) * 1000
            reads = syscr() - r0 - idle
            mark(f"{kind}-{k}-end")
            row[kind] = {"ms": ms, "syscr": reads, "matches": len(result["matches"]), "digest": digest(result, cfg["root"])}
        rows.append(row)
    out["rows"] = rows
    out["rss_mib"] = rss_mib()
    return out


def cold_worker(cfg: dict) -> dict:
    from native_loader import load_native
    nat = load_native()
    with open(os.path.join(cfg["root"], "entries.json")) as f:
        entries = json.load(f)
    q = cfg["queries"][WARM_QUERIES]
    idle0 = syscr()
    idle = syscr() - idle0
    mark("cold-0-begin")
    r0 = syscr()
    t0 = time.perf_counter()
    result = nat.search_skills_and_select(entries, q)
    ms = (time.perf_counter() - t0) * 1000
    reads = syscr() - r0 - idle
    mark("cold-0-end")
    return {"ms": ms, "syscr": reads, "matches": len(result["matches"])}


# ---- the driver ----

def run_worker(kind: str, cfg: dict, so: str, home: str, trace: str | None = None) -> dict:
    env = dict(os.environ, HOME=home, TAVIK_CACHE_ASYNC_DISK="0")
    env.pop("TAVIK_NATIVE_SO", None)
    for name in [n for n in env if n.startswith("TAVIK_CACHE_LRU")]:
        env.pop(name)
    if so:
        env["TAVIK_NATIVE_SO"] = so
    config = os.path.join(os.path.dirname(cfg["root"]), f"worker-{kind}.json")  # too long for a command line
    with open(config, "w") as f:
        json.dump(cfg, f)
    cmd = [sys.executable, os.path.abspath(__file__), "--worker", kind, config]
    if trace:
        cmd = ["strace", "-f", "--seccomp-bpf", "-qq", "-y", "-s", "0", "-e", "trace=openat,read", "-o", trace] + cmd
    proc = subprocess.run(cmd, capture_output=True, text=True, env=env)
    if proc.returncode != 0:
        sys.exit(f"{kind} worker failed:\n{proc.stderr}")
    return json.loads(proc.stdout.strip().splitlines()[-1])


READ = re.compile(r"^\d+\s+read\((\d+)<([^>]*)>")
OPEN_MARK = re.compile(r'openat\(AT_FDCWD[^,]*, "' + re.escape(MARK) + r'/([^"]+)"')


def traced_reads(trace: str, entries_dir: str) -> dict[str, dict[str, int]]:
    """{label: {"entries": read calls on files under entries_dir, "other": on other files}}
    between each label's begin and end marks."""
    out: dict[str, dict[str, int]] = {}
    current = None
    prefix = entries_dir.rstrip("/") + "/"
    with open(trace, errors="replace") as f:
        for line in f:
            m = OPEN_MARK.search(line)
            if m:
                label = m.group(1)
                if label.endswith("-begin"):
                    current = label[:-len("-begin")]
                    out[current] = {"entries": 0, "other": 0}
                else:
                    current = None
                continue
            if current is None:
                continue
            r = READ.match(line)
            if r and not r.group(2).startswith("/proc/"):  # the bench's own counters
                out[current]["entries" if r.group(2).startswith(prefix) else "other"] += 1
    return out


def p50(values):
    return statistics.median(values) if values else float("nan")


def measure(build: str, so: str, n: int, base: str, paths: list[str], queries: list[str], args) -> dict:
    home = os.path.join(base, f"home-{build}")
    os.makedirs(home, exist_ok=True)
    root = os.path.join(base, f"{build}-time")
    steady = run_worker("steady", {"root": root, "paths": paths, "queries": queries}, so, home)
    colds = [run_worker("cold", {"root": root, "queries": queries}, so, home) for _ in range(args.cold)]
    rows = steady["rows"]
    res = {
        "new_ms": p50([r["new"]["ms"] for r in rows]),
        "rep_ms": p50([r["repeated"]["ms"] for r in rows]),
        "cold_ms": p50([c["ms"] for c in colds]),
        "new_syscr": [r["new"]["syscr"] for r in rows],
        "rep_syscr": [r["repeated"]["syscr"] for r in rows],
        "cold_syscr": colds[0]["syscr"],
        "matches": [r["new"]["matches"] for r in rows],
        "digests": [[r[kind]["digest"] for kind in ("new", "repeated")] for r in rows],
        "rss": steady["rss_mib"],
        "register_s": steady["register_s"],
        "every_skill_s": steady["every_skill_s"],
        "every_skill_matches": steady["every_skill_matches"],
    }
    if args.no_strace:
        res["new_reads"], res["rep_reads"], res["cold_reads"] = res["new_syscr"], res["rep_syscr"], res["cold_syscr"]
        res["new_other"] = res["rep_other"] = [0]
        return res
    troot = os.path.join(base, f"{build}-trace")
    trace = os.path.join(base, f"{build}-steady.strace")
    run_worker("steady", {"root": troot, "paths": paths, "queries": queries}, so, home, trace)
    counted = traced_reads(trace, os.path.join(troot, "entries"))
    os.remove(trace)
    trace = os.path.join(base, f"{build}-cold.strace")
    run_worker("cold", {"root": troot, "queries": queries}, so, home, trace)
    cold = traced_reads(trace, os.path.join(troot, "entries"))["cold-0"]
    os.remove(trace)
    k = len(rows)
    res["new_reads"] = [counted[f"new-{i}"]["entries"] for i in range(k)]
    res["rep_reads"] = [counted[f"repeated-{i}"]["entries"] for i in range(k)]
    res["new_other"] = [counted[f"new-{i}"]["other"] for i in range(k)]
    res["rep_other"] = [counted[f"repeated-{i}"]["other"] for i in range(k)]
    res["cold_reads"] = cold["entries"]
    return res


def native_exe(name: str, env_var: str) -> str | None:
    """The native benchmark named by env_var, else the newest build/*/<name>."""
    exe = os.environ.get(env_var)
    if exe:
        return exe
    found = sorted(glob.glob(os.path.join(REPO, "build", "*", name)), key=os.path.getmtime)
    return found[-1] if found else None


def accounting(exe: str, base: str, paths: list[str], queries: list[str]) -> dict:
    """The skills caches' figures after the steady requests, from skills_cache_bench."""
    home = os.path.join(base, "home-accounting")
    os.makedirs(home, exist_ok=True)
    config = os.path.join(base, "accounting.json")
    with open(config, "w") as f:
        json.dump({"root": os.path.join(base, "accounting"), "paths": paths, "queries": queries,
                   "warm": WARM_QUERIES}, f)
    env = dict(os.environ, HOME=home, TAVIK_CACHE_ASYNC_DISK="0")
    for name in [n for n in env if n.startswith("TAVIK_CACHE_LRU")]:
        env.pop(name)
    proc = subprocess.run([exe, config], capture_output=True, text=True, env=env)
    if proc.returncode != 0:
        sys.exit(f"skills_cache_bench failed:\n{proc.stderr}")
    return json.loads(proc.stdout.strip().splitlines()[-1])


def mib(b: float) -> str:
    return f"{b / (1 << 20):.0f}"


def main() -> None:
    ap = argparse.ArgumentParser()
    ap.add_argument("--before", required=False, default=None)
    ap.add_argument("--after", default="")
    ap.add_argument("--sizes", type=int, nargs="+", default=[200, 1000, 1200, 2000, 3000])
    ap.add_argument("--rounds", type=int, default=9)
    ap.add_argument("--cold", type=int, default=3)
    ap.add_argument("--seed", type=int, default=41)
    ap.add_argument("--no-strace", action="store_true")
    ap.add_argument("--json", help="also write the figures to this file")
    ap.add_argument("--worker", nargs=2)
    args = ap.parse_args()
    if args.worker:
        kind, config = args.worker
        with open(config) as f:
            cfg = json.load(f)
        print(json.dumps((steady_worker if kind == "steady" else cold_worker)(cfg)))
        return

    builds = ([("before", args.before)] if args.before is not None else []) + (
        [("after", args.after)] if args.after != "none" else [])
    results: dict[tuple[int, str], dict] = {}
    accounted: dict[int, dict] = {}
    bench_exe = native_exe("skills_cache_bench", "TAVIK_SKILLS_CACHE_BENCH")
    if not bench_exe:
        print("skills_cache_bench not found (configure with -DTAVIK_TESTS=ON): no accounting", file=sys.stderr)
    for n in args.sizes:
        base = tempfile.mkdtemp(prefix=f"tavik_skills_scale_{n}_")
        try:
            paths = make_skills(os.path.join(base, "skills"), n, args.seed)
            queries = make_queries(WARM_QUERIES + args.rounds, args.seed, n, salt=n)
            for build, so in builds:
                results[(n, build)] = measure(build, so, n, base, paths, queries, args)
                r = results[(n, build)]
                print(f"done: {n} skills, {build}: new {r['new_ms']:.0f} ms, {max(r['new_reads'])} reads; "
                      f"repeated {r['rep_ms']:.0f} ms, {p50(r['rep_reads']):.0f} reads; cold {r['cold_ms']:.0f} ms, "
                      f"{r['cold_reads']} reads; RSS {r['rss']:.0f} MiB", file=sys.stderr)
                if args.json:
                    with open(args.json, "w") as f:
                        json.dump({f"{k}/{b}": v for (k, b), v in results.items()}, f, indent=1)
            if bench_exe:
                a = accounted[n] = accounting(bench_exe, base, paths, queries)
                print(f"done: {n} skills, accounting: {mib(a['accounted'])} MiB, RSS {a['rss_mib']:.0f} MiB",
                      file=sys.stderr)
        finally:
            shutil.rmtree(base, ignore_errors=True)

    reads = "reads under entries/" if not args.no_strace else "read calls (syscr)"
    print(f"| skills | build | new query p50 ms | new: {reads} p50 (max) | repeated p50 ms | repeated: {reads} p50 (max) "
          f"| cold ms | cold: {reads} | RSS MiB | matches p50 |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    for (n, build), r in results.items():
        print(f"| {n} | {build} | {r['new_ms']:.0f} | {p50(r['new_reads']):.0f} ({max(r['new_reads'])}) "
              f"| {r['rep_ms']:.0f} | {p50(r['rep_reads']):.0f} ({max(r['rep_reads'])}) | {r['cold_ms']:.0f} "
              f"| {r['cold_reads']} | {r['rss']:.0f} | {p50(r['matches']):.0f} |")
    print()
    for (n, build), r in results.items():
        print(f"- {n} {build}: other reads new/repeated p50 {p50(r['new_other']):.0f}/{p50(r['rep_other']):.0f}; "
              f"register {r['register_s']:.1f} s, every-skill request {r['every_skill_s']:.1f} s "
              f"({r['every_skill_matches']} matches)")
    if accounted:
        print()
        print("The skills caches' accounted bytes, MiB (entries), after the same requests (skills_cache_bench):")
        for n, a in accounted.items():
            parts = ", ".join(f"{name} {mib(s['bytes'])} ({s['entries']})" for name, s in sorted(a["stats"].items()))
            print(f"- {n}: {mib(a['accounted'])} in all: {parts}; RSS {a['rss_mib']:.0f} MiB")
    for n in args.sizes:
        if (n, "before") in results and (n, "after") in results:
            same = results[(n, "before")]["digests"] == results[(n, "after")]["digests"]
            print(f"{n} skills: every result of the two builds {'identical' if same else 'NOT identical'}")
    for (n, build), r in results.items():
        if any(new != repeated for new, repeated in r["digests"]):
            print(f"{n} skills, {build}: a repeated request's result differs from the new one's")
    print()
    print("Targets:")
    for build, _ in builds:
        at_capacity = [(n, r) for (n, b), r in results.items() if b == build and n <= CAPACITY]
        for (n, b), r in results.items():
            if b != build:
                continue
            if n == 1000:
                ok = max(r["new_reads"]) == 0
                print(f"- {build}, {n}: new query reads under entries/ max {max(r['new_reads'])} -> {'met' if ok else 'NOT met'}")
            if n > CAPACITY and at_capacity:
                cn, cr = max(at_capacity, key=lambda x: x[0])
                share = (n - CAPACITY) / n
                read_bound = 1.1 * share * r["cold_reads"]
                time_bound = cr["rep_ms"] * CAPACITY / cn + share * r["cold_ms"]
                rr, rt = p50(r["rep_reads"]), r["rep_ms"]
                print(f"- {build}, {n}: repeated reads {rr:.0f} <= {read_bound:.0f} -> {'met' if rr <= read_bound else 'NOT met'}; "
                      f"repeated {rt:.0f} ms <= {time_bound:.0f} ms -> {'met' if rt <= time_bound else 'NOT met'}")
    for n, a in accounted.items():
        if n == 1000:
            print(f"- {n}: accounted {mib(a['accounted'])} MiB <= 368 -> {'met' if a['accounted'] <= BYTE_BOUND else 'NOT met'}")
    if args.json:
        with open(args.json, "w") as f:
            json.dump({**{f"{n}/{b}": r for (n, b), r in results.items()},
                       **{f"{n}/accounting": a for n, a in accounted.items()}}, f, indent=1)


if __name__ == "__main__":
    main()
