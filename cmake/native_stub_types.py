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

# A tool in the Anthropic format: "name", "description" and the input schema under
# "input_schema" (or "inputSchema", or "parameters"); MCP tools are named "mcp__<server>__<tool>".
ToolDefinition: TypeAlias = Mapping[str, object]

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
    tools: list[dict[str, Any]]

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
    document: NotRequired[dict[str, Any]]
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
'''
