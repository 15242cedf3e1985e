"""Catalog index build: build_catalog_index beside the token counting it cannot avoid.

Generates a deterministic set of realistic tools (each with 10-16 properties, nested objects,
arrays of objects, enums partly shared between tools) and times, as medians over --repeat
rounds, both wall-clock time and CPU time (the process's own, all its threads together):

- build_catalog_index(entries, enums): decomposition, every file text, both metadata files and
  the token count of every listed file (the whole one-call build, result conversion included);
- count_tokens_batch over exactly the texts the enrichment counts (the compact JSON of each
  listed JSON file, the text of each enum-value file);
- tiktoken counting the same texts (`len(enc.encode(t, allowed_special="all"))` in a loop, the
  reference tokenizer built from our own rank tables in data/bpe).

build_catalog_index makes the tools' files and counts on a few threads and converts its result
on the calling thread meanwhile; count_tokens_batch and tiktoken run on one thread. So the wall
ratio is what a caller waits, and the CPU ratio is the whole work done (about what a single
thread would take: `catalog_bench` gives the build on one thread, natively).

It checks that the counts agree with the metadata the build wrote, and reports each
contender's peak memory growth (in a fresh process, after the input is made: the resident
size's high-water mark during the call minus the resident size before it). Targets: the build within 2x of count_tokens_batch over its texts, so at
least 2x faster than tiktoken's counting alone.

The module is `tavik_indexer._native`, or the file TAVIK_NATIVE_SO names (as in the tests).

Usage: python bench/bench_catalog.py [--tools 1000] [--repeat 5] [--dump FILE]

--dump writes the generated input ({"entries": [...], "enums": [...]}) to FILE and exits, for
the native phase benchmark: build/dev/catalog_bench FILE [iterations] [one_call].
"""
from __future__ import annotations

import argparse
import json
import os
import random
import statistics
import subprocess
import sys
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(REPO, "tests", "python"))
sys.path.insert(0, os.path.join(REPO, "bench"))
from native_loader import _PRELUDE, load_native  # noqa: E402

nat = load_native()

SERVERS = ["github", "linear", "slack", "drive", "calendar", "jira", "notion", "stripe"]
VERBS = ["create", "update", "list", "search", "delete", "export", "archive", "assign", "sync", "get"]
NOUNS = ["issue", "file", "page", "user", "invoice", "event", "channel", "comment", "project", "label"]
WORDS = ("the a of to and in for with on by from when which that each every request result page item "
         "value field filter sort order limit offset cursor token owner status state priority label "
         "team member folder workspace message thread reply draft schedule due date time zone region").split()
# Enum vocabularies shared by many tools, so their value files are shared too.
SHARED_ENUMS = [
    ["asc", "desc"],
    ["open", "closed", "all"],
    ["low", "medium", "high", "urgent"],
    ["json", "csv", "markdown", "html"],
    ["UTC", "Europe/Berlin", "America/New_York", "Asia/Tokyo"],
    ["created", "updated", "popularity", "long-running"],
]


def sentence(rng: random.Random, lo: int = 6, hi: int = 18) -> str:
    words = [rng.choice(WORDS) for _ in range(rng.randint(lo, hi))]
    return " ".join(words).capitalize() + "."


def prop(rng: random.Random, depth: int) -> dict:
    kind = rng.random()
    if depth < 2 and kind < 0.15:
        inner = {f"{rng.choice(WORDS)}_{k}": prop(rng, depth + 1) for k in range(rng.randint(2, 5))}
        return {"type": "object", "description": sentence(rng), "properties": inner,
                "required": rng.sample(sorted(inner), 1)}
    if depth < 2 and kind < 0.25:
        inner = {f"{rng.choice(WORDS)}_{k}": prop(rng, depth + 1) for k in range(rng.randint(2, 4))}
        return {"type": "array", "description": sentence(rng), "items": {"type": "object", "properties": inner}}
    if kind < 0.45:
        values = rng.choice(SHARED_ENUMS) if rng.random() < 0.6 else [
            f"{rng.choice(WORDS)}_{rng.randint(0, 9999)}" for _ in range(rng.randint(2, 6))]
        return {"type": "string", "description": sentence(rng), "enum": list(values)}
    if kind < 0.6:
        return {"type": "integer", "description": sentence(rng), "minimum": 0, "maximum": rng.randint(10, 1000)}
    if kind < 0.7:
        return {"type": "boolean", "description": sentence(rng), "default": rng.random() < 0.5}
    return {"type": "string", "description": sentence(rng, 8, 30)}


def make_tools(n: int, seed: int = 7) -> list[dict]:
    rng = random.Random(seed)
    tools = []
    for i in range(n):
        props = {f"{rng.choice(WORDS)}_{k}": prop(rng, 0) for k in range(rng.randint(10, 16))}
        name = f"{rng.choice(VERBS)}_{rng.choice(NOUNS)}_{i}"
        if rng.random() < 0.4:
            name = f"mcp__{rng.choice(SERVERS)}__{name}"
        tools.append({
            "name": name,
            "description": " ".join(sentence(rng) for _ in range(rng.randint(1, 4))),
            "input_schema": {"type": "object", "properties": props, "required": rng.sample(sorted(props), 2)},
        })
    return tools


