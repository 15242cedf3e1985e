"""BM25 catalog scoring: bm25_score_catalog beside tantivy and bm25s on realistic tool chunks.

Generates catalog data of N "json" items (decomposed tool-schema chunks: a root chunk per tool
with its description, one chunk per optional property, as pretty-printed JSON file texts) and
a few "md" enum-value items, deterministically, for N = 2,000 and 20,000 by default. For each
size and a handful of realistic request queries it times, as medians:

- ours, build+score: one `bm25_score_catalog(catalog, query)` call on a catalog the process
  has not indexed yet, with the disk cache off (TAVIK_CACHE_FORCE_MEMORY), everything included
  (Python -> JSON conversion, fingerprint, in-memory index build, scoring, normalisation,
  sorting, and the conversion back);
- tantivy, build+score: an in-memory index with the equivalent analyzer (simple tokenizer,
  lower-casing, the 33 English stop words, English Snowball stemmer), one commit, one search
  of the query with the limit set to the number of documents, the score of every hit read
  into a per-document list;
- bm25s, build+score: `bm25s.tokenize` (English stop words; no stemmer, PyStemmer is not
  installed) + `BM25.index` + `get_scores`;
- scoring alone (an index already built, every document scored for one query): tantivy's
  search, bm25s' `get_scores` on pre-tokenised queries, and ours from the native
  `bm25_bench` executable (query analysis + scoring every document, no Python boundary).
  The native executable is found through TAVIK_BM25_BENCH, else in the build folder of
  TAVIK_NATIVE_SO, else as the newest build/*/bm25_bench (built when CMake runs with
  -DTAVIK_TESTS=ON; a sanitizer build's would give meaningless times); it also reports our
  index build alone and the whole in-place scoring without the Python conversions (its index
  hot after the first run);
- warm beside its anchor: a warm call against orjson.dumps of the catalog plus orjson.loads of
  the output's JSON text, as a ratio (target at most 1.1);
- the BM25 index cache's three ways, each a whole `bm25_score_catalog` call: cold (a catalog
  never seen: built in a folder on disk under the build lock), new process with the disk
  populated (the first call of a fresh interpreter opens the stored index; beside it the same
  first call with the disk cache off, which builds in memory), and warm (the index in the hot
  cache). A catalog "never seen" is the catalog plus one "md" item of its own, so each run
  has a fingerprint of its own. Natively (the `bm25_cache_bench` executable, found like
  `bm25_bench`): the hot lookup, scoring alone with the index in hand, and score_corpus_cached
  with the index hot, which must cost no more than the other two together.

Every index folder goes to a temporary folder, never under the real home directory.

The module is `tavik_indexer._native`, or the file TAVIK_NATIVE_SO names (as in the tests).

Usage: python bench/bench_bm25.py [--sizes 2000 20000] [--repeat 7] [--seed 11]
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

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(REPO, "tests", "python"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_timing import median_seconds  # noqa: E402

from native_loader import load_native  # noqa: E402
from tantivy_reference import tantivy_analyzer  # noqa: E402

SERVERS = ["github", "slack", "linear", "notion", "jira", "gdrive", "postgres", "stripe", "gmail", "calendar",
           "figma", "sentry", "datadog", "zendesk", "hubspot", "asana"]
VERBS = ["create", "update", "delete", "list", "get", "search", "archive", "sync", "export", "import", "assign",
         "close", "merge", "comment", "upload", "download", "schedule", "cancel", "invite", "resolve"]
NOUNS = ["issue", "pull_request", "message", "channel", "page", "ticket", "file", "customer", "invoice", "record",
         "branch", "comment", "event", "user", "report", "project", "task", "label", "dashboard", "alert",
         "incident", "deal", "contact", "folder", "table", "query", "subscription", "payment", "meeting"]
PROPS = ["owner", "repo", "title", "body", "labels", "assignees", "milestone", "state", "sort", "direction",
         "per_page", "page", "since", "query", "channel_id", "text", "thread_ts", "limit", "cursor", "include",
         "fields", "filter", "order_by", "start_time", "end_time", "timezone", "attendees", "priority", "status",
         "team_id", "description", "due_date", "parent_id", "tags", "visibility", "format", "path", "content",
         "encoding", "message", "email", "amount", "currency", "customer_id", "metadata", "notify", "dry_run"]
WORDS = ("the a of to and in for with on by from when this that is are be will can must should may optional "
         "required default value values list number string boolean returns return result results item items "
         "repository issue pull request file folder branch commit user account team project task calendar "
         "event message channel thread document page table row column query filter sort limit offset cursor "
         "token status label comment review deploy build release version schema field record index search "
         "create update delete get fetch send upload download archive restore name identifier unique id "
         "time date timestamp format iso 8601 utc timezone minutes hours days maximum minimum per only all "
         "any first last next previous matching match pattern text body title description owner member "
         "members permission access public private visibility state open closed merged draft pending "
         "priority high low medium urgent notify notification email address amount currency payment "
         "invoice customer subscription plan price tag tags metadata key keys object array nested path "
         "encoding base64 utf-8 content size bytes url link webhook event events trigger schedule recurring").split()
QUERIES = [
    "create a new issue in the github repository for the login bug and assign it to the backend team",
    "send a slack message to the engineering channel about the failed deploy",
    "find all unpaid invoices for customer acme and export them as csv",
    "schedule a meeting with the design team next tuesday at 3pm in the berlin timezone",
    "search notion pages mentioning the quarterly roadmap and summarize the open tasks",
]


def sentence(rng: random.Random, lo: int, hi: int) -> str:
    # Zipf-like word choice: a few words are very common, most are rare.
    n = rng.randint(lo, hi)
    words = [WORDS[min(int(rng.paretovariate(1.1)) - 1, len(WORDS) - 1) if rng.random() < 0.5
                   else rng.randrange(len(WORDS))] for _ in range(n)]
    text = " ".join(words)
    return text[0].upper() + text[1:] + "."


def make_catalog(n_items: int, seed: int) -> dict:
    rng = random.Random(seed)
    items, md = [], []
    tool_no = 0
    while len(items) < n_items:
        server = rng.choice(SERVERS)
        tool = f"{server}_{rng.choice(VERBS)}_{rng.choice(NOUNS)}_{tool_no}"
        tool_no += 1
        props = rng.sample(PROPS, rng.randint(2, 12))
        required = props[: rng.randint(0, 2)]
        root = {"name": tool, "description": sentence(rng, 12, 45),
                "inputSchema": {"type": "object", "required": required,
                                "properties": {p: {"type": "string"} for p in required}}}
        chunks = [(f"schemas/decomposed/{tool}.json", root)]
        for p in props[len(required):]:
            chunk = {"type": rng.choice(["string", "integer", "boolean", "array"]), "description": sentence(rng, 4, 25)}
            if rng.random() < 0.15:
                values = rng.sample(["open", "closed", "all", "asc", "desc", "created", "updated", "draft",
                                     "public", "private", "low", "high", "urgent"], rng.randint(2, 4))
                chunk["enum"] = values
                for v in values:
                    md.append({"file_path": f"schemas/decomposed/{v}.md", "score": 1.0, "start_line": 1,
                               "end_line": 1, "language": "markdown", "content": v, "token_count": 1})
            chunks.append((f"schemas/decomposed/{tool}/{p}.json", {p: chunk}))
        for path, chunk in chunks:
            content = json.dumps(chunk, indent=2)
            items.append({"file_path": path, "score": 1.0, "start_line": 1, "end_line": content.count("\n") + 1,
                          "language": "json", "content": content, "token_count": len(content) // 4,
                          "id": path, "name": tool})
    return {"json": items[:n_items], "md": md, "tools": []}


def tantivy_build(texts):
    import tantivy  # noqa: PLC0415
    analyzer = tantivy_analyzer(tantivy)
    sb = tantivy.SchemaBuilder()
    sb.add_text_field("body", stored=True, tokenizer_name="tavik_bm25")
    index = tantivy.Index(sb.build())
    index.register_tokenizer("tavik_bm25", analyzer)
    writer = index.writer(15_000_000, 1)
    for t in texts:
        writer.add_document(tantivy.Document(body=t))
    writer.commit()
    writer.wait_merging_threads()
    index.reload()
    return index


def tantivy_search(index, query: str, n: int):
    searcher = index.searcher()
    scores = [0.0] * n
    for score, addr in searcher.search(index.parse_query(query, ["body"]), limit=n).hits:
        scores[addr.doc] = score
    return scores


def texts_of(catalog):
    return [i["content"] for i in catalog["json"]] + [i["content"] for i in catalog["md"]]


def native_exe(name, env_var):
    exe = os.environ.get(env_var)
    so = os.environ.get("TAVIK_NATIVE_SO")
    if not exe and so:
        beside = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(so)))), name)
        exe = beside if os.path.exists(beside) else None
    if not exe:
        found = sorted(glob.glob(os.path.join(REPO, "build", "*", name)), key=os.path.getmtime)
        exe = found[-1] if found else None
    return exe


def native_bench(catalog, iterations, name="bm25_bench", env_var="TAVIK_BM25_BENCH", index_dir=False):
    exe = native_exe(name, env_var)
    if not exe:
        return None
    with tempfile.TemporaryDirectory() as tmp:
        cat_path, q_path = os.path.join(tmp, "catalog.json"), os.path.join(tmp, "queries.json")
        with open(cat_path, "w") as f:
            json.dump(catalog, f)
        with open(q_path, "w") as f:
            json.dump(QUERIES, f)
        args = [exe, cat_path, q_path] + ([os.path.join(tmp, "idx")] if index_dir else []) + [str(iterations)]
        # HOME too: the default index folder lies under it.
        out = subprocess.run(args, check=True, capture_output=True, text=True, env={**os.environ, "HOME": tmp})
    return json.loads(out.stdout)


def unseen(catalog, i):
    """The catalog plus one "md" item of its own: a fingerprint no run has indexed yet."""
    item = {"file_path": f"schemas/decomposed/unseen{i}.md", "score": 1.0, "start_line": 1, "end_line": 1,
            "language": "markdown", "content": f"unseen{i}", "token_count": 1}
    return {**catalog, "md": catalog["md"] + [item]}


class ForcedMemory:
    """TAVIK_CACHE_FORCE_MEMORY for the duration (the cache reads it at every call)."""

    def __enter__(self):
        os.environ["TAVIK_CACHE_FORCE_MEMORY"] = ""

    def __exit__(self, *exc):
        del os.environ["TAVIK_CACHE_FORCE_MEMORY"]


_FIRST_CALL = """
import json, sys, time
sys.path.insert(0, {tests!r})
from native_loader import load_native
native = load_native()
native.configure_bm25_defaults(index_dir={index_dir!r})
with open({cat_path!r}) as f:
    catalog = json.load(f)
