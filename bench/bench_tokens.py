"""Token counting: count_tokens and count_tokens_batch beside tiktoken's encode.

Builds a deterministic corpus of at least 5 MB of mixed text (Python standard-library
sources as code and English docstrings, JSON tool schemas, and multilingual prose with CJK,
Hindi, Arabic, emoji and runs of white space), cut into documents of 0.5-8 KB. For each
encoding it times, as medians over --repeat rounds, single-threaded and with every special
token allowed on both sides:

- tiktoken: `enc.encode(doc, allowed_special="all")` for every document (the reference
  tokenizer built from our own rank tables in data/bpe, so nothing is downloaded);
- ours: `count_tokens(doc)` for every document, and one `count_tokens_batch(docs)` call.

It checks that the total counts agree, prints MB/s and the ratio to tiktoken, and times the
first count in a fresh process (import excluded; the encoder loads on that first count).

Long texts without boundaries (--long-mb, default 10 MB each: one letter repeated, spaces,
CJK): one count_tokens call each in a fresh process, with its time, MB/s and the process's
peak memory (VmHWM, the interpreter and the encoder included) as a multiple of the text's size; the counts are checked against
tiktoken on a 20 kB text of each kind (tiktoken itself is quadratic on such pieces).

The module is `tavik_indexer._native`, or the file TAVIK_NATIVE_SO names (as in the tests).

Usage: python bench/bench_tokens.py [--mb 5] [--repeat 5] [--encodings cl100k_base o200k_base]
       [--long-mb 10]
"""
from __future__ import annotations

import argparse
import base64
import glob
import json
import os
import random
import statistics
import subprocess
import sys
import sysconfig
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DATA = os.path.join(REPO, "data", "bpe")

# The module as the tests load it (TAVIK_NATIVE_SO honoured), here and, through the
# loader's prelude, in the fresh interpreters that time the first count.
sys.path.insert(0, os.path.join(REPO, "tests", "python"))
from native_loader import _PRELUDE, load_native  # noqa: E402

nat = load_native()

PROSE = [
    "The committee met on Tuesday to review the quarterly figures, which showed a modest rise in revenue. ",
    "Don't forget: we'll ship it when it's ready, and they've said they'd WAIT if it's BETTER. ",
    "東京は日本の首都であり、世界で最も人口の多い都市圏の一つです。北京是中华人民共和国的首都。",
    "서울특별시는 대한민국의 수도이자 최대 도시이다. ",
    "हिन्दी भारत की राजभाषा है और करोड़ों लोग इसे बोलते हैं। ",
    "اللغة العربية من أكثر اللغات انتشارا في العالم، ويتحدثها أكثر من ٤٠٠ مليون نسمة. ",
    "Привет, мир! Это пример текста на русском языке. ",
    "Emoji: 👩‍👩‍👧‍👦 🏳️‍🌈 👍🏽 ❤️ 🇯🇵 🚀✨ — done. ",
    "Numbers 1234567890, 3.14159, 2,718,281 and dates 2024-05-17T12:34:56Z. ",
    "\n\n    indented block\n\t\ttabbed\n" + " " * 40 + "\n\n\n",
    "<|endoftext|> separators and fragments <|endoftext| <|fim_prefix|> ",
]


def build_corpus(target_bytes: int, seed: int = 5) -> list[str]:
    rng = random.Random(seed)
    docs: list[str] = []
    size = 0

    def add(text: str) -> None:
        nonlocal size
        docs.append(text)
        size += len(text.encode())

    stdlib = sysconfig.get_paths()["stdlib"]
    files = sorted(glob.glob(os.path.join(stdlib, "*.py")))
    code_budget = target_bytes * 55 // 100
    for path in files:
        if size >= code_budget:
            break
        try:
            text = open(path, encoding="utf-8").read()
        except (UnicodeDecodeError, OSError):
            continue
        for i in range(0, len(text), 4096):
            add(text[i:i + 4096])
    json_budget = size + target_bytes * 20 // 100
    verbs = ["create", "update", "list", "search", "delete", "export"]
    nouns = ["issue", "file", "page", "user", "invoice", "event", "channel"]
    while size < json_budget:
        tool = {
            "name": f"{rng.choice(verbs)}_{rng.choice(nouns)}_{rng.randint(0, 999)}",
            "description": "".join(rng.choice(PROSE[:2]) for _ in range(rng.randint(1, 3))),
            "input_schema": {
                "type": "object",
                "properties": {
                    f"field_{k}": {"type": rng.choice(["string", "integer", "boolean"]),
                                   "description": rng.choice(PROSE[:2]),
                                   "enum": [f"v{rng.randint(0, 99)}" for _ in range(rng.randint(0, 4))]}
                    for k in range(rng.randint(1, 8))
                },
                "required": ["field_0"],
            },
        }
        add(json.dumps(tool, indent=rng.choice([None, 2]), ensure_ascii=False))
    while size < target_bytes:
        n = rng.randint(4, 40)
        add("".join(rng.choice(PROSE) for _ in range(n)))
    rng.shuffle(docs)
    return docs


def reference(name: str):
    import tiktoken

    spec = json.load(open(os.path.join(DATA, "encodings.json")))[name]
    ranks = {}
    with open(os.path.join(DATA, f"{name}.tiktoken"), "rb") as f:
        for line in f:
            if line.strip():
                token, rank = line.split()
                ranks[base64.b64decode(token)] = int(rank)
    return tiktoken.Encoding(name=f"local_{name}", pat_str=spec["pat_str"], mergeable_ranks=ranks,
                             special_tokens=spec["special_tokens"])


