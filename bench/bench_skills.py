"""Greedy selection under a token budget: greedy_select_skill_items beside the straightforward form.

Writes a deterministic set of generated skill files (several sections of prose each) into
entry folders in a temporary folder (`build_page_index_for_file`, `write_skills_index`,
`finalize_skill_document_json`), lists their content nodes with `build_skill_node_catalog`,
gives each node a deterministic score, and runs budget selection over the first N candidates
(node items, best first) for N = 50, 100, 200 and 400 with a budget that admits most but not
all of them.

Two forms are timed, each as the best of several runs:

- ours: one `greedy_select_skill_items(candidates, "node", budget)` call. It rebuilds the
  candidate's skill passage on each try and counts only that skill's part of the block;
- straightforward: the same selection written out in Python over the module's own pieces:
  for every candidate the skill's passage is rebuilt with `batch_reconstruct_skill_matches`,
  the whole skills block is rendered and counted with `count_tokens`. Its cost grows with the
  block, so it is quadratic in the number of candidates.

Before timing, the two results are compared: budget trace, selected list and matches must be
byte-identical (as JSON text). The table shows each form's time, their ratio, and how each
time grows when N doubles (2.0 is linear, 4.0 quadratic).

The module is `tavik_indexer._native`, or the file TAVIK_NATIVE_SO names (as in the tests).

Usage: python bench/bench_skills.py [--sizes 50 100 200 400] [--repeat 5] [--seed 5]
"""
from __future__ import annotations

import argparse
import json
import os
import random
import sys
import tempfile
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(REPO, "tests", "python"))

from native_loader import load_native  # noqa: E402

NOTE = ("Based on the user query added chunks of descriptions of skills (not entire skill). The entire skill "
        "could be retrieved with the file path, though in most cases it likely excessive.")

TOPICS = ["pdf", "spreadsheet", "slides", "email", "calendar", "invoice", "chart", "database", "image", "audio",
          "video", "archive", "contract", "report", "survey", "translation", "code review", "deployment",
          "backup", "search"]
VERBS = ["merge", "split", "convert", "extract", "fill", "sign", "rotate", "compress", "validate", "render",
         "summarise", "export", "import", "annotate", "redact", "index", "schedule", "publish"]
WORDS = ("the a of to and in for with on by from when this that is are be will can must should may each "
         "file page table field value form text header footer column row cell sheet layer option step "
         "first then after before always never only every output input result error warning check").split()


def sentence(rng: random.Random, topic: str) -> str:
    words = [rng.choice(WORDS) for _ in range(rng.randint(8, 18))]
    words.insert(rng.randint(0, len(words)), rng.choice(VERBS))
    words.insert(rng.randint(0, len(words)), topic)
    return " ".join(words).capitalize() + "."


def skill_text(rng: random.Random, k: int) -> str:
    topic = TOPICS[k % len(TOPICS)]
    lines = ["---", f"name: {topic.replace(' ', '-')}-{k}", f"description: Work with {topic} files", "---", "",
             f"# {topic.title()} skill {k}", ""]
    for s in range(rng.randint(10, 16)):
        lines += [f"## {rng.choice(VERBS).title()} {topic} {s}", ""]
        for _ in range(rng.randint(2, 4)):
            lines += [" ".join(sentence(rng, topic) for _ in range(rng.randint(2, 5))), ""]
    return "\n".join(lines)


def make_entries(native, folder: str, skills: int, seed: int) -> list[dict]:
    rng = random.Random(seed)
    entries = []
    for k in range(skills):
        path = os.path.join(folder, "skills", f"skill_{k:03d}", "SKILL.md")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(skill_text(rng, k))
        entry = os.path.join(folder, "entries", f"{k:03d}")
        native.write_skills_index(native.build_page_index_for_file(path, None), entry)
        doc = native.finalize_skill_document_json(entry, "skill", pipeline="", index_params=None, source_path=path,
                                                  content_sha256=f"{k:03d}", built_at=None)
        entries.append({"entry_dir": entry, "doc_id": "skill", "source_path": path,
                        "frontmatter": doc.get("frontmatter")})
    return entries


def candidates_for(native, entries: list[dict], seed: int) -> list[dict]:
    """Every content node as a candidate, best first, with the fields of its entry."""
    rng = random.Random(seed)
    frontmatter = {e["entry_dir"]: e["frontmatter"] for e in entries}
    out = []
    for item in native.build_skill_node_catalog(entries):
        out.append({"entry_dir": item["entry_dir"], "doc_id": item["doc_id"], "file_path": item["file_path"],
                    "item_id": str(item["node_id"]), "score": round(rng.random(), 6), "passed": True,
                    "frontmatter": frontmatter[item["entry_dir"]]})
    out.sort(key=lambda c: -c["score"])
    return out


# The straightforward form --------------------------------------------------------------------

def escape(value: str) -> str:
    return value.replace("&", "&amp;").replace('"', "&quot;").replace("<", "&lt;")


def strip_frontmatter(text: str) -> str:
    if text.startswith("---"):
        p = text.find("\n---")
        if p != -1:
            return text[p + 4:].lstrip("\n")
    return text