def counted_texts(files: dict[str, str]) -> tuple[list[str], int]:
    """The texts the enrichment counts, and the total the metadata files hold for them."""
    full = json.loads(files["schemas/full/metadata.json"])
    entries = (full["files"] if "files" in full else [full]) + json.loads(files["schemas/decomposed/metadata.json"])
    texts = []
    for e in entries:
        text = files[e["file_path"]]
        if e["file_path"].endswith(".json"):
            text = json.dumps(json.loads(text), separators=(",", ":"), ensure_ascii=False, sort_keys=True)
        texts.append(text)
    return texts, sum(e["token_count"] for e in entries)


def reference():
    from bench_tokens import reference as load

    return load("cl100k_base")


def median_time(fn, repeat: int) -> tuple[float, float, object]:
    """Median wall-clock and median CPU seconds of fn(), and its last result."""
    walls, cpus, result = [], [], None
    for _ in range(repeat):
        result = None  # the previous result is freed outside the timing
        w0, c0 = time.perf_counter(), time.process_time()
        result = fn()
        cpus.append(time.process_time() - c0)
        walls.append(time.perf_counter() - w0)
    return statistics.median(walls), statistics.median(cpus), result


def status_kb(field: str) -> int:
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise KeyError(field)


def reset_peak() -> None:
    # Writing 5 to clear_refs resets the resident high-water mark (Linux 4.0 and later).
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")


def peak_growth_mb(contender: str, n_tools: int) -> float:
    """Maximum resident size growth of one run of the contender in a fresh interpreter."""
    code = _PRELUDE + f"""
import sys
sys.path.insert(0, {os.path.join(REPO, 'bench')!r})
import bench_catalog as b
tools = b.make_tools({n_tools})
conv = b.nat.anthropic_tools_to_catalog_entries(tools)
entries, enums = conv["entries"], conv["enums"]
texts = b.counted_texts(b.nat.build_catalog_index(entries, enums)["files"])[0] if {contender!r} != "build" else None
enc = b.reference() if {contender!r} == "tiktoken" else None
b.nat.count_tokens("warm up")
before = b.status_kb("VmRSS")
b.reset_peak()
if {contender!r} == "build":
    out = b.nat.build_catalog_index(entries, enums)
elif {contender!r} == "batch":
    out = b.nat.count_tokens_batch(texts)
else:
    out = [len(enc.encode(t, allowed_special="all")) for t in texts]
print((b.status_kb("VmHWM") - before) / 1024)
"""
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout
    return float(out.split()[-1])


def main() -> None:
    ap = argparse.ArgumentParser()
    ap.add_argument("--tools", type=int, default=1000)
    ap.add_argument("--repeat", type=int, default=5)
    ap.add_argument("--dump", metavar="FILE", help="write the input of catalog_bench to FILE and exit")
    args = ap.parse_args()

    tools = make_tools(args.tools)
    conv = nat.anthropic_tools_to_catalog_entries(tools)
    entries, enums = conv["entries"], conv["enums"]
    if args.dump:
        with open(args.dump, "w", encoding="utf-8") as f:
            json.dump({"entries": entries, "enums": enums}, f)
        return
    nat.count_tokens("warm up")  # the encoder loads on the first count

    w_build, c_build, built = median_time(lambda: nat.build_catalog_index(entries, enums), args.repeat)
    texts, meta_total = counted_texts(built["files"])
    w_batch, c_batch, counts = median_time(lambda: nat.count_tokens_batch(texts), args.repeat)
    # Enum files count at least 1 token; no text here is empty, so the totals must agree.
    if sum(counts) != meta_total:
        raise SystemExit(f"counts differ: metadata {meta_total}, count_tokens_batch {sum(counts)}")
    enc = reference()
    w_ref, c_ref, ref_total = median_time(lambda: sum(len(enc.encode(t, allowed_special="all")) for t in texts),
                                          args.repeat)
    if ref_total != meta_total:
        raise SystemExit(f"counts differ: metadata {meta_total}, tiktoken {ref_total}")

    n_props = sum(1 for p in built["files"] if p.startswith("schemas/decomposed/") and p.count("/") > 2)
    mb = sum(len(t.encode()) for t in texts) / 1e6
    print(f"{args.tools} tools, {len(built['files'])} files ({n_props} property chunks), "
          f"{len(texts)} counted texts, {mb:.2f} MB, {meta_total} tokens; median of {args.repeat}; "
          f"load average {os.getloadavg()[0]:.1f}")
    print(f"{'contender':<44} {'wall ms':>9} {'CPU ms':>9} {'peak MB':>8} {'wall vs build':>14}")
    rows = [
        ("build_catalog_index (whole build, threads)", w_build, c_build, "build"),
        ("count_tokens_batch (its texts, one thread)", w_batch, c_batch, "batch"),
        ("tiktoken encode loop (its texts)", w_ref, c_ref, "tiktoken"),
    ]
    for label, w, c, key in rows:
        peak = peak_growth_mb(key, args.tools)
        print(f"{label:<44} {w * 1e3:9.1f} {c * 1e3:9.1f} {peak:8.1f} {w / w_build:13.2f}x")
    print(f"\nbuild / count_tokens_batch: wall {w_build / w_batch:.2f} (target < 2), CPU {c_build / c_batch:.2f}; "
          f"tiktoken / build: wall {w_ref / w_build:.2f} (target > 2), CPU {c_ref / c_build:.2f}")


if __name__ == "__main__":
    main()
