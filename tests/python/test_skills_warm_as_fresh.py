"""A warm skills search answers as a fresh process given the same inputs: what this process
writes into entry folders reaches its own caches, what it keeps per skill is kept per stored
index, and a damaged entry folder heals at its next registration or is left out of a search."""
import json
import os
import re
from pathlib import Path

import pytest

from native_loader import run_fresh
import tavik_indexer._native as native

# Sections long enough to be cut into several chunks under SMALL_CHUNKS.
TOPICS = [["widget", "gadget", "assembly", "factory", "bolt", "screw", "lathe"],
          ["river", "valley", "mill", "water", "stream", "bank", "fish"],
          ["compiler", "parser", "token", "syntax", "register", "optimizer", "linker"],
          ["bread", "dough", "oven", "flour", "yeast", "crust", "baker"]]
SMALL_CHUNKS = {"chunk_size": 120}
QUERIES = ["widget factory bolt", "river valley mill", "quantum zebra"]  # the last matches nothing


def section(i, sentences=6):
    out = []
    for t in range(4):
        w = TOPICS[(t + i) % 4]
        out += [f"The {w[s % 7]} and the {w[(s + 1) % 7]} meet the {w[(s + 3) % 7]} near the {w[(s + 5) % 7]}."
                for s in range(sentences)]
    return " ".join(out)


def long_skill(name, parts=3, frontmatter=True):
    head = f"---\nname: {name}\ndescription: the {name} skill\n---\n" if frontmatter else ""
    return head + f"# {name.title()}\n\n" + "".join(f"## Part {i}\n\n{section(i)}\n\n" for i in range(parts))


def write(path, text, mode="w"):
    path.parent.mkdir(parents=True, exist_ok=True)
    with open(path, mode) as f:
        f.write(text)
    return str(path)


def register(paths, root, config=None, params="default"):
    return native.ensure_skills_registry(paths, str(root), config, "bm25", params, None)


def entries_of(refs):
    return [dict(entry_dir=r["entry_dir"], doc_id=r["doc_id"], source_path=r["source_path"],
                 bm25_chunk_dir=r["bm25_chunk_dir"], cache_key=r["content_sha256"],
                 frontmatter=(r.get("document") or {}).get("frontmatter")) for r in refs]


SEARCHES = """
def searches(entries, queries):
    out = []
    for q in queries:
        out.append(m.bm25_search_skill_chunks(entries, q))
        out.append(m.search_skills_and_select(entries, q, {"threshold": 0.3}))
        out.append(m.search_skills_and_select(entries, q, {"max_tokens": 2000, "threshold": 0.3}))
    return out
"""


def searches(entries, queries=QUERIES):
    scope = {"m": native}
    exec(SEARCHES, scope)
    return scope["searches"](entries, queries)


def fresh_searches(entries, queries=QUERIES):
    proc = run_fresh(f"""
        import json
        import tavik_indexer._native as m
        {SEARCHES.strip().replace(chr(10), chr(10) + "        ")}
        print(json.dumps(searches(json.loads({json.dumps(entries)!r}), {queries!r})))
    """)
    return json.loads(proc.stdout)


def assert_as_fresh(entries, queries=QUERIES):
    warm = searches(entries, queries)
    assert json.loads(json.dumps(warm)) == fresh_searches(entries, queries)
    return warm


def passages(result):
    return [m["markdown"] for m in result["matches"]]


def test_an_edited_skill_reads_its_own_source_prefix(tmp_path):
    src = tmp_path / "prefixy" / "SKILL.md"
    write(src, "---\nname: prefixy\ndescription: old frontmatter\n---\n# Title\n\nbody about widgets and gadgets.\n")
    root = tmp_path / "catalog"
    first = searches(entries_of(register([str(src)], root)), ["widgets gadgets"])
    assert passages(first[0])[0].startswith("---\nname: prefixy")
    write(src, "# Title\n\nbody about widgets and gadgets.\n")
    entries = entries_of(register([str(src)], root))
    again = assert_as_fresh(entries, ["widgets gadgets"])
    assert passages(again[0]) == ["# Title\n\nbody about widgets and gadgets."]


