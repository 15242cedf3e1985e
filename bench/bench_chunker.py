"""Cohesion chunking: bm25_cohesion_chunk on long Markdown documents, and how it grows.

Generates Markdown documents deterministically (headed sections on a handful of subjects,
prose paragraphs, bullet lists and fenced code) of about 50 KB, 100 KB, 200 KB, 500 KB and
1 MB (or the --sizes given, up to 16 MB and beyond), and for each size times, as medians:

- ours: one `bm25_cohesion_chunk(doc, config)` call through Python, in sentence mode with
  the defaults (BPE token counts, a 2048-token budget); with --word, in word mode; with
  --short-lines, on a document of short lines (a few words each) with chunk_size 12, where
  most chunks are small enough to be folded into a neighbour;
- the time per MB and its ratio to the smallest document's, which stays near 1 when the
  work grows linearly with the text;
- the breakdown from the native `chunker_bench` executable (no Python boundary): unit
  segmentation with token counting, the similarity curve (its index build, unit analysis
  and BM25 scoring) and the curve's share of the whole chunking;
- for the smaller documents, the same curve computed the direct way with tantivy (an index
  of the sentence units, one search per curve position over the whole corpus, the target's
  score read from the hits), beside our curve: the direct way does work proportional to
  positions times corpus, so it grows with the square of the text.

The native executable is found through TAVIK_CHUNKER_BENCH, else in the build folder of
TAVIK_NATIVE_SO, else as the newest build/*/chunker_bench (built when CMake runs with
-DTAVIK_TESTS=ON). The module is `tavik_indexer._native`, or the file TAVIK_NATIVE_SO names.

Usage: python bench/bench_chunker.py [--sizes 50 100 200 500 1000] [--repeat 5] [--word]
       [--short-lines] [--only-extra] [--tantivy-max 200]

The flat per-MB figures of the fold of small chunks: --sizes 1000 4000 16000 --word
--short-lines --only-extra --repeat 1.
"""
from __future__ import annotations

import argparse
import glob
import json
import os
import random
import subprocess
import sys
import tempfile

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(REPO, "tests", "python"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_timing import median_seconds  # noqa: E402

from native_loader import load_native  # noqa: E402
from tantivy_reference import tantivy_analyzer  # noqa: E402

SUBJECTS = {
    "deploy": "deploy release rollback cluster node pod container image registry canary traffic health probe "
              "replica service ingress certificate secret config manifest helm chart namespace",
    "billing": "invoice payment customer subscription plan price refund charge card currency tax receipt "
               "ledger balance credit debit account statement dunning trial upgrade",
    "search": "query index document score ranking term token stem analyzer posting segment shard relevance "
              "recall precision filter facet boost field schema snippet",
    "garden": "tomato bean soil compost water seed sprout leaf root sun shade mulch prune harvest bed fence "
              "trellis weed pest frost greenhouse",
    "auth": "login password token session cookie oauth scope consent role permission group user identity "
            "provider claim signature expiry refresh revoke audit",
    "storage": "bucket object blob file folder upload download checksum replica region archive retention "
               "lifecycle snapshot backup restore quota latency throughput",
}
GLUE = ("the a of to and in for with on by from when this that is are be will can must should may "
        "each every only also then after before while because so if").split()


def sentence(rng, words):
    n = rng.randint(6, 18)
    ws = [rng.choice(words) if rng.random() < 0.6 else rng.choice(GLUE) for _ in range(n)]
    ws[0] = ws[0].capitalize()
    return " ".join(ws) + rng.choice([". ", ". ", ". ", "! ", "? "])


def markdown(target_bytes, seed=7):
    rng = random.Random(seed)
    subjects = list(SUBJECTS)
    out, size, section = [], 0, 0
    while size < target_bytes:
        subject = subjects[section % len(subjects)] if section % 3 else rng.choice(subjects)
        words = SUBJECTS[subject].split()
        part = [f"{'#' * rng.randint(1, 3)} {subject.title()} notes {section}\n\n"]
        for _ in range(rng.randint(2, 5)):
            kind = rng.random()
            if kind < 0.6:
                part.append("".join(sentence(rng, words) for _ in range(rng.randint(3, 8))).rstrip() + "\n\n")
            elif kind < 0.85:
                part.append("".join(f"- {sentence(rng, words).strip()}\n" for _ in range(rng.randint(3, 7))) + "\n")
            else:
                lines = [f"    {rng.choice(words)}_{i} = {rng.randint(0, 999)}  # {rng.choice(words)}"
                         for i in range(rng.randint(3, 8))]
                part.append("```python\n" + "\n".join(lines) + "\n```\n\n")
        text = "".join(part)
        out.append(text)
        size += len(text.encode())
        section += 1
    return "".join(out)


def short_lines(target_bytes, seed=11):
    """Lines of two to six words, a blank line now and then: many tiny units and chunks."""
    rng = random.Random(seed)
    words = " ".join(SUBJECTS.values()).split()
    out, size = [], 0
    while size < target_bytes:
        line = " ".join(rng.choice(words) for _ in range(rng.randint(2, 6))) + ("\n\n" if rng.random() < 0.1 else "\n")
        out.append(line)
        size += len(line)
    return "".join(out)


def find_native_bench():
    exe = os.environ.get("TAVIK_CHUNKER_BENCH")
    so = os.environ.get("TAVIK_NATIVE_SO")
    if not exe and so:
        beside = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(so)))), "chunker_bench")
        exe = beside if os.path.exists(beside) else None
    if not exe:
        found = sorted(glob.glob(os.path.join(REPO, "build", "*", "chunker_bench")), key=os.path.getmtime)
        exe = found[-1] if found else None
    return exe