t0 = time.perf_counter()
native.bm25_score_catalog(catalog, {query!r})
print(time.perf_counter() - t0)
"""


def first_call_in_new_process(catalog, index_dir, repeat, force_memory):
    """Median time of the first bm25_score_catalog call of a fresh interpreter."""
    with tempfile.TemporaryDirectory() as tmp:
        cat_path = os.path.join(tmp, "catalog.json")
        with open(cat_path, "w") as f:
            json.dump(catalog, f)
        code = _FIRST_CALL.format(tests=os.path.join(REPO, "tests", "python"), index_dir=index_dir,
                                  cat_path=cat_path, query=QUERIES[0])
        env = {**os.environ, "HOME": tmp}
        if force_memory:
            env["TAVIK_CACHE_FORCE_MEMORY"] = ""
        times = [float(subprocess.run([sys.executable, "-c", code], check=True, capture_output=True, text=True,
                                      env=env).stdout) for _ in range(repeat)]
    return statistics.median(times)


def cache_paths(native, catalog, repeat, ms):
    """The three ways of the BM25 index cache, as whole bm25_score_catalog calls."""
    with tempfile.TemporaryDirectory() as index_dir:
        native.configure_bm25_defaults(index_dir=index_dir)
        q = QUERIES[0]
        runs = iter(range(10**6))
        cold = median_seconds(lambda: native.bm25_score_catalog(unseen(catalog, next(runs)), q), repeat)
        with ForcedMemory():
            cold_memory = median_seconds(lambda: native.bm25_score_catalog(unseen(catalog, next(runs)), q), repeat)
        native.bm25_score_catalog(catalog, q)  # on disk and hot from here on
        warm = median_seconds(lambda: native.bm25_score_catalog(catalog, q), repeat * 3)
        opened = first_call_in_new_process(catalog, index_dir, max(3, repeat // 2), force_memory=False)
        rebuilt = first_call_in_new_process(catalog, index_dir, max(3, repeat // 2), force_memory=True)
        native.configure_bm25_defaults(index_dir="~/.config/tavik/bm25")
    print(f"  cache        cold, built on disk      {ms(cold)}   (in memory, no disk: {ms(cold_memory).strip()})")
    print(f"               new process, disk open  {ms(opened)}   (same first call, no disk: {ms(rebuilt).strip()};"
          f" open is {rebuilt / opened:4.1f}x faster)")
    print(f"               warm (hot)              {ms(warm)}   ({cold_memory / warm:4.1f}x faster than a memory build)")


def anchor_row(native, catalog, repeat, ms):
    """A warm call beside what merely moving its data across the boundary costs: orjson.dumps
    of the input plus orjson.loads of the output's JSON text (target: at most 1.1x)."""
    import orjson  # noqa: PLC0415
    with tempfile.TemporaryDirectory() as index_dir:
        native.configure_bm25_defaults(index_dir=index_dir)
        q = QUERIES[0]
        text = orjson.dumps(native.bm25_score_catalog(catalog, q))  # the index hot from here on
        warm = median_seconds(lambda: native.bm25_score_catalog(catalog, q), repeat * 3)
        anchor = median_seconds(lambda: (orjson.dumps(catalog), orjson.loads(text)), repeat * 3)
        native.configure_bm25_defaults(index_dir="~/.config/tavik/bm25")
    print(f"  anchor       warm call               {ms(warm)}   orjson dumps + loads {ms(anchor).strip()}"
          f"   ratio {warm / anchor:4.2f} (target <= 1.1)")


