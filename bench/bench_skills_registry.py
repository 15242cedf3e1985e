"""Registration of skills whose entries are all in place ("hit"), before and after a change: two
builds of the module side by side in one run.

The skills of bench/real_size_skills.py (2-70 KB, 15 KB on average; 1,000 by default) are written
once, and each build registers them into a catalog root of its own (ensure_skills_registry,
pipeline "bm25", every one a "miss"). Then, for --rounds rounds, the builds take turns (so that
both meet the same state of the machine): one new process per build and round registers the same
skills again and times

- fresh: the first registration of the process, every entry a "hit" read from its folder (no
  skills cache holds any of them yet);
- warm: a second registration in the same process, the entries' documents in its caches.

Every registration must answer "hit" for every skill. Reported: the median of each over the
rounds, per build, as elapsed time and as the process's CPU time (time.process_time, less
disturbed by other work on the machine), and the ratios after/before (target: at most 1.2).

The builds: --before and --after name module files (as TAVIK_NATIVE_SO does); a build given as
"" (the default for --after) is the installed module; --after none measures --before alone.

Usage: python bench/bench_skills_registry.py --before BEFORE.so [--after AFTER.so]
           [--skills 1000] [--rounds 7] [--seed 41]
"""
from __future__ import annotations

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(REPO, "tests", "python"))
sys.path.insert(0, os.path.join(REPO, "bench"))

from real_size_skills import make_skills  # noqa: E402

TARGET = 1.2


def worker(cfg: dict) -> dict:
    from native_loader import load_native
    nat = load_native()
    paths = cfg["paths"]
    out = {}
    for kind in ("fresh", "warm") if cfg["time"] else ("setup",):
        t0, c0 = time.perf_counter(), time.process_time()
        refs = nat.ensure_skills_registry(paths, cfg["root"], None, "bm25", "default", None)
        out[f"{kind}_s"] = time.perf_counter() - t0
        out[f"{kind}_cpu_s"] = time.process_time() - c0
        out[f"{kind}_status"] = sorted({r["cache_status"] for r in refs})
    return out


def run_worker(cfg: dict, so: str, home: str) -> dict:
    env = dict(os.environ, HOME=home, TAVIK_CACHE_ASYNC_DISK="0")
    env.pop("TAVIK_NATIVE_SO", None)
    for name in [n for n in env if n.startswith("TAVIK_CACHE_")]:
        env.pop(name)
    env["TAVIK_CACHE_ASYNC_DISK"] = "0"
    if so:
        env["TAVIK_NATIVE_SO"] = so
    config = os.path.join(home, "worker.json")  # too long for a command line
    with open(config, "w") as f:
        json.dump(cfg, f)
    proc = subprocess.run([sys.executable, os.path.abspath(__file__), "--worker", config],
                          capture_output=True, text=True, env=env)
    if proc.returncode != 0:
        sys.exit(f"worker failed:\n{proc.stderr}")
    return json.loads(proc.stdout.strip().splitlines()[-1])


def main() -> None:
    ap = argparse.ArgumentParser()
    ap.add_argument("--before", default=None)
    ap.add_argument("--after", default="")
    ap.add_argument("--skills", type=int, default=1000)
    ap.add_argument("--rounds", type=int, default=7)
    ap.add_argument("--seed", type=int, default=41)
    ap.add_argument("--worker")
    args = ap.parse_args()
    if args.worker:
        with open(args.worker) as f:
            print(json.dumps(worker(json.load(f))))
        return

    builds = ([("before", args.before)] if args.before is not None else []) + (
        [("after", args.after)] if args.after != "none" else [])
    base = tempfile.mkdtemp(prefix="tavik_skills_registry_")
    kinds = ("fresh", "warm", "fresh_cpu", "warm_cpu")
    times: dict[str, dict[str, list[float]]] = {b: {k: [] for k in kinds} for b, _ in builds}
    try:
        paths = make_skills(os.path.join(base, "skills"), args.skills, args.seed)
        cfgs = {}
        for build, so in builds:
            home = os.path.join(base, f"home-{build}")
            os.makedirs(home)
            cfgs[build] = {"root": os.path.join(base, f"catalog-{build}"), "paths": paths, "time": False}
            setup = run_worker(cfgs[build], so, home)
            if setup["setup_status"] != ["miss"]:
                sys.exit(f"{build}: the first registration answered {setup['setup_status']}, not all 'miss'")
            print(f"{build}: {args.skills} skills registered (miss) in {setup['setup_s']:.1f} s", file=sys.stderr)
            cfgs[build]["time"] = True
        for k in range(args.rounds):
            for build, so in (builds if k % 2 == 0 else builds[::-1]):
                r = run_worker(cfgs[build], so, os.path.join(base, f"home-{build}"))
                for kind in ("fresh", "warm"):
                    if r[f"{kind}_status"] != ["hit"]:
                        sys.exit(f"{build}: a {kind} registration answered {r[f'{kind}_status']}, not all 'hit'")
                    times[build][kind].append(r[f"{kind}_s"])
                    times[build][f"{kind}_cpu"].append(r[f"{kind}_cpu_s"])
                print(f"round {k + 1}, {build}: fresh {r['fresh_s'] * 1000:.0f} ms (CPU {r['fresh_cpu_s'] * 1000:.0f}), "
                      f"warm {r['warm_s'] * 1000:.0f} ms (CPU {r['warm_cpu_s'] * 1000:.0f})", file=sys.stderr)
    finally:
        shutil.rmtree(base, ignore_errors=True)

    print(f"Registration of {args.skills} real-size skills, every entry a hit; median of {args.rounds} rounds, "
          f"one process per build and round:")
    print("| build | fresh process ms | fresh process CPU ms | warm (second registration) ms | warm CPU ms |")
    print("|---|---|---|---|---|")
    med = {b: {kind: statistics.median(v) for kind, v in t.items()} for b, t in times.items()}
    for build, m in med.items():
        print(f"| {build} | {m['fresh'] * 1000:.0f} | {m['fresh_cpu'] * 1000:.0f} | {m['warm'] * 1000:.0f} "
              f"| {m['warm_cpu'] * 1000:.0f} |")
    if "before" in med and "after" in med:
        for kind in kinds:
            ratio = med["after"][kind] / med["before"][kind]
            label = kind.replace("_cpu", " (CPU time)")
            print(f"- {label}: after / before = {ratio:.3f} <= {TARGET} -> {'met' if ratio <= TARGET else 'NOT met'}")


if __name__ == "__main__":
    main()
