"""Content by id specs: get_skill_line_content over a wide id range beside reconstruct_skill_markdown.

Generates one skill file of N sections (one chunk each), builds its skills index with
`build_skills_index_for_file` (an index that names its chunk variant) and writes it to an entry
folder, loaded back with `load_skills_index_from_entry` without a chunk folder (an index of
every variant, where a chunk is found by its file name). For each index form and each id kind
(chunk ids, node ids) it times, as medians:

- ours: `get_skill_line_content(index, doc_id, <kind>_specs=[spec])` with the range "0-999999"
  (the cap of a million ids) and with the exact ids of the document;
- beside it: `reconstruct_skill_markdown` with the same spec, which walks the document's own
  nodes and chunks instead of the ids.

The wide spec and the exact ids must give the same items (checked before timing), so the
table shows what the empty part of the range costs. The ratio column is ours over the
reconstruction.

The module is `tavik_indexer._native`, or the file TAVIK_NATIVE_SO names (as in the tests).

Usage: python bench/bench_line_content.py [--sections 400] [--repeat 3]
"""
from __future__ import annotations

import argparse
import os
import sys
import tempfile

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(REPO, "tests", "python"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_timing import median_seconds  # noqa: E402

from native_loader import load_native  # noqa: E402

WIDE = "0-999999"


def skill(sections: int) -> str:
    return "---\nname: wide\n---\n" + "".join(
        f"## Part {i}\nStep {i} keeps the ledger of record {i % 13} in order and checks it twice.\n"
        for i in range(sections))


def main() -> None:
    ap = argparse.ArgumentParser()
    ap.add_argument("--sections", type=int, default=400)
    ap.add_argument("--repeat", type=int, default=3)
    args = ap.parse_args()
    nat = load_native()
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "Wide.md")
        with open(src, "w") as f:
            f.write(skill(args.sections))
        built = nat.build_skills_index_for_file(src)
        entry = os.path.join(tmp, "entry")
        nat.write_skills_index(built, entry)
        loaded = nat.load_skills_index_from_entry(entry, "wide")
        print(f"{args.sections} sections; {WIDE!r} against the document's own ids; medians of {args.repeat}")
        print(f"  {'index':>8} {'kind':>6} {'items':>6} {'wide':>10} {'exact':>10} {'reconstruct':>12} {'ratio':>7}")
        for form, index in (("built", built), ("loaded", loaded)):
            for kind in ("chunk", "node"):
                key = f"{kind}_id_specs"
                wide = nat.get_skill_line_content(index, "wide", **{key: [WIDE]})
                ids = ",".join(str(item[f"{kind}_id"]) for item in wide)
                exact = nat.get_skill_line_content(index, "wide", **{key: [ids]})
                assert wide == exact, (form, kind)
                t_wide = median_seconds(lambda: nat.get_skill_line_content(index, "wide", **{key: [WIDE]}), args.repeat)
                t_exact = median_seconds(lambda: nat.get_skill_line_content(index, "wide", **{key: [ids]}), args.repeat)
                t_rec = median_seconds(lambda: nat.reconstruct_skill_markdown(index, "wide", **{key: [WIDE]}), args.repeat)
                print(f"  {form:>8} {kind:>6} {len(wide):6d} {t_wide * 1e3:8.1f}ms {t_exact * 1e3:8.1f}ms "
                      f"{t_rec * 1e3:10.1f}ms {t_wide / t_rec:6.1f}x")


if __name__ == "__main__":
    main()
