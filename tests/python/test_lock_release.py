"""The catalog, retrieval and policy calls whose native work takes a while let other Python
threads run once their arguments are converted."""
import random

import pytest

import tavik_indexer._native as nat
from lock_probe import longest_stall

WORDS = ("the a of to in for with on by from list number string value result item page owner repo issue "
         "label state sort filter cursor limit token member team folder message thread draft schedule").split()


def tools(n=300, seed=5):
    """n tools of ten properties each, some optional with enums, described in a sentence."""
    rng = random.Random(seed)

    def sentence():
        return " ".join(rng.choice(WORDS) for _ in range(rng.randint(8, 20))).capitalize() + "."
    out = []
    for t in range(n):
        props = {f"p{i}": {"type": "string", "description": sentence()} for i in range(10)}
        props["p9"]["enum"] = [f"v{t}_{k}" for k in range(3)]
        name = f"mcp__srv{t % 7}__tool_{t}" if t % 3 else f"tool_{t}"
        out.append({"name": name, "description": sentence(),
                    "input_schema": {"type": "object", "required": ["p0"], "properties": props}})
    return out


@pytest.fixture(scope="module")
def catalog(tmp_path_factory):
    index = nat.build_catalog_from_tools(tools())
    folder = str(tmp_path_factory.mktemp("written"))
    nat.write_catalog_index(index, folder)
    data = nat.catalog_index_to_catalog_dict(index)
    return {"tools": tools(), "index": index, "folder": folder, "data": data,
            "kept": {"json": data["json"][::2], "md": data["md"][::2]}}


CALLS = {
    "build_catalog_from_tools": lambda c: nat.build_catalog_from_tools(c["tools"]),
    "catalog_index_to_catalog_dict": lambda c: nat.catalog_index_to_catalog_dict(c["index"]),
    "write_catalog_index": lambda c: nat.write_catalog_index(c["index"], c["folder"]),
    "load_catalog": lambda c: nat.load_catalog(c["folder"]),
    "merge_catalog": lambda c: nat.merge_catalog(c["data"], c["data"]),
    "removed_chunks": lambda c: nat.removed_chunks(c["data"], c["kept"]),
    "mitigate_empty_optional_properties":
        lambda c: nat.mitigate_empty_optional_properties(c["kept"]["json"], c["index"], {}, c["data"], ["bm25"]),
    "count_json_tokens": lambda c: nat.count_json_tokens(c["data"]),
}


@pytest.mark.parametrize("name", list(CALLS))
def test_lock_released_for_native_work(catalog, name):
    call = CALLS[name]
    call(catalog)  # encoders loaded, folders written
    stall, took = longest_stall(lambda: call(catalog))
    # Holding the lock throughout stalls this thread for the whole call; releasing it leaves
    # the longest conversion, in or out.
    assert stall < took * 0.75, (stall, took)
