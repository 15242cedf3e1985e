"""The BM25 index cache as scoring uses it: indexes on disk shared between processes, the
memory switch, and scoring that stays consistent while the analyzer is reconfigured."""
import os
import threading

import pytest

import tavik_indexer._native as native
from native_loader import run_fresh

CATALOG = {"json": [{"content": "running dogs", "id": 0}, {"content": "the dog runs home", "id": 1},
                    {"content": "a quiet cat", "id": 2}, {"content": "run run run", "id": 3}]}


@pytest.fixture(autouse=True)
def index_dir(tmp_path):
    folder = str(tmp_path / "idx")
    native.configure_bm25_defaults(index_dir=folder, stem_language="english", use_stopwords=True)
    yield folder
    native.configure_bm25_defaults(index_dir="~/.config/tavik/bm25", stem_language="english", use_stopwords=True)


def test_index_built_on_disk_is_opened_by_the_next_process(index_dir):
    scored = native.bm25_score_catalog(CATALOG, "running")
    key_folder = os.path.join(index_dir, native.bm25_catalog_fingerprint(CATALOG))
    assert os.listdir(key_folder) == ["search_index"]  # no lock file, no temporary folder
    index_file = os.path.join(key_folder, "search_index", os.listdir(os.path.join(key_folder, "search_index"))[0])
    built = os.stat(index_file).st_mtime_ns
    code = f"""
        import json, tavik_indexer._native as native
        native.configure_bm25_defaults(index_dir={index_dir!r})
        print(json.dumps(native.bm25_score_catalog({CATALOG!r}, "running")))
    """
    import json
    assert json.loads(run_fresh(code).stdout) == scored
    assert os.stat(index_file).st_mtime_ns == built  # opened, not built again


def test_a_file_at_the_index_path_is_replaced_by_the_index(index_dir):
    catalog = {"json": [dict(i, content=i["content"] + " again") for i in CATALOG["json"]]}
    index_path = os.path.join(index_dir, native.bm25_catalog_fingerprint(catalog), "search_index")
    os.makedirs(os.path.dirname(index_path))
    with open(index_path, "w") as f:
        f.write("not a folder")
    assert native.bm25_score_catalog(catalog, "running")["json"]
    assert os.path.isdir(index_path)


def test_force_memory_keeps_the_disk_out(index_dir):
    code = f"""
        import tavik_indexer._native as native
        native.configure_bm25_defaults(index_dir={index_dir!r})
        native.bm25_score_catalog({CATALOG!r}, "running")
    """
    run_fresh(code, env={"TAVIK_CACHE_FORCE_MEMORY": ""})
    assert not os.path.exists(index_dir)
    run_fresh(code)
    assert os.path.isdir(index_dir)


def test_scores_stay_consistent_while_the_analyzer_changes():
    def ranking():
        return [(i["id"], i["score"]) for i in native.bm25_score_catalog(CATALOG, "running")["json"]]

    stemmed = ranking()
    native.configure_bm25_defaults(stem_language="none")
    plain = ranking()
    native.configure_bm25_defaults(stem_language="english")
    assert stemmed != plain

    stop = threading.Event()
    seen, wrong = [], []

    def score():
        while not stop.is_set():
            r = ranking()
            seen.append(r)
            if r not in (stemmed, plain):
                wrong.append(r)

    threads = [threading.Thread(target=score) for _ in range(4)]
    for t in threads:
        t.start()
    for i in range(400):
        native.configure_bm25_defaults(stem_language="none" if i % 2 == 0 else "english")
    stop.set()
    for t in threads:
        t.join()
    assert seen and not wrong, f"{len(wrong)} of {len(seen)} scorings matched no single analyzer"