def native_breakdown(exe, config, docs, iterations):
    with tempfile.TemporaryDirectory() as tmp:
        cfg = os.path.join(tmp, "config.json")
        with open(cfg, "w") as f:
            json.dump(config, f)
        paths = []
        for i, doc in enumerate(docs):
            p = os.path.join(tmp, f"doc{i}.md")
            with open(p, "w") as f:
                f.write(doc)
            paths.append(p)
        out = subprocess.run([exe, cfg, str(iterations), *paths], capture_output=True, text=True, check=True)
        return [json.loads(line) for line in out.stdout.splitlines() if line.strip()]


def sentence_units(text, delimiters=(". ", "! ", "? ", "\n"), minimum=24):
    """The default sentence units (leftmost-first delimiters ending their segment, segments under
    24 bytes joined, blank ones dropped), as texts; enough for the reference curve."""
    data = text.encode()
    cuts, pos = [], 0
    delims = [d.encode() for d in delimiters]
    while pos < len(data):
        for d in delims:
            if data.startswith(d, pos):
                cut = pos + len(d)
                if cut < len(data):
                    cuts.append(cut)
                pos += len(d)
                break
        else:
            pos += 1
    bounds = [0] + cuts + [len(data)]
    segs = list(zip(bounds, bounds[1:]))
    joined, pending = [], segs[0]
    for s in segs[1:]:
        if s[1] - s[0] < minimum or pending[1] - pending[0] < minimum:
            pending = (pending[0], s[1])
        else:
            joined.append(pending)
            pending = s
    joined.append(pending)
    return [data[a:b].decode() for a, b in joined if data[a:b].strip()]


