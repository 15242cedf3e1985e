// The tool-catalog cache: a list of tools becomes one merged catalog index and catalog dict,
// each tool's share built once.
//
// Every tool definition is reduced to a one-tool catalog index keyed by its content hash,
// kept in the hot cache TOOLS_HOT and in an entry folder under the tools root
// (tool_entry_folder.h), built at most once per definition under the folder's build lock and
// written in the background when async_disk_writes is on. A request merges the one-tool
// indexes of its tools in their order and derives "tools.json", the metadata files and the
// catalog dict from the merge.
//
// Thread-safe: any number of callers at once. The hot cache's lock is held for one lookup or
// store; the build lock is the only lock held across file work.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json/value.h"
#include "platform/result.h"
#include "plenko_tools/build_index.h"
#include "tavik_indexer/cache/cache_result.h"
#include "tavik_indexer/cache/memory_config.h"

namespace tavik_indexer::cache {

using platform::Result;
namespace json = platform::json;

struct ToolCatalogHandle {
  plenko_tools::build::CatalogIndex index;  // the merged tool list and file map
  json::Value catalog;                      // the catalog dict of the merged index
  std::string entry_dir;                    // the tools root, tilde expanded
  std::string content_hash;                 // always empty here
};

// SHA-256 (64 lower-case hex digits) of "v1-tool-def", a zero byte and the compact JSON of
// the definition.
std::string tool_definition_content_hash(const json::Value& definition);

// The entry's "full_schema" (whatever its type); else, when it has a "name", the whole entry;
// else none (null). A value that is not an object has none. Points into `entry`.
const json::Value* original_definition_for_entry(const json::Value& entry);

// The entry's "id" (or else "name") when that is a string; the empty text otherwise.
std::string tool_entry_id(const json::Value& entry);

// The one-tool catalog index of an entry, its metadata counted. Never fails.
plenko_tools::build::CatalogIndex build_index_for_entry(const json::Value& entry);

// Why a request failed. A refused tool id (build::check_tool_id, tested on every entry's
// tool_entry_id before any entry is looked up, built or written) is the caller's mistake, which
// callers report apart from the cache's own error.
struct ToolCatalogError {
  bool refused_id = false;
  std::string text;
};
using ToolCatalogResult = std::expected<CacheResult<ToolCatalogHandle>, ToolCatalogError>;

// The merged catalog of the entries; else a refused id, or "tool entry missing original
// definition" for an entry without a definition (the entries before it stay cached).
ToolCatalogResult ensure_tool_catalog_from_entry_list(const json::Array& entries, std::string_view tools_root,
                                                      CachePolicy policy);

// The same for tools in the Anthropic format (any value but a list counts as no tools).
ToolCatalogResult ensure_tool_catalog(const json::Value& tools, std::string_view tools_root, CachePolicy policy);

}  // namespace tavik_indexer::cache
