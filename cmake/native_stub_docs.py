"""Docstrings of the main calls, written into src/tavik_indexer/_native.pyi (read by
cmake/native_stub.py). The module's own functions carry text signatures only; the README's
"Use it" section shows these calls at work.

Keys: a function name, a class name, or "Class.method".
"""

DOCSTRINGS: dict[str, str] = {
    "build_catalog_from_tools": """
Build a catalog index from tool definitions (Anthropic format: "name", "description",
"input_schema"), with every schema decomposed into chunk files and every file token-counted.

Returns {"tools": catalog entries, "files": relative path -> file text}. Hand both to
NativeCatalogIndex.from_parts once, and pass the instance to the requests. Raises when `tools`
cannot become JSON (TypeError and the like), and ValueError for a tool whose name holds "/" (a
tool's chunk files lie in a folder named after it); a value that is not a list builds an empty
catalog. Releases the interpreter lock while it builds.
""",
    "NativeCatalogIndex": """
A built catalog index held inside the module; immutable.

Pass it as `catalog_index`: it keeps the parsed chunk files (the retrieval store) and the last
two catalogs converted for its requests (each kept only up to 256 MiB), so a request neither
converts the file map nor re-reads the chunk files. Its memory goes with the instance.
""",
    "NativeCatalogIndex.from_parts": """
A new index from the "tools" and "files" of a catalog index dict (build_catalog_from_tools).
""",
    "catalog_index_to_catalog_dict": """
The catalog data of an index: {"json": chunk items, "md": enum-value items, "tools": entries},
each item with "file_path", "score" (1.0 as built), "content", "token_count", ... Pass it as
both `catalog_data` (the request's catalog) and `build_catalog` (the full build's) when every
tool is offered to the request.
""",
    "PolicyContext": """
Which pruning policy applies to which tool: `per_tool` (tool id -> policy) first, else
`tool_kind` when set, else `mcp_policy` for ids starting "mcp__" and `system_policy` for the
rest. Defaults: the runtime defaults ("prune_optional" for system tools, "prune_all" for MCP).
A dict with the same four keys serves wherever a context is taken. An unknown policy name is
ignored (the field keeps its value).
""",
    "prune_catalog_bm25_and_retrieve": """
The tools half of a request: score the chunk items of `catalog_data` against `query` with BM25,
drop those below the thresholds, recompose the surviving tools' input schemas.

catalog_data: the request's catalog data (catalog_index_to_catalog_dict); not changed.
build_catalog: the catalog data of the full build, where pinned and root chunks are found.
catalog_index: the index both were made from; a NativeCatalogIndex is the fast form.
query: the user's query text.
scoring_ctx: the policies that decide what is scored and pruned (a PolicyContext or its dict);
    system and MCP policies both "always_include" skip scoring.
output_ctx: the policies that decide how the kept tools are recomposed.
options: score_tool (float, default 0.5: threshold of "json" items), score_tool_enum (0.2:
    threshold of "md" items), prune_enums (True), pipeline (["bm25"]: the stage names).

Returns ToolsResult: "tools" (the kept tool definitions, order unspecified), "decomposed" and
"decomposed_breakdown" (item counts at "build_index" and after "bm25"),
"optional_chunk_count_in"/"_out". Raises TypeError for a wrong argument type, ValueError for a
scoring failure. Releases the interpreter lock while it works; thread-safe.
""",
    "search_skills_and_select": """
The skills half of a request: the frontmatter gate (when frontmatter_upper_limit is set), BM25
search of the entries' chunks, then greedy selection under max_tokens (when above 0).

entries: skill entries (ensure_skills_registry's results, with "frontmatter" and "cache_key").
query: the user's query text.
options: threshold (float, default 0.5: score a chunk needs), max_tokens (int, 0: no budget),
    frontmatter_upper_limit (float or None: no gate), item_kind ("chunk").

Returns SkillsResult: "matches" (one per skill: "name", "markdown", "score", "token_count",
"file_path", ...), "threshold", "trace_rows", "frontmatter_trace" and, unless the entries or
the query are empty, "budget_trace". Raises TypeError for a wrong argument type, ValueError when
a stage fails. Releases the interpreter lock while it works; thread-safe.
""",
    "coordinate_bm25_prune": """
One request: search_skills_and_select and prune_catalog_bm25_and_retrieve on two threads, with
the interpreter lock released.

skills_entries, catalog_data, build_catalog, catalog_index, query, scoring_ctx, output_ctx: as
for those two calls. options: {"skills": SkillsOptions, "tools": ToolsOptions}; a missing part
takes its defaults.

Returns {"skills": SkillsResult, "tools": ToolsResult}. Raises TypeError for a wrong argument
type, ValueError when either half fails (the skills error first). Thread-safe: concurrent
calls each run their own pair of threads.
""",
    "ensure_skills_registry": """
Register skill files: for each, an entry folder <catalog_root>/entries/<sha256 of the content>
with its page index and BM25 chunks, built on first sight and reused after ("hit").

source_paths: paths of Markdown files, or {"path", "content"} dicts; a missing file is skipped.
catalog_root: the cache root ("~/" expanded); nothing is written outside it.
pageindex_config: None for the defaults.
pipeline: "bm25" to build the chunks the search reads.
index_params_hash: the name of the chunk folder (entries/<sha>/chunks/bm25/<hash>).
policy: None (use the folder when writable, memory otherwise), "memory" or "disk".

Returns one SkillEntryRef per registered file: "entry_dir", "doc_id", "content_sha256",
"bm25_chunk_dir", "disk_backed", "cache_status" ("hit", "miss", "memory_fallback"),
"source_path", "nodes_dir", "document" (with its "frontmatter"), "lazy_pending". Raises
TypeError for a wrong argument type, RuntimeError when a build or write fails. Holds the
interpreter lock.
""",
    "configure_bm25_defaults": """
Set the BM25 settings; None leaves a setting unchanged. index_dir is where BM25 indexes are
cached on disk, one folder per distinct corpus (default "~/.config/tavik/bm25"; never pruned).
""",
}
