"""JSON round trip of a large tool catalog: our parser + compact writer against orjson and json.

Generates a realistic catalog of 1000 tools in the Anthropic tool format (name, description,
input_schema with nested properties, enums, descriptions, required lists, some non-ASCII
text) deterministically into a temporary file, runs the native `json_bench` executable on it
and times orjson.loads + orjson.dumps and json.loads + json.dumps on the same bytes. Prints one
row per contender with the median time per round trip and the ratio to orjson; the Python-side
contenders run in turns, one call each per round in a shuffled order, so all of them see the
same machine load.

The native benchmark is found through the environment variable TAVIK_JSON_BENCH, else as the
newest build/*/json_bench (built when CMake runs with -DTAVIK_TESTS=ON).

When `tavik_indexer._native` imports (TAVIK_NATIVE_SO may name a built .so, as in the tests),
two module rows follow. `collect_enums(catalog)` converts the whole catalog from Python objects
to a JSON value and walks it: the Python -> JSON conversion. `collect_enums({"enum": [catalog]})`
gives the catalog back as new Python objects: the whole round trip Python -> JSON -> Python
(plus one native copy of the value), the counterpart of orjson.loads(orjson.dumps(obj)).
The closing lines give the two conversions as ratios: collect_enums(catalog) to orjson.dumps,
and the round trip minus collect_enums(catalog) to orjson.loads, and the native copy + free of
the parsed tree to orjson.dumps: the floor under the first ratio. The native rows "copy of the
parsed tree" and "free of that copy" show what building and dropping the JSON tree costs by
itself, under any conversion.

Usage: python bench/bench_convert.py [--tools 1000] [--iterations 50] [--seed 7]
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

WORDS = (
    "the a of to and in for with on by from repository issue pull request file folder "
    "branch commit user account team project task calendar event message channel thread "
    "document page table row column query filter sort limit offset cursor token status "
    "label comment review deploy build release version schema field value record index "
    "search create update delete list get fetch send upload download archive restore"
).split()
NON_ASCII = ["café", "naïve", "München", "—", "→", "日本語", "中文说明", "emoji 🚀", "Ωmega", "Zürich"]
SERVERS = ["github", "slack", "linear", "notion", "jira", "gdrive", "postgres", "stripe"]
VERBS = ["create", "update", "delete", "list", "get", "search", "archive", "sync", "export", "import"]
NOUNS = ["issue", "pull_request", "message", "channel", "page", "ticket", "file", "customer",
         "invoice", "record", "branch", "comment", "event", "user", "report"]


def sentence(rng: random.Random, n_min: int, n_max: int) -> str:
    words = [rng.choice(WORDS) for _ in range(rng.randint(n_min, n_max))]
    if rng.random() < 0.25:
        words.insert(rng.randrange(len(words) + 1), rng.choice(NON_ASCII))
    text = " ".join(words)
    if rng.random() < 0.1:
        text += ' (use "quotes" and \\ backslashes\nwith care)'
    return text[0].upper() + text[1:] + "."


def prop_schema(rng: random.Random, depth: int) -> dict:
    kind = rng.choices(["string", "integer", "number", "boolean", "array", "object", "enum"],
                       weights=[30, 12, 6, 8, 10, 8 if depth < 3 else 0, 14])[0]
    schema: dict = {"description": sentence(rng, 4, 18)}
    if kind == "enum":
        schema["type"] = "string"
        schema["enum"] = [f"{rng.choice(WORDS)}_{i}" if rng.random() < 0.8 else rng.choice(NON_ASCII)
                          for i in range(rng.randint(2, 10))]
        if rng.random() < 0.4:
            schema["default"] = schema["enum"][0]
    elif kind == "integer":
        schema["type"] = "integer"
        schema["minimum"] = rng.choice([0, 1, -100])
        schema["maximum"] = rng.choice([10, 100, 1000, 2**31 - 1])
        if rng.random() < 0.3:
            schema["default"] = 10
    elif kind == "number":
        schema["type"] = "number"
        schema["minimum"] = 0.0
        schema["maximum"] = rng.choice([1.0, 0.5, 100.25, 1e6])
    elif kind == "boolean":
        schema["type"] = "boolean"
        schema["default"] = rng.random() < 0.5
    elif kind == "array":
        schema["type"] = "array"
        schema["items"] = prop_schema(rng, depth + 1) if depth < 3 else {"type": "string"}
        schema["maxItems"] = rng.choice([10, 50, 100])
    elif kind == "object":
        schema.update(object_schema(rng, depth + 1, rng.randint(2, 5)))
    else:
        schema["type"] = "string"
        if rng.random() < 0.2:
            schema["format"] = rng.choice(["date-time", "uri", "email"])
        if rng.random() < 0.15:
            schema["pattern"] = "^[a-z0-9_\\-]+$"
    return schema


def object_schema(rng: random.Random, depth: int, n_props: int) -> dict:
    props = {}
    for i in range(n_props):
        name = f"{rng.choice(NOUNS)}_{rng.choice(WORDS)}" if i % 3 else rng.choice(NOUNS)
        props[name] = prop_schema(rng, depth)
    names = list(props)
    required = sorted(rng.sample(names, rng.randint(0, min(3, len(names)))))
    return {"type": "object", "properties": props, "required": required}


def make_catalog(n_tools: int, seed: int) -> list:
    rng = random.Random(seed)
    tools = []
    for i in range(n_tools):
        name = f"{rng.choice(VERBS)}_{rng.choice(NOUNS)}_{i}"
        if rng.random() < 0.5:
            name = f"mcp__{rng.choice(SERVERS)}__{name}"
        tools.append({
            "name": name,
            "description": " ".join(sentence(rng, 8, 30) for _ in range(rng.randint(1, 4))),
            "input_schema": object_schema(rng, 1, rng.randint(2, 12)),
        })
    return tools


def find_json_bench() -> str:
    env = os.environ.get("TAVIK_JSON_BENCH")
    if env:
        return env
    found = [p for p in glob.glob(os.path.join(REPO, "build", "*", "json_bench")) if os.access(p, os.X_OK)]
    # A sanitizer build would time the sanitizer; prefer the others.
    plain = [p for p in found if "asan" not in p and "san" not in os.path.basename(os.path.dirname(p))]
    pool = plain or found
    if not pool:
        sys.exit("json_bench not found: build with -DTAVIK_TESTS=ON or set TAVIK_JSON_BENCH")
    return max(pool, key=os.path.getmtime)


def load_native():
    """The module as the tests load it (TAVIK_NATIVE_SO honoured), or None when it is not built."""
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "python"))
    try:
        from native_loader import load_native as load  # noqa: PLC0415

        return load()
    except Exception:  # noqa: BLE001 - any failure just drops the optional rows
        return None


def interleaved_medians(contenders: dict, iterations: int) -> dict:
    """Median ns per call of each contender, run in turns so that all of them see the same load
    on a shared machine (timed one after the other, a busy spell lands on one and skews ratios).
    The order of the turns changes every round: what ran just before a call (and left the caches
    in its own state) measurably shifts its time."""
    for fn in contenders.values():
        fn()  # warm-up
    times = {name: [] for name in contenders}
    order = list(contenders)
    rng = random.Random(0)
    for _ in range(iterations):
        rng.shuffle(order)
        for name in order:
            t0 = time.perf_counter_ns()
            contenders[name]()
            times[name].append(time.perf_counter_ns() - t0)
    return {name: statistics.median(t) for name, t in times.items()}


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--tools", type=int, default=1000)
    ap.add_argument("--iterations", type=int, default=50)
    ap.add_argument("--seed", type=int, default=7)
    args = ap.parse_args()

    catalog = make_catalog(args.tools, args.seed)
    data = json.dumps(catalog, ensure_ascii=False, indent=2).encode()
    text = data.decode()

    with tempfile.NamedTemporaryFile("wb", suffix=".json", delete=False) as f:
        f.write(data)
        path = f.name
    try:
        exe = find_json_bench()
        out = subprocess.run([exe, path, str(args.iterations)], check=True, capture_output=True, text=True)
        native = json.loads(out.stdout)
    finally:
        os.unlink(path)

    rows = []
    ours = native["parse_write_ns_per_iter"]
    rows.append(("ours parse+write_compact", ours))
    rows.append(("  ours parse only", native["parse_ns_per_iter"]))
    rows.append(("  ours write_compact only", native["write_ns_per_iter"]))
    rows.append(("  ours copy of the parsed tree", native["copy_ns_per_iter"]))
    rows.append(("  ours free of that copy", native["free_ns_per_iter"]))
    parsed = orjson.loads(data)
    contenders = {
        "orjson loads+dumps": lambda: orjson.dumps(orjson.loads(data)),
        "  orjson loads only": lambda: orjson.loads(data),
        "  orjson dumps only": lambda: orjson.dumps(parsed),
        "json loads+dumps": lambda: json.dumps(json.loads(text), ensure_ascii=False, separators=(",", ":")),
    }
    native_mod = load_native()
    has_module = native_mod is not None and hasattr(native_mod, "collect_enums")
    if has_module:
        wrapped = {"enum": [parsed]}
        contenders["module collect_enums(catalog) [py->JSON conversion + walk]"] = lambda: native_mod.collect_enums(parsed)
        contenders["module round trip py->JSON->py [collect_enums]"] = lambda: native_mod.collect_enums(wrapped)
    medians = interleaved_medians(contenders, args.iterations)
    rows.extend(medians.items())
    orj = medians["orjson loads+dumps"]
    ratios = {}
    if has_module:
        to_json = medians["module collect_enums(catalog) [py->JSON conversion + walk]"]
        round_trip = medians["module round trip py->JSON->py [collect_enums]"]
        # The second half: the round trip minus the first; it includes the native copy that
        # collect_enums makes of what it returns (the "copy of the parsed tree" row above).
        rows.append(("  module JSON->py (round trip minus collect_enums)", round_trip - to_json))
        ratios = {"py_to_json_vs_orjson_dumps": round(to_json / medians["  orjson dumps only"], 2),
                  "json_to_py_vs_orjson_loads": round((round_trip - to_json) / medians["  orjson loads only"], 2),
                  # What building and freeing a tree of this shape costs with no Python at all
                  # (native copy + free, warm): the floor under the first ratio.
                  "tree_copy_and_free_vs_orjson_dumps": round(
                      (native["copy_ns_per_iter"] + native["free_ns_per_iter"]) / medians["  orjson dumps only"], 2)}

    print(f"catalog: {args.tools} tools, {len(data)} bytes (pretty input), "
          f"{native['compact_bytes']} bytes compact; median of {args.iterations} iterations")
    print(f"native benchmark: {exe}")
    width = max(len(r[0]) for r in rows)
    print(f"{'contender':<{width}}  {'ms/iter':>9}  {'MB/s':>8}  {'vs orjson':>9}")
    for label, ns in rows:
        mbps = len(data) / (ns / 1e9) / 1e6
        print(f"{label:<{width}}  {ns / 1e6:9.3f}  {mbps:8.1f}  {ns / orj:8.2f}x")
    for name, ratio in ratios.items():
        print(f"{name}: {ratio:.2f}x")
    print(json.dumps({"ours_ns": ours, "orjson_ns": orj, "ratio_ours_over_orjson": round(ours / orj, 3), **ratios}))


if __name__ == "__main__":
    main()
