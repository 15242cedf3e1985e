"""The skills caches at scale: an index is kept in the compact form the search reads, yet given
back whole; and past their capacity (every search walks every skill it is given) a repeated
search over more skills than the caches hold reads again only the skills that do not fit,
not all of them.

Reads are counted as the process's read calls (/proc/self/io "syscr") around each request, in
fresh processes with synchronous disk writes, so nothing else of the module reads meanwhile.
"""
import json
import os

import pytest

from native_loader import load_native, run_fresh

native = load_native()

pytestmark = pytest.mark.skipif(not os.path.exists("/proc/self/io"), reason="needs /proc/self/io")

CAPACITY = 8
SKILLS = 12

_COMMON = f"""
import json, os
import tavik_indexer._native as native
native.configure_memory_cache({{"lru_chunk_bodies": {CAPACITY}, "lru_merged_documents": {CAPACITY},
                               "lru_skills_index": {CAPACITY}}})

def syscr():
    for line in open("/proc/self/io"):
        if line.startswith("syscr:"):
            return int(line.split()[1])

def reads_of(call):
    start = syscr()
    idle = syscr() - start  # reading the counter is a read call too
    start = syscr()
    call()
    return syscr() - start - idle
"""


def test_a_repeated_search_past_the_capacity_reads_only_what_does_not_fit(tmp_path):
    paths = []
    for i in range(SKILLS):
        p = tmp_path / "src" / f"s{i:02}" / "SKILL.md"
        p.parent.mkdir(parents=True)
        p.write_text(f"---\nname: s{i}\ndescription: skill {i}\n---\n# Skill {i}\n\n" + "".join(
            f"## Part {k}\n\nWidgets and gadgets number {i}, part {k}: text about things.\n\n" for k in range(4)))
        paths.append(str(p))
    env = {"TAVIK_CACHE_ASYNC_DISK": "0"}
    entries_file = tmp_path / "entries.json"
    # Matching nothing (a threshold above every score) leaves the walk alone: each skill's
    # merged document and chunk texts.
    search = 'native.search_skills_and_select(entries, "widgets gadgets things", {"threshold": 2.0})'
    warm = run_fresh(_COMMON + f"""
registered = native.ensure_skills_registry({paths!r}, {str(tmp_path / "cat")!r}, None, "bm25", "d", None)
entries = [dict(r, cache_key=r["content_sha256"], frontmatter=r["document"].get("frontmatter")) for r in registered]
json.dump(entries, open({str(entries_file)!r}, "w"))
print(json.dumps([reads_of(lambda: {search}) for _ in range(4)]))
fitting = entries[:{CAPACITY}]
print(json.dumps([reads_of(lambda: native.search_skills_and_select(fitting, "widgets", {{"threshold": 2.0}}))
                  for _ in range(2)]))
""", env=env).stdout.splitlines()
    walks = json.loads(warm[0])
    # A fresh process, cold, over the skills that do not fit.
    cold_tail = int(run_fresh(_COMMON + f"""
entries = json.load(open({str(entries_file)!r}))[{CAPACITY}:]
print(reads_of(lambda: {search}))
""", env=env).stdout)
    assert cold_tail > 0
    # The first walks settle what is held; from then on each reads what the skills beyond the
    # capacity cost cold, and no more (a plain least-recently-used order read all twelve).
    for reads in walks[2:]:
        assert reads <= cold_tail * 1.1, (walks, cold_tail)
    assert walks[-1] == walks[-2]
    # What fits is read no more (the first search of a new set of skills may look for its BM25
    # index on disk).
    assert json.loads(warm[1])[-1] == 0


_SKILL = """---
name: kept-{i}
description: Skill {i} about widgets.
---

Preamble of skill {i}.

# Skill {i}

Intro about widgets and gadgets, with "quotes", a tab\there and unicode \u00e9\u4e2d.

## Install

1. Run the installer for widgets {i}.
2. Check the gadgets folder.

```bash
python scripts/install.py --widgets input.json
```

## Empty

### Deep

| Column | Value |
|---|---|
| a | {i} |
"""


def test_the_kept_index_gives_back_every_file_whole(tmp_path):
    paths = []
    for i in range(3):
        p = tmp_path / "src" / f"k{i}" / "SKILL.md"
        p.parent.mkdir(parents=True)
        p.write_text(_SKILL.format(i=i) + "\n".join(f"Line {k} of a longer body." for k in range(40 * i)))
        paths.append(str(p))
    registered = native.ensure_skills_registry(paths, str(tmp_path / "cat"), None, "bm25", "kept", None)
    for ref in registered:
        on_disk = {}
        for folder in ("nodes", os.path.join("chunks", "bm25", "kept")):
            for name in os.listdir(os.path.join(ref["entry_dir"], folder)):
                with open(os.path.join(ref["entry_dir"], folder, name), encoding="utf-8") as f:
                    on_disk[f"{folder}/{name}"] = f.read()
        for _ in range(2):  # as stored by the registration, then as a hit
            index = native.load_skills_index_from_entry(ref["entry_dir"], ref["doc_id"], ref["bm25_chunk_dir"])
            assert index["files"] == on_disk