def main() -> None:
    ap = argparse.ArgumentParser()
    ap.add_argument("--sizes", type=int, nargs="+", default=[2000, 20000])
    ap.add_argument("--repeat", type=int, default=7)
    ap.add_argument("--seed", type=int, default=11)
    args = ap.parse_args()
    native = load_native()
    import bm25s  # noqa: PLC0415

    for n in args.sizes:
        catalog = make_catalog(n, args.seed)
        texts = texts_of(catalog)
        repeat = args.repeat if n <= 5000 else max(3, args.repeat // 2)
        total_bytes = sum(len(t) for t in texts)
        print(f"\n== {n} json items + {len(catalog['md'])} md items ({len(texts)} documents, "
              f"{total_bytes / 1e6:.1f} MB of text), median of {repeat} runs, per query")

        runs = iter(range(10**6))
        with ForcedMemory():
            ours = statistics.mean(median_seconds(lambda q=q: native.bm25_score_catalog(unseen(catalog, next(runs)), q), repeat)
                                   for q in QUERIES)

        def tantivy_all(q):
            tantivy_search(tantivy_build(texts), q, len(texts))
        tv = statistics.mean(median_seconds(lambda q=q: tantivy_all(q), max(3, repeat // 2)) for q in QUERIES)
        tv_index = tantivy_build(texts)
        tv_score = statistics.mean(median_seconds(lambda q=q: tantivy_search(tv_index, q, len(texts)), repeat * 3)
                                   for q in QUERIES)

        def bm25s_all(q):
            r = bm25s.BM25()
            r.index(bm25s.tokenize(texts, stopwords="en", show_progress=False), show_progress=False)
            r.get_scores(bm25s.tokenize([q], stopwords="en", show_progress=False, return_ids=False)[0])
        bs = statistics.mean(median_seconds(lambda q=q: bm25s_all(q), max(3, repeat // 2)) for q in QUERIES)
        retriever = bm25s.BM25()
        retriever.index(bm25s.tokenize(texts, stopwords="en", show_progress=False), show_progress=False)
        q_tokens = [bm25s.tokenize([q], stopwords="en", show_progress=False, return_ids=False)[0] for q in QUERIES]
        bs_score = statistics.mean(median_seconds(lambda t=t: retriever.get_scores(t), repeat * 3) for t in q_tokens)

        nb = native_bench(catalog, repeat)
        ms = lambda s: f"{s * 1e3:9.2f} ms"  # noqa: E731
        print(f"  build+score  ours bm25_score_catalog {ms(ours)}")
        print(f"               tantivy                {ms(tv)}   ours is {tv / ours:5.1f}x faster (target >= 3x)")
        print(f"               bm25s (no stemming)    {ms(bs)}   ours is {bs / ours:5.1f}x faster")
        if nb:
            print(f"  native parts ours index build       {ms(nb['build_ns'] / 1e9)}")
            print(f"               ours in-place scoring  {ms(nb['score_catalog_in_place_ns'] / 1e9)}"
                  "   (collect, fingerprint, hot index, score, normalise, sort; no Python conversion)")
            ours_score = nb["score_ns"] / 1e9
            print(f"  score alone  ours (native)          {ms(ours_score)}")
        else:
            ours_score = None
            print("  score alone  ours: bm25_bench executable not found (configure with -DTAVIK_TESTS=ON)")
        print(f"               tantivy search         {ms(tv_score)}"
              + (f"   ours is {tv_score / ours_score:5.1f}x faster" if ours_score else ""))
        print(f"               bm25s get_scores       {ms(bs_score)}"
              + (f"   ours is {bs_score / ours_score:5.1f}x faster (target >= 1x)" if ours_score else ""))

        cache_paths(native, catalog, repeat, ms)
        anchor_row(native, catalog, repeat, ms)
        nc = native_bench(catalog, repeat, "bm25_cache_bench", "TAVIK_BM25_CACHE_BENCH", index_dir=True)
        if nc:
            us = lambda ns: f"{ns / 1e3:9.1f} us"  # noqa: E731
            print(f"  cache native memory build           {ms(nc['memory_build_ns'] / 1e9)}")
            print(f"               disk build (cold)      {ms(nc['disk_build_ns'] / 1e9)}")
            print(f"               disk open + verify     {ms(nc['disk_open_ns'] / 1e9)}")
            print(f"               hot lookup             {us(nc['hot_ns'])}")
            print(f"               scoring alone          {us(nc['score_ns'])}")
            print(f"               hot lookup + scoring   {us(nc['hot_score_ns'])}   "
                  f"= {nc['hot_score_ns'] / (nc['score_ns'] + nc['hot_ns']):4.2f} x (scoring alone + lookup)"
                  " (target <= 1)")
        else:
            print("  cache native: bm25_cache_bench executable not found (configure with -DTAVIK_TESTS=ON)")


if __name__ == "__main__":
    sys.exit(main())
