"""The typing-only names of src/tavik_indexer/_native.pyi (read by cmake/native_stub.py).

These names exist in the stub alone: the module has no such attributes. Import them for
annotations under `typing.TYPE_CHECKING` (or with `from __future__ import annotations`):

    if TYPE_CHECKING:
        from tavik_indexer._native import CoordinateOptions

The keys of every TypedDict here are the keys the module reads or returns; the stub test holds
the result types to what the module returns and the policy names to `tool_policies()`.
"""

# Emitted after the imports of the stub, before the module's own classes. Forward references
# to the module's classes (NativeCatalogIndex, PolicyContext) are fine in a stub.
PRELUDE = '''
# ---- Typing-only names (not attributes of the module) ----

# A list of texts: a lone str, which is a sequence of str too, is refused.
Texts: TypeAlias = list[str] | tuple[str, ...]

# The five tool pruning policies, as `tool_policies()` lists them.
ToolPolicyName: TypeAlias = Literal[
    "always_include", "prune_optional", "prune_all", "prune_optional_descriptions", "prune_all_descriptions"]
ToolKindName: TypeAlias = Literal["system", "mcp"]
# How a cache call may use its folder; None (or any other word) lets it decide by probing.
CachePolicyName: TypeAlias = Literal["memory", "force_memory", "disk", "force_disk"]
CacheStatus: TypeAlias = Literal["hit", "miss", "memory_fallback"]

class PolicyContextDict(TypedDict, total=False):
    """A policy context given as a dict; a missing key keeps its default. An unknown policy
    name is ignored at run time (the default applies), hence the Literal types."""
    system_policy: ToolPolicyName | None
    mcp_policy: ToolPolicyName | None
    per_tool: dict[str, ToolPolicyName]
    tool_kind: ToolKindName | None

PolicyContextArg: TypeAlias = PolicyContext | PolicyContextDict

class ToolDefinition(TypedDict):
    """A tool in the Anthropic format, as the tools go in; MCP tools are named
    "mcp__<server>__<tool>". (The module also reads the schema under "inputSchema" or
    "parameters"; the stub names the Anthropic form.)"""
    name: str
    description: NotRequired[str]
    input_schema: Mapping[str, Any]

class RecomposedTool(TypedDict):
    """A tool as the module gives it back: the MCP form, its schema under "inputSchema"
    (rename that key for a model API that takes the Anthropic form). A tool pruned under a
    "..._descriptions" policy may come back without "description"."""
    name: str
    description: NotRequired[str]
    inputSchema: dict[str, Any]

class FullSchema(TypedDict):
    id: str
    name: str
    description: str
    inputSchema: dict[str, Any]

class CatalogEntry(TypedDict):
    """One tool of a catalog index."""
    id: str
    server: str
    tool: str
    summary: str
    full_schema: FullSchema

class CatalogIndexDict(TypedDict):
    """A catalog index as a dict: the tools and the map of relative file path to file text."""
    tools: list[CatalogEntry]
    files: dict[str, str]

class _HasNativeHandle(Protocol):
    def native_handle(self) -> NativeCatalogIndex: ...

class _HasToolsAndFiles(Protocol):
    @property
    def tools(self) -> Sequence[CatalogEntry]: ...
    @property
    def files(self) -> Mapping[str, str]: ...

# What a `catalog_index` argument accepts. NativeCatalogIndex is the fast one: it keeps its
# parsed chunk files between calls, where a dict is read again on every call.
CatalogIndexArg: TypeAlias = NativeCatalogIndex | CatalogIndexDict | _HasNativeHandle | _HasToolsAndFiles

class CatalogItem(TypedDict):
    """One chunk item ("json") or enum-value item ("md") of catalog data."""
    file_path: str
    score: float | str
    start_line: int
    end_line: int
    language: str
    content: str | dict[str, Any]
    token_count: int
    id: NotRequired[str]
    name: NotRequired[str]

class ToolEntries(TypedDict):
    """Catalog entries of tool definitions, with every enum value their schemas list."""
    entries: list[CatalogEntry]
    enums: list[Any]

class RetrievePolicyOptions(TypedDict, total=False):
    """The retrieval options of `retrieve_core`: which tools keep required enum values, and
    which values those are."""
    prune_optional_tools: Texts | None
    system_preserve: Texts | None
    mcp_preserve: Texts | None
    required_by_tool: Mapping[str, Texts]
    required_enum_values_by_tool: Mapping[str, Texts]

class PolicyBlock(TypedDict, total=False):
    system_tool: ToolPolicyName
    mcp_tool: ToolPolicyName
    per_tool: Mapping[str, ToolPolicyName]

class ToolsPolicyConfig(TypedDict, total=False):
    policy: PolicyBlock

class PruningConfig(TypedDict, total=False):
    tools: ToolsPolicyConfig

class PolicyConfig(TypedDict, total=False):
    """A configuration that holds a policy block under "pruning" / "tools" / "policy"; any
    missing level gives the default context."""
    pruning: PruningConfig

class OptionalChunkFlags(TypedDict):
    """One flag per item, in order: an optional-property chunk of an MCP tool / a system tool."""
    mcp: list[bool]
    system: list[bool]

class CatalogData(TypedDict, total=False):
    """Catalog data, as `catalog_index_to_catalog_dict` makes it; a partition adds the three
    enum-value keys."""
    json: list[CatalogItem]
    md: list[CatalogItem]
    tools: list[CatalogEntry]
    system_required_enum_values: list[str]
    mcp_required_enum_values: list[str]
    required_enum_values_by_tool: dict[str, list[str]]

class ToolsOptions(TypedDict, total=False):
    """Options of the tools pipeline; a value of the wrong type is ignored at run time."""
    score_tool: float
    score_tool_enum: float
    prune_enums: bool
    pipeline: Texts

class SkillsOptions(TypedDict, total=False):
    """Options of the skills pipeline; a value of the wrong type is ignored at run time."""
    threshold: float
    max_tokens: int
    frontmatter_upper_limit: float | None
    item_kind: Literal["chunk", "node"]

class CoordinateOptions(TypedDict, total=False):
    skills: SkillsOptions | None
    tools: ToolsOptions | None

class StageCounts(TypedDict):
    bm25: int
    build_index: int

class ListCounts(TypedDict):
    json: int
    md: int

class StageBreakdown(TypedDict):
    bm25: ListCounts
    build_index: ListCounts

class ToolsResult(TypedDict):
    decomposed: StageCounts
    decomposed_breakdown: StageBreakdown
    optional_chunk_count_in: int
    optional_chunk_count_out: int
    tools: list[RecomposedTool]

class SkillMatch(TypedDict):
    doc_id: str
    entry_dir: str
    file_path: str
    markdown: str
    name: str
    score: float
    token_count: int

class SkillTraceRow(TypedDict):
    doc_id: str | None
    file_path: str | None
    item_id: str | None
    passed: bool
    score: float | None

class FrontmatterRow(TypedDict):
    doc_id: str
    entry_dir: str
    passed: bool
    score: float | None

class FrontmatterTrace(TypedDict):
    rows: list[FrontmatterRow]
    upper_limit: float | None

class BudgetTraceRow(TypedDict):
    file_path: str
    item_id: str
    item_kind: str
    passed: bool
    score: float | None
    tokens: int

class SkillsResult(TypedDict):
    budget_trace: NotRequired[list[BudgetTraceRow]]
    frontmatter_trace: FrontmatterTrace
    matches: list[SkillMatch]
    threshold: float | None
    trace_rows: list[SkillTraceRow]

class CoordinateResult(TypedDict):
    skills: SkillsResult
    tools: ToolsResult

class SkillSource(TypedDict):
    """A skill source given with its text (the file is then not read)."""
    path: str
    content: NotRequired[str | None]
    content_sha256: NotRequired[str | None]

# Skill sources: paths, SkillSource dicts, or both (a lone str is refused).
SkillSources: TypeAlias = (
    list[str] | list[SkillSource] | list[str | SkillSource] | tuple[str | SkillSource, ...])

class SkillDocument(TypedDict):
    """A skill document: its id, source path ("~" form), name, length in lines and node tree."""
    doc_name: str
    frontmatter: NotRequired[str | None]
    id: str
    line_count: int
    path: str
    preamble: NotRequired[str]
    structure: list[dict[str, Any]]
    type: str

class SkillsIndexDict(TypedDict):
    """A skills index: documents by id, and the text of every file by its path relative to an
    entry folder."""
    documents: dict[str, SkillDocument]
    files: dict[str, str]

# A skills index, or a bare map of document id to document.
SkillsIndexArg: TypeAlias = SkillsIndexDict | Mapping[str, SkillDocument]

class MdTree(TypedDict):
    doc_name: str
    line_count: int
    structure: list[dict[str, Any]]

class CohesionSettings(TypedDict, total=False):
    """Settings of the BM25-cohesion chunker; a missing key keeps its default, a value of the
    wrong type is ignored at run time. Keys under "bm25_cohesion" win over the same keys
    beside it."""
    window_mode: Literal["sentence", "word"]
    threshold: float
    merge_threshold: float
    chunk_size: int
    token_counter: Literal["tiktoken", "approximate", "character"]
    similarity_window: int
    next_unit_size: int
    skip_window: int
    min_units_per_chunk: int
    minimum_words: int
    minimum_sentences: int
    min_characters_per_sentence: int
    min_characters_per_word: int
    delimiters: Texts
    include_delim: Literal["prev", "next"]
    use_stopwords: bool
    filter_window: int
    filter_polyorder: int
    filter_tolerance: float
    stem_language: str
    bm25_cohesion: CohesionSettings

class PageIndexSettings(CohesionSettings, total=False):
    """Page-index settings; the chunker keys apply when "bm25_cohesion" or "chunk_size" is given."""
    if_add_node_id: bool
    if_add_node_text: bool
    enable_bm25_chunking: bool

class ReconstructOptionsDict(TypedDict, total=False):
    keep_all_headers: bool
    keepAllHeaders: bool

ReconstructOptionsArg: TypeAlias = ReconstructOptions | ReconstructOptionsDict

class ReconstructedSkill(TypedDict):
    markdown: str
    matched_chunk_ids: list[int]
    matched_node_ids: list[int]
    node_ids: list[int]
    output_rel_path: str

class MemoryCacheLru(TypedDict, total=False):
    """The five capacities again, under shorter names; these win over the flat keys."""
    chunk_bodies: int
    merged_documents: int
    skills_index: int
    search_indexes: int
    tool_catalogs: int

class MemoryCacheSettings(TypedDict, total=False):
    """Settings of the caches. Every call starts again from the TAVIK_CACHE_* variables and the
    defaults, so a key left out returns to them (None or an empty dict resets every setting).
    Unknown keys and values of the wrong type are ignored at run time."""
    lazy_registry: bool
    async_disk_writes: bool
    lru_chunk_bodies: int
    lru_merged_documents: int
    lru_skills_index: int
    lru_search_indexes: int
    lru_tool_catalogs: int
    lru: MemoryCacheLru

class ToolCatalogResult(TypedDict):
    catalog: CatalogData
    index: CatalogIndexDict
    entry_dir: str
    content_hash: str
    disk_backed: bool
    cache_status: CacheStatus

class SkillEntryRef(TypedDict):
    """One registered skill, as `ensure_skills_registry` returns it."""
    entry_dir: str
    doc_id: str
    content_sha256: str
    bm25_chunk_dir: str | None
    disk_backed: bool
    cache_status: CacheStatus
    source_path: str
    nodes_dir: str | None
    document: NotRequired[SkillDocument]
    lazy_pending: bool

class SkillEntry(TypedDict, total=False):
    """A skill entry as the skills search reads it; entries without "entry_dir" or "doc_id"
    are skipped. Other keys are ignored, so a SkillEntryRef extended with "frontmatter" and
    "cache_key" serves."""
    entry_dir: Required[str]
    doc_id: Required[str]
    source_path: str
    frontmatter: str | None
    cache_key: str
    bm25_chunk_dir: str | None

# Skill entries: SkillEntry dicts, or any mapping with those keys.
SkillEntries: TypeAlias = Sequence[SkillEntry | SkillEntryRef | Mapping[str, object]]

class SkillMatchGroup(TypedDict, total=False):
    """The matched items of one skill, to rebuild its passage from; groups without "entry_dir"
    or "doc_id" are skipped."""
    entry_dir: Required[str]
    doc_id: Required[str]
    bm25_chunk_dir: str
    item_kind: Literal["chunk", "node"]
    file_path: str
    score: float
    frontmatter: str | None
    id_specs: Texts

class SkillCandidate(TypedDict, total=False):
    """One matched item for the budget selection (a passed row of the chunk search with its
    entry's fields); other keys are carried along."""
    passed: Required[bool]
    file_path: Required[str]
    item_id: Required[str]
    score: float | None
    entry_dir: str
    doc_id: str
    frontmatter: str | None
    bm25_chunk_dir: str | None
'''
