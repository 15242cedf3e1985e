"""Two daemon threads loop over one call that releases the interpreter lock while the main
thread exits: the process must end as the interpreter ends it (exit code 0), whatever the
threads are doing then.

    python exit_loops.py CALL FOLDER

CALL is one of CALLS; FOLDER (made if missing) takes the BM25 indexes, the skill entries and,
for "ensure_skills_registry", the skill files the threads register (each written whole before
it is registered, each registered with the writes of its entry queued for the disk writer).
The module comes from TAVIK_NATIVE_SO when that is set (see native_loader).
"""
import glob
import json
import os
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLES = os.path.join(HERE, "..", "..", "examples")
sys.path.insert(0, HERE)

from native_loader import load_native  # noqa: E402

SEARCHED_SKILLS = 40
QUERY = "Refund the duplicate Stripe payment and export the PDF form fields with their checkbox values"
SKILL = """---
name: {name}
description: Export the fields of a PDF form, checkbox values included, run {n}.
---

# Form export {n}

## Fields

Every field keeps its name and its value; checkbox values are exported as on and off, and a
field without a value is written as an empty string. Run {n} of thread {thread}.

## Checks

Compare the exported count with the form's own count before sending the file on.
"""


def tools():
    """The example tools, ten times over under distinct names."""
    with open(os.path.join(EXAMPLES, "tools.json"), encoding="utf-8") as f:
        base = json.load(f)
    return [dict(t, name=f"{t['name']}_{k}") for k in range(10) for t in base]


def setup(nat, call, folder):
    nat.configure_bm25_defaults(index_dir=os.path.join(folder, "bm25"))
    catalog_root = os.path.join(folder, "catalog")
    if call == "count_tokens_batch":
        texts = ["hello world " * 2000] * 8
        return lambda thread, n: nat.count_tokens_batch(texts)
    if call == "ensure_skills_registry":
        sources = os.path.join(folder, "sources")
        os.makedirs(sources, exist_ok=True)

        def register(thread, n):
            path = os.path.join(sources, f"t{thread}_{n}.md")
            with open(path + ".tmp", "w", encoding="utf-8") as f:
                f.write(SKILL.format(name=f"form-export-{thread}-{n}", n=n, thread=thread))
            os.replace(path + ".tmp", path)
            nat.ensure_skills_registry([path], catalog_root, None, "bm25", "default", None)
        return register
    listed = tools()
    if call == "build_catalog_from_tools":
        return lambda thread, n: nat.build_catalog_from_tools(listed)
    built = nat.build_catalog_from_tools(listed)
    index = nat.NativeCatalogIndex.from_parts(built["tools"], built["files"])
    catalog = nat.catalog_index_to_catalog_dict(index)
    policy = nat.PolicyContext(system_policy="prune_optional", mcp_policy="prune_all")
    if call == "tools":
        return lambda thread, n: nat.prune_catalog_bm25_and_retrieve(catalog, catalog, index, QUERY, policy, policy)
    # The example skills and enough more that a search takes a while, reading the hot caches
    # skill by skill: some thread is then still searching while the process exits.
    sources = sorted(glob.glob(os.path.join(EXAMPLES, "skills", "*.md")))
    sources += [{"path": f"form-export-{n}.md", "content": SKILL.format(name=f"form-export-{n}", n=n, thread=0)}
                for n in range(SEARCHED_SKILLS)]
    refs = nat.ensure_skills_registry(sources, catalog_root, None, "bm25", "default", None)
    entries = [dict(r, frontmatter=r.get("document", {}).get("frontmatter"), cache_key=r["content_sha256"])
               for r in refs]
    skills_options = {"threshold": 0.0, "max_tokens": 100_000}
    if call == "search_skills_and_select":
        return lambda thread, n: nat.search_skills_and_select(entries, QUERY, skills_options)
    if call == "coordinate_bm25_prune":
        options = {"skills": skills_options, "tools": {"score_tool": 0.5}}
        return lambda thread, n: nat.coordinate_bm25_prune(entries, catalog, catalog, index, QUERY, policy, policy,
                                                           options)
    raise SystemExit(f"unknown call {call!r}")


CALLS = ("tools", "coordinate_bm25_prune", "search_skills_and_select", "count_tokens_batch",
         "build_catalog_from_tools", "ensure_skills_registry")


def main():
    call, folder = sys.argv[1], sys.argv[2]
    os.makedirs(folder, exist_ok=True)
    nat = load_native()
    work = setup(nat, call, folder)
    work(0, 0)  # encoders loaded, indexes and entries built before the threads start

    def loop(thread):
        for n in range(1, 1_000_000):
            work(thread, n)
    for thread in (1, 2):
        threading.Thread(target=loop, args=(thread,), daemon=True).start()
    time.sleep(float(os.environ.get("EXIT_LOOPS_SECONDS", "0.3")))
    print("main exits", flush=True)


if __name__ == "__main__":
    main()