def median_time(fn, repeat: int) -> tuple[float, object]:
    times, result = [], None
    for _ in range(repeat):
        t0 = time.perf_counter()
        result = fn()
        times.append(time.perf_counter() - t0)
    return statistics.median(times), result


def first_count_ms(name: str, runs: int = 5) -> tuple[float, float]:
    """Median (import, first count) times in ms of fresh interpreters."""
    # cl100k_base is the default and loads on the first count; any other encoding loads when
    # it is configured.
    load = "" if name == "cl100k_base" else f"nat.configure_tokenizer_defaults({name!r})\n"
    code = "import time\nt0 = time.perf_counter()\n" + _PRELUDE + f"""
from tavik_indexer import _native as nat
t1 = time.perf_counter()
{load}nat.count_tokens("hello world")
t2 = time.perf_counter()
print((t1 - t0) * 1e3, (t2 - t1) * 1e3)
"""
    imports, firsts = [], []
    for _ in range(runs):
        out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout
        a, b = map(float, out.split())
        imports.append(a)
        firsts.append(b)
    return statistics.median(imports), statistics.median(firsts)


LONG_TEXTS = {"letter a": "a", "spaces": " ", "CJK": "\u6771\u4eac\u90fd\u5e02"}


def long_text(kind: str, n_bytes: int) -> str:
    unit = LONG_TEXTS[kind]
    return unit * (n_bytes // len(unit.encode()))


def long_count(kind: str, n_bytes: int, encoding: str) -> tuple[int, float, int]:
    """(count, seconds, peak RSS in bytes) of one count_tokens call in a fresh process."""
    unit = LONG_TEXTS[kind]
    # VmHWM is the peak of this process's own memory (ru_maxrss can carry the parent's peak
    # over from the fork).
    code = _PRELUDE + f"""
import time
from tavik_indexer import _native as nat
nat.configure_tokenizer_defaults({encoding!r}, "all")
text = {unit!r} * {n_bytes // len(unit.encode())}
t0 = time.perf_counter()
n = nat.count_tokens(text)
t = time.perf_counter() - t0
hwm = next(int(line.split()[1]) for line in open("/proc/self/status") if line.startswith("VmHWM:"))
print(n, t, hwm * 1024)
"""
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout
    n, t, peak = out.split()
    return int(n), float(t), int(peak)


def long_texts(mb: float, encodings: list[str]) -> None:
    n_bytes = int(mb * 1_000_000)
    print(f"\nlong texts without boundaries, {mb:g} MB each, one count_tokens call in a fresh process")
    print(f"{'encoding':<12} {'text':<10} {'time s':>7} {'MB/s':>7} {'peak RSS MB':>12} {'x input':>8} "
          f"{'tokens':>10}  tiktoken at 20 kB")
    for name in encodings:
        enc = reference(name)
        nat.configure_tokenizer_defaults(name, "all")
        for kind in LONG_TEXTS:
            sample = long_text(kind, 20_000)
            agree = len(enc.encode(sample, allowed_special="all")) == nat.count_tokens(sample)
            n, t, peak = long_count(kind, n_bytes, name)
            print(f"{name:<12} {kind:<10} {t:7.2f} {n_bytes / 1e6 / t:7.1f} {peak / 1e6:12.0f} "
                  f"{peak / n_bytes:8.1f} {n:10d}  {'same count' if agree else 'DIFFERENT COUNT'}")
            if not agree:
                raise SystemExit(f"{name} {kind}: count differs from tiktoken")
    nat.configure_tokenizer_defaults("cl100k_base", "all")


def main() -> None:
    ap = argparse.ArgumentParser()
    ap.add_argument("--mb", type=float, default=5.0)
    ap.add_argument("--repeat", type=int, default=5)
    ap.add_argument("--encodings", nargs="+", default=["cl100k_base", "o200k_base", "p50k_base", "r50k_base"])
    ap.add_argument("--long-mb", type=float, default=10.0)
    args = ap.parse_args()

    docs = build_corpus(int(args.mb * 1_000_000))
    mb = sum(len(d.encode()) for d in docs) / 1e6
    print(f"corpus: {len(docs)} documents, {mb:.2f} MB; single thread, all special tokens allowed")
    print(f"{'encoding':<12} {'contender':<34} {'time ms':>9} {'MB/s':>8} {'vs tiktoken':>12}")
    for name in args.encodings:
        enc = reference(name)
        nat.configure_tokenizer_defaults(name, "all")
        t_ref, ref_total = median_time(lambda: sum(len(enc.encode(d, allowed_special="all")) for d in docs),
                                       args.repeat)
        t_one, one_total = median_time(lambda: sum(nat.count_tokens(d) for d in docs), args.repeat)
        t_batch, batch = median_time(lambda: nat.count_tokens_batch(docs), args.repeat)
        if not (ref_total == one_total == sum(batch)):
            raise SystemExit(f"{name}: totals differ: tiktoken {ref_total}, count_tokens {one_total}, "
                             f"count_tokens_batch {sum(batch)}")
        for label, t in (("tiktoken encode (loop)", t_ref), ("count_tokens (loop)", t_one),
                         ("count_tokens_batch (one call)", t_batch)):
            print(f"{name:<12} {label:<34} {t * 1e3:9.1f} {mb / t:8.1f} {t_ref / t:11.2f}x")
    nat.configure_tokenizer_defaults("cl100k_base", "all")

    long_texts(args.long_mb, args.encodings)

    print("\nfresh process (median of 5): import, then first count (loads the encoding)")
    for name in args.encodings:
        imp, first = first_count_ms(name)
        print(f"{name:<12} import {imp:6.1f} ms   first count/load {first:6.1f} ms")


if __name__ == "__main__":
    main()
