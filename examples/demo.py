"""One realistic request end to end: a dozen tool definitions and a few skill files, pruned and
selected for a handful of user queries by `coordinate_bm25_prune`.

Run with `make demo` (or `python examples/demo.py` once the module is built). Everything the
module caches (BM25 indexes, skill entry folders) goes to a temporary folder that is removed at
the end; nothing is downloaded.
"""
import json
import os
import shutil
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
QUERIES = [
    "What will the weather be in Lisbon this weekend? Give me the temperatures in celsius.",
    "Open a GitHub issue about the PDF form export losing checkbox values and label it as a bug.",
    "Refund the duplicate Stripe payment from yesterday, then tell me last month's revenue after refunds.",
]
# The stock policies: a system tool is always shown, with the optional properties that score too
# low removed (required ones always stay); an MCP tool ("mcp__...") is shown only when its own
# chunks score high enough, and dropped otherwise.
POLICY = {"system_policy": "prune_optional", "mcp_policy": "prune_all"}
OPTIONS = {"skills": {"threshold": 0.5, "max_tokens": 600}, "tools": {}}


def load_module():
    so = os.environ.get("TAVIK_NATIVE_SO")
    if so:  # a build folder's module, as the tests load it
        sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests", "python"))
        from native_loader import load_native
        return load_native()
    import tavik_indexer._native as native
    return native


def schema_of(tool):
    return tool.get("input_schema", tool.get("inputSchema")) or {}


def main():
    nat = load_module()
    work = tempfile.mkdtemp(prefix="tavik_demo_")
    try:
        nat.configure_bm25_defaults(index_dir=os.path.join(work, "bm25"))
        with open(os.path.join(HERE, "tools.json"), encoding="utf-8") as f:
            tools = json.load(f)
        skills_dir = os.path.join(HERE, "skills")
        skill_files = sorted(os.path.join(skills_dir, n) for n in os.listdir(skills_dir) if n.endswith(".md"))

        # Built once for a set of tools: the chunk files go into a NativeCatalogIndex, which keeps
        # them parsed between requests (a plain dict would be read again on every request).
        built = nat.build_catalog_from_tools(tools)
        index = nat.NativeCatalogIndex.from_parts(built["tools"], built["files"])
        catalog = nat.catalog_index_to_catalog_dict(index)
        registered = nat.ensure_skills_registry(skill_files, os.path.join(work, "skills"), None, "bm25", "demo", None)
        # Passed on as the platform passes them: the content hash as the cache key, and the
        # document's frontmatter.
        entries = [dict(r, cache_key=r["content_sha256"], frontmatter=r["document"].get("frontmatter"))
                   for r in registered]
        all_tools = nat.classify_and_count_catalog(catalog, tools)
        skill_tokens = sum(nat.count_tokens(open(p, encoding="utf-8").read()) for p in skill_files)
        print(f"{len(tools)} tools ({all_tools['tokens']} tokens as JSON, "
              f"{all_tools['optional_chunk_count']} optional properties), "
              f"{len(entries)} skills ({skill_tokens} tokens in all)\n")

        for query in QUERIES:
            start = time.perf_counter()
            result = nat.coordinate_bm25_prune(entries, catalog, catalog, index, query, POLICY, POLICY, OPTIONS)
            took = (time.perf_counter() - start) * 1000
            kept = sorted(result["tools"]["tools"], key=lambda t: t["name"])
            kept_tokens = nat.classify_and_count_catalog(catalog, kept)["tokens"]
            print(f"query: {query}")
            print(f"  tools: {len(kept)} of {len(tools)} kept, {all_tools['tokens']} -> {kept_tokens} tokens "
                  f"({took:.1f} ms for the whole request)")
            kept_names = {t["name"] for t in kept}
            dropped = sorted(t["name"] for t in tools if t["name"] not in kept_names)
            print(f"    dropped: {', '.join(dropped) or 'none'}")
            for tool in kept:
                schema = schema_of(tool)
                required = set(schema.get("required", []))
                props = [p if p in required else p + "*" for p in schema.get("properties", {})]
                print(f"    {tool['name']}({', '.join(props)})")
            matches = result["skills"]["matches"]
            passages = sum(m["token_count"] for m in matches)
            print(f"  skills: {len(matches)} passage(s), {skill_tokens} -> {passages} tokens")
            for m in matches:
                headings = [line.lstrip("#").strip() for line in m["markdown"].splitlines() if line.startswith("#")]
                print(f"    {m['name']} (score {m['score']:.2f}, {m['token_count']} tokens): {' > '.join(headings)}")
            print()
        print("(* = an optional property kept for the query; the others are required)")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
