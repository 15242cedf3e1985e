"""A process whose main thread exits while daemon threads are inside the module's calls ends
as the interpreter ends it: exit code 0, never an abort, and never a cache freed under a
thread still at work. Each call runs 20 times (exit_loops.py), in parallel processes; the
skill entries that the disk writer wrote around the exit are complete or absent afterwards."""
import concurrent.futures
import json
import os
import shutil
import subprocess
import sys

import pytest

from native_loader import run_fresh

HERE = os.path.dirname(os.path.abspath(__file__))
RUNS = 20
# What a fault leaves on standard error when it cannot change the exit code any more: a
# sanitizer's report from a daemon thread races with the exit of the main thread.
FAULTS = ("terminate called", "Sanitizer", "runtime error:", "FATAL")
CALLS = ("tools", "coordinate_bm25_prune", "search_skills_and_select", "count_tokens_batch",
         "build_catalog_from_tools", "ensure_skills_registry")


def exit_runs(call, folder):
    """Runs exit_loops.py RUNS times, each in a folder of its own; returns their folders and
    completed processes."""
    env = dict(os.environ, TAVIK_CACHE_ASYNC_DISK="1")
    folders = [str(folder / f"run{i}") for i in range(RUNS)]

    def run(run_folder):
        return subprocess.run([sys.executable, os.path.join(HERE, "exit_loops.py"), call, run_folder],
                              capture_output=True, text=True, env=env, timeout=300)
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(2, os.cpu_count() or 2)) as pool:
        return folders, list(pool.map(run, folders))


@pytest.mark.parametrize("call", CALLS)
def test_exit_while_threads_are_inside_a_call(tmp_path, call):
    folders, procs = exit_runs(call, tmp_path)
    failed = [(p.returncode, p.stderr[-2000:]) for p in procs
              if p.returncode != 0 or "main exits" not in p.stdout or any(m in p.stderr for m in FAULTS)]
    assert not failed, f"{len(failed)} of {RUNS} runs failed; first: {failed[0]}"
    if call == "ensure_skills_registry":
        check_entries(folders)
    for folder in folders:  # thousands of files: not kept for later sessions to clear
        shutil.rmtree(folder, ignore_errors=True)


def check_entries(folders):
    """Every file the runs left in their entry folders (the writers' temporaries aside) reads
    whole, and registering each run's skill files again, in a fresh process, reuses an entry
    only where it holds what the skill builds: a registration under an empty folder gives the
    same document."""
    files = 0
    for folder in folders:
        for dirpath, _, names in os.walk(os.path.join(folder, "catalog", "entries")):
            for name in names:
                if name.startswith(".") and name.endswith(".tmp"):
                    continue
                files += 1
                if name.endswith(".json"):
                    with open(os.path.join(dirpath, name), encoding="utf-8") as f:
                        json.load(f)
    assert files > 0
    proc = run_fresh(f"""
        import glob, json, os
        import tavik_indexer._native as nat
        statuses = []
        for folder in {folders!r}:
            sources = sorted(glob.glob(os.path.join(folder, "sources", "*.md")))
            root = os.path.join(folder, "catalog")
            again = nat.ensure_skills_registry(sources, root, None, "bm25", "default", None)
            fresh = nat.ensure_skills_registry(sources, os.path.join(folder, "fresh"), None, "bm25", "default", None)
            assert [r["content_sha256"] for r in again] == [r["content_sha256"] for r in fresh]
            for a, m in zip(again, fresh):
                assert a["document"] == m["document"], a["entry_dir"]
                statuses.append(a["cache_status"])
        print(json.dumps(statuses))
    """, env={"TAVIK_CACHE_ASYNC_DISK": "0"})
    statuses = json.loads(proc.stdout)
    assert set(statuses) <= {"hit", "miss"}
    assert "hit" in statuses  # the entries queued before the exit were written