def tantivy_curve(units, window=3):
    """Raw curve scores the direct way: one search per position over the whole corpus."""
    import tantivy  # noqa: PLC0415
    analyzer = tantivy_analyzer(tantivy)
    sb = tantivy.SchemaBuilder()
    sb.add_text_field("body", stored=False, tokenizer_name="tavik_bm25")
    index = tantivy.Index(sb.build())
    index.register_tokenizer("tavik_bm25", analyzer)
    writer = index.writer(15_000_000, 1)
    for t in units:
        writer.add_document(tantivy.Document(body=t))
    writer.commit()
    writer.wait_merging_threads()
    index.reload()
    searcher = index.searcher()
    n = len(units)
    raw = []
    for i in range(n - window):
        tokens = analyzer.analyze("".join(units[i:i + window]))
        if not tokens:
            raw.append(0.0)
            continue
        query = index.parse_query(" ".join(tokens), ["body"])
        score = 0.0
        for s, addr in searcher.search(query, limit=n).hits:
            if addr.doc == i + window:
                score = s
        raw.append(score)
    return raw


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--sizes", type=int, nargs="+", default=[50, 100, 200, 500, 1000], help="KB")
    ap.add_argument("--repeat", type=int, default=5)
    ap.add_argument("--word", action="store_true", help="also time word mode")
    ap.add_argument("--short-lines", action="store_true", help="also time short lines with chunk_size 12")
    ap.add_argument("--only-extra", action="store_true", help="leave out the default sentence mode")
    ap.add_argument("--tantivy-max", type=int, default=200, help="largest size (KB) for the tantivy curve")
    args = ap.parse_args()

    nat = load_native()
    docs = [markdown(kb * 1000) for kb in args.sizes]
    modes = [] if args.only_extra else [("sentence", None, docs)]
    if args.word:
        modes.append(("word", {"window_mode": "word"}, docs))
    if args.short_lines:
        modes.append(("short lines", {"chunk_size": 12}, [short_lines(kb * 1000) for kb in args.sizes]))
    exe = find_native_bench()

    for name, config, mode_docs in modes:
        print(f"== {name} mode, config {config or 'defaults'}")
        rows = []
        for doc in mode_docs:
            mb = len(doc.encode()) / 1e6
            t = median_seconds(lambda doc=doc: nat.bm25_cohesion_chunk(doc, config), args.repeat)
            chunks = nat.bm25_cohesion_chunk(doc, config)
            rows.append((mb, t, len(chunks)))
        base = rows[0][1] / rows[0][0]
        print(f"  {'size':>9} {'chunks':>7} {'time':>10} {'per MB':>10} {'per MB vs smallest':>19}")
        for mb, t, n in rows:
            print(f"  {mb * 1000:7.0f}KB {n:7d} {t * 1e3:8.1f}ms {t / mb * 1e3:8.1f}ms {t / mb / base:18.2f}x")
        if exe:
            br = native_breakdown(exe, config or {}, mode_docs, args.repeat)
            print(f"  native: {'size':>9} {'units':>7} {'chunk':>9} {'segment':>9} {'curve':>9} "
                  f"{'(index)':>9} {'curve share':>12}")
            for r in br:
                print(f"          {r['bytes'] / 1000:7.0f}KB {r['units']:7d} {r['chunk_ns'] / 1e6:7.1f}ms "
                      f"{r['segment_ns'] / 1e6:7.1f}ms {r['curve_ns'] / 1e6:7.1f}ms {r['curve_index_ns'] / 1e6:7.1f}ms "
                      f"{r['curve_ns'] / r['chunk_ns'] * 100:11.0f}%")
        else:
            print("  (chunker_bench not found: build with -DTAVIK_TESTS=ON for the breakdown)")

    try:
        import tantivy  # noqa: F401, PLC0415
    except ImportError:
        return
    if not exe:
        return
    small = [d for d, kb in zip(docs, args.sizes) if kb <= args.tantivy_max]
    if not small:
        return
    print("== similarity curve, direct per-position scoring with tantivy beside ours (sentence mode)")
    br = native_breakdown(exe, {}, small, args.repeat)
    print(f"  {'size':>9} {'units':>7} {'ours':>10} {'tantivy':>10} {'ratio':>8}")
    for doc, r in zip(small, br):
        units = sentence_units(doc)
        t = median_seconds(lambda units=units: tantivy_curve(units), max(1, args.repeat // 2))
        print(f"  {r['bytes'] / 1000:7.0f}KB {len(units):7d} {r['curve_ns'] / 1e6:8.1f}ms {t * 1e3:8.1f}ms "
              f"{t / (r['curve_ns'] / 1e9):7.0f}x")


if __name__ == "__main__":
    main()