def render_block(matches: list[dict]) -> str:
    lines = [NOTE, "", "<agent-skills>"]
    for m in matches:
        body = strip_frontmatter(m.get("markdown", "")).lstrip("\n")
        if not body:
            continue
        path = escape(m.get("file_path", ""))
        name = m.get("name")
        lines.append(f'<skill name="{escape(name)}" path="{path}">' if name else f'<skill path="{path}">')
        lines += [body, "</skill>"]
    lines.append("</agent-skills>")
    return "\n".join(lines)


def id_value(item_id: str) -> int:
    text = item_id[1:] if item_id[:1] in "+-" else item_id
    if not text.isascii() or not text.isdigit():
        return 0
    value = int(item_id)
    return value if -2**63 <= value < 2**63 else 0


def straightforward(native, survivors: list[dict], item_kind: str, max_tokens: int) -> dict:
    held: dict[tuple, dict] = {}
    for s in survivors:
        if not isinstance(s, dict) or s.get("passed") is not True:
            continue
        fp, iid = s.get("file_path"), s.get("item_id")
        if not (isinstance(fp, str) and fp and isinstance(iid, str) and iid):
            continue
        old = held.get((fp, iid))
        if old is None or not isinstance(old.get("score"), (int, float)) or s["score"] > old["score"]:
            held[(fp, iid)] = s
    order = sorted(held.values(), key=lambda c: (-c["score"], c["file_path"], c["item_id"]))
    items: dict[tuple, list] = {}
    matches: dict[tuple, dict | None] = {}
    trace, selected, current = [], [], []
    for c in order:
        key = (c.get("entry_dir", ""), c.get("doc_id", ""))
        tentative = items.get(key, []) + [c]
        ids = sorted((t["item_id"] for t in tentative), key=id_value)
        ids = [i for n, i in enumerate(ids) if n == 0 or ids[n - 1] != i]
        group = {
            "entry_dir": key[0], "doc_id": key[1], "bm25_chunk_dir": c.get("bm25_chunk_dir", key[0]),
            "item_kind": item_kind, "file_path": c["file_path"], "frontmatter": c.get("frontmatter"),
            "score": max([0.0] + [t["score"] for t in tentative]), "id_specs": ids,
        }
        rebuilt = native.batch_reconstruct_skill_matches([group])
        tentative_matches = dict(matches)
        tentative_matches[key] = rebuilt[0] if rebuilt else None
        listed = sorted((m for m in tentative_matches.values() if m), key=lambda m: -m["score"])
        tokens = max(1, native.count_tokens(render_block(listed))) if listed else 0
        passed = tokens <= max_tokens
        trace.append({"file_path": c["file_path"], "item_id": c["item_id"], "item_kind": item_kind,
                      "passed": passed, "score": float(c["score"]), "tokens": tokens})
        if passed:
            selected.append(c)
            items[key] = tentative
            matches = tentative_matches
            current = listed
    return {"budget_trace": trace, "matches": current, "selected": selected}


def best_ms(fn, repeat: int) -> float:
    """The fastest of `repeat` runs: on a shared machine the slower ones measure the neighbours."""
    times = []
    for _ in range(repeat):
        t0 = time.perf_counter()
        fn()
        times.append((time.perf_counter() - t0) * 1000.0)
    return min(times)


def main() -> None:
    ap = argparse.ArgumentParser()
    ap.add_argument("--sizes", type=int, nargs="+", default=[50, 100, 200, 400])
    ap.add_argument("--repeat", type=int, default=5)
    ap.add_argument("--seed", type=int, default=5)
    args = ap.parse_args()
    native = load_native()

    with tempfile.TemporaryDirectory() as folder:
        skills = max(8, max(args.sizes) // 10)
        entries = make_entries(native, folder, skills, args.seed)
        candidates = candidates_for(native, entries, args.seed)
        print(f"{skills} skills, {len(candidates)} content nodes")
        print(f"{'N':>5} {'budget':>7} {'passed':>6} {'ours ms':>9} {'straight ms':>12} {'ratio':>7} "
              f"{'ours x2':>8} {'straight x2':>12}")
        last = None
        for n in args.sizes:
            if n > len(candidates):
                print(f"{n:>5}  (only {len(candidates)} candidates)")
                continue
            survivors = candidates[:n]
            budget = 120 * n
            ours = native.greedy_select_skill_items(survivors, "node", budget)
            reference = straightforward(native, survivors, "node", budget)
            for key in ("budget_trace", "selected", "matches"):
                a, b = json.dumps(ours[key], sort_keys=True), json.dumps(reference[key], sort_keys=True)
                if a != b:
                    sys.exit(f"N={n}: {key} differs from the straightforward form")
            passed = sum(r["passed"] for r in ours["budget_trace"])
            t_ours = best_ms(lambda: native.greedy_select_skill_items(survivors, "node", budget), args.repeat)
            t_ref = best_ms(lambda: straightforward(native, survivors, "node", budget), max(1, args.repeat // 2))
            grow = (f"{t_ours / last[0]:>8.2f} {t_ref / last[1]:>12.2f}" if last else f"{'':>8} {'':>12}")
            print(f"{n:>5} {budget:>7} {passed:>6} {t_ours:>9.2f} {t_ref:>12.2f} {t_ref / t_ours:>7.1f} {grow}")
            last = (t_ours, t_ref)
        print("output identical to the straightforward form for every size")


if __name__ == "__main__":
    main()