def test_a_rebuilt_chunk_variant_is_what_the_next_search_reads(tmp_path):
    root = tmp_path / "catalog"
    refs = register([write(tmp_path / "a" / "alpha.md", long_skill("alpha")),
                     write(tmp_path / "b" / "beta.md", long_skill("beta", parts=2))], root, SMALL_CHUNKS)
    entries = entries_of(refs)
    before = searches(entries)
    # One chunk a node instead of several: other chunk ids, other texts.
    native.build_chunk_variant(refs[0]["entry_dir"], refs[0]["doc_id"], "bm25", "default",
                               {"enable_bm25_chunking": False})
    after = assert_as_fresh(entries)

    def alpha_chunks(results):
        return [r["item_id"] for r in results[0]["trace_rows"] if r["doc_id"] == "alpha"]
    assert len(alpha_chunks(after)) < len(alpha_chunks(before))

    # A variant the registry rebuilds under the same params hash with another configuration.
    os.remove(os.path.join(refs[1]["bm25_chunk_dir"], "chunk_index.json"))
    [rebuilt] = register([refs[1]["source_path"]], root, {"chunk_size": 60})
    assert rebuilt["cache_status"] == "miss"
    assert_as_fresh(entries)


def chunk_file(ref, n=None):
    folder = ref["bm25_chunk_dir"]
    names = sorted((f for f in os.listdir(folder) if f.startswith("c") and f.endswith(".md")),
                   key=lambda f: int(f[1:-3]))
    return os.path.join(folder, names[len(names) // 2 if n is None else n])


def damage_chunk_index(ref, text):
    write_path = os.path.join(ref["bm25_chunk_dir"], "chunk_index.json")
    with open(write_path, "wb") as f:
        f.write(text)


@pytest.mark.parametrize("damage", [
    pytest.param(lambda ref: damage_chunk_index(ref, open(os.path.join(ref["bm25_chunk_dir"], "chunk_index.json"),
                                                          "rb").read().replace(b"structure", b"struct\xffure", 1)),
                 id="chunk index not utf-8"),
    pytest.param(lambda ref: damage_chunk_index(ref, b"[]\n"), id="chunk index an array"),
    pytest.param(lambda ref: damage_chunk_index(ref, b'{"pipeline": "bm25"}\n'), id="chunk index without structure"),
    pytest.param(lambda ref: (damage_chunk_index(ref, b"\xff"),
                              write(Path(ref["nodes_dir"]) / "n2.md", b"\xff", "ab")),
                 id="chunk index and a node file not utf-8"),
])
def test_a_damaged_chunk_variant_is_rebuilt_at_the_next_registration(tmp_path, damage):
    root = tmp_path / "catalog"
    srcs = [write(tmp_path / "a" / "alpha.md", long_skill("alpha")), write(tmp_path / "b" / "beta.md", long_skill("beta"))]
    refs = register(srcs, root, SMALL_CHUNKS)
    clean = os.listdir(refs[0]["bm25_chunk_dir"])
    searches(entries_of(refs))
    damage(refs[0])
    again = register(srcs, root, SMALL_CHUNKS)
    assert [r["cache_status"] for r in again] == ["miss", "hit"]
    assert sorted(os.listdir(refs[0]["bm25_chunk_dir"])) == sorted(clean)
    # Healed as built anew: the same files as an entry never damaged.
    [other] = register([srcs[0]], tmp_path / "other", SMALL_CHUNKS)
    for name in clean + ["../../../nodes/n2.md"]:
        with open(os.path.join(refs[0]["bm25_chunk_dir"], name), "rb") as healed, \
                open(os.path.join(other["bm25_chunk_dir"], name), "rb") as built:
            assert healed.read() == built.read(), name
    results = assert_as_fresh(entries_of(again))
    assert {m["doc_id"] for m in results[0]["matches"]} == {"alpha", "beta"}
    assert register(srcs, root, SMALL_CHUNKS)[0]["cache_status"] == "hit"


@pytest.mark.parametrize("unreadable", ["chunk", "node"])
def test_a_skill_whose_index_cannot_be_loaded_is_left_out_of_a_search(tmp_path, unreadable):
    root = tmp_path / "catalog"
    refs = register([write(tmp_path / "a" / "alpha.md", long_skill("alpha")),
                     write(tmp_path / "b" / "beta.md", long_skill("beta"))], root, SMALL_CHUNKS)
    entries = entries_of(refs)
    bad = chunk_file(refs[0]) if unreadable == "chunk" else os.path.join(refs[0]["nodes_dir"], "n3.md")
    write(Path(bad), b"\xff", "ab")
    # Damage done behind this process's back: a process that has not loaded the skill sees it.
    results = fresh_searches(entries)
    for result in results:
        assert {m["doc_id"] for m in result["matches"]} <= {"beta"}
    # The query that matches nothing passes every chunk, of both skills.
    nothing = results[6]
    assert {r["doc_id"] for r in nothing["trace_rows"] if r["passed"]} == {"alpha", "beta"}
    assert [m["doc_id"] for m in nothing["matches"]] == ["beta"]
    # The loader itself still reports it.
    proc = run_fresh(f"""
        import tavik_indexer._native as m
        m.load_skills_index_from_entry({refs[0]["entry_dir"]!r}, "alpha", {refs[0]["bm25_chunk_dir"]!r})
    """, check=False)
    assert "ValueError: stream did not contain valid UTF-8" in proc.stderr


def test_edits_rebuilds_and_repairs_search_as_a_fresh_process(tmp_path):
    """One process edits, re-registers, rebuilds, repairs and rewrites entries between its
    searches; after each step a fresh process given the same entries answers the same."""
    root = tmp_path / "catalog"
    alpha = tmp_path / "alpha" / "SKILL.md"
    beta = tmp_path / "beta" / "SKILL.md"
    srcs = [write(alpha, long_skill("alpha")), write(beta, long_skill("beta", parts=2))]
    refs = register(srcs, root, SMALL_CHUNKS)
    assert_as_fresh(entries_of(refs))

    def step(expect_change=True):
        before = searches(entries_of(refs))
        yield
        after = assert_as_fresh(entries_of(refs))
        assert (after != before) == expect_change

    # An edit without frontmatter, registered again: a new entry folder, its source read anew.
    for _ in step():
        write(alpha, long_skill("alpha", frontmatter=False).replace("Part 1", "Part One"))
        refs = register(srcs, root, SMALL_CHUNKS)
    # The variant built again without chunking, and with it again.
    for _ in step():
        native.build_chunk_variant(refs[0]["entry_dir"], refs[0]["doc_id"], "bm25", "default",
                                   {"enable_bm25_chunking": False})
    for _ in step():
        native.build_chunk_variant(refs[0]["entry_dir"], refs[0]["doc_id"], "bm25", "default", SMALL_CHUNKS)
    # Repairs of a variant missing a chunk file, under the default and a named variant.
    for _ in step():
        os.remove(chunk_file(refs[1], 1))
        native.repair_skill_chunks(refs[1]["entry_dir"], refs[1]["doc_id"], {"chunk_size": 80})
    for _ in step():
        os.remove(chunk_file(refs[0], 0))
        native.repair_skill_variant_chunks(refs[0]["entry_dir"], refs[0]["doc_id"], "bm25", "default",
                                           {"chunk_size": 50})
    # The registry rebuilding a variant whose chunk index went missing, with other settings.
    for _ in step():
        os.remove(os.path.join(refs[1]["bm25_chunk_dir"], "chunk_index.json"))
        assert register([srcs[1]], root, {"chunk_size": 200})[0]["cache_status"] == "miss"
    # An entry's files written back from its loaded index with one chunk's text changed.
    for _ in step():
        index = native.load_skills_index_from_entry(refs[1]["entry_dir"], refs[1]["doc_id"], refs[1]["bm25_chunk_dir"])
        key = min((k for k in index["files"] if re.search(r"/c\d+\.md$", k) and "river" in index["files"][k]),
                  key=lambda k: int(k.rsplit("/c", 1)[1][:-3]))
        index["files"][key] = index["files"][key].replace("river", "widget factory bolt")
        native.write_skills_index(index, refs[1]["entry_dir"])
    # The source moved: the document's path changes, and with it the passage's file path.
    for _ in step():
        moved = write(tmp_path / "moved" / "SKILL.md", open(srcs[1]).read())
        native.update_skill_document_source_path(refs[1]["entry_dir"], refs[1]["doc_id"], moved)
        refs[1] = dict(refs[1], source_path="")
    # Metadata alone changes no search.
    for _ in step(expect_change=False):
        native.finalize_skill_document_json(refs[0]["entry_dir"], refs[0]["doc_id"], pipeline="bm25",
                                            index_params={"x": 1}, source_path=srcs[0])


@pytest.mark.parametrize("spelling", ["trailing separator", "dot component", "relative"])
def test_a_variant_rebuilt_through_another_spelling_of_its_folder_reaches_the_caches(tmp_path, monkeypatch, spelling):
    root = tmp_path / "catalog"
    [ref] = register([write(tmp_path / "a" / "alpha.md", long_skill("alpha", parts=4))], root)
    entries = entries_of([ref])
    before = searches(entries)
    monkeypatch.chdir(tmp_path)
    entry_dir = {"trailing separator": ref["entry_dir"] + "/",
                 "dot component": ref["entry_dir"] + "/.",
                 "relative": os.path.relpath(ref["entry_dir"], tmp_path)}[spelling]
    native.build_chunk_variant(entry_dir, ref["doc_id"], "bm25", "default", {"chunk_size": 60})
    after = assert_as_fresh(entries)
    assert len(after[0]["trace_rows"]) > len(before[0]["trace_rows"])


def test_a_written_entry_that_no_longer_loads_is_read_as_a_fresh_process_reads_it(tmp_path):
    root = tmp_path / "catalog"
    refs = register([write(tmp_path / "a" / "alpha.md", long_skill("alpha")),
                     write(tmp_path / "b" / "beta.md", long_skill("beta"))], root, SMALL_CHUNKS)
    entries = entries_of(refs)
    entry, doc, chunks = refs[0]["entry_dir"], refs[0]["doc_id"], refs[0]["bm25_chunk_dir"]
    searches(entries)
    index = native.load_skills_index_from_entry(entry, doc, chunks)
    native.load_skills_index_from_entry(entry, doc)
    index["files"]["chunks/bm25/default/chunk_index.json"] = "{not json"
    native.write_skills_index(index, entry)

    results = assert_as_fresh(entries)
    assert all({m["doc_id"] for m in r["matches"]} <= {"beta"} for r in results)
    # Key by key: the variant's index fails to load, the index of every variant still loads.
    with pytest.raises(ValueError):
        native.load_skills_index_from_entry(entry, doc, chunks)
    whole = native.load_skills_index_from_entry(entry, doc)
    proc = run_fresh(f"""
        import json
        import tavik_indexer._native as m
        print(json.dumps(m.load_skills_index_from_entry({entry!r}, {doc!r})))
    """)
    assert json.loads(json.dumps(whole)) == json.loads(proc.stdout)


def skills_folder(tmp_path, compiler_word="compiler"):
    folder = tmp_path / "skills"
    write(folder / "one" / "SKILL.md", long_skill("one").replace("compiler", compiler_word))
    write(folder / "two" / "SKILL.md", long_skill("two", parts=2))
    return str(folder)


def write_with_builder(folder, out):
    builder = native.SkillsBuilder(False, out)
    builder.build_from_dirs([folder], None)
    builder.write_catalog()


@pytest.mark.parametrize("writer", [
    pytest.param(lambda folder, out: native.write_skills_index(native.build_skills_index([folder], None), out),
                 id="write_skills_index"),
    pytest.param(write_with_builder, id="SkillsBuilder.write_catalog"),
])
def test_a_write_of_several_documents_reaches_each_entry_folder_held(tmp_path, writer):
    out = str(tmp_path / "out")
    writer(skills_folder(tmp_path), out)
    entries = [dict(entry_dir=os.path.join(out, d), doc_id=d, bm25_chunk_dir=os.path.join(out, d, "chunks/bm25/default"))
               for d in ("one__skill", "two__skill")]
    queries = ["compiler parser token", "zebra parser token"]
    before = searches(entries, queries)
    writer(skills_folder(tmp_path, "zebra"), out)
    after = assert_as_fresh(entries, queries)
    assert after != before
    assert "zebra" in passages(after[3])[0] and "compiler" not in passages(after[3])[0]
