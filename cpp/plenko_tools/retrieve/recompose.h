// Recomposition: whole tool definitions rebuilt from the chunks that survived scoring.
//
// For every tool that an input file belongs to, the tool's root chunk is the base; each
// surviving optional-property chunk is merged in together with the chunks of its enclosing
// properties (each chunk holds, under "inputSchema", the chain of schema objects from the
// root down to its property, so merging puts it back in its place); then every "enum" list
// is filtered and ordered by the request's scores. Input files that match no chunk are
// reported on standard error, one "Warning: File not found: <path>" line each.
//
// Runs on the caller's thread; reads the runtime defaults and path settings under their own
// locks while copying them. The store must have no other writer during a call.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/json/value.h"
#include "plenko_tools/retrieve/decomposed_catalog.h"
#include "plenko_tools/retrieve/enums.h"
#include "plenko_tools/retrieve/retrieve_options.h"

namespace plenko_tools::retrieve {

namespace json = platform::json;

// The tools of `data` recomposed from `store`, after the survivors' entries were added to
// the store (where they stay). `data` is catalog data, or an array of items (every
// "file_path" taken, no score filter). One tool per group, in order of the group's first
// input file; callers must not rely on that order.
json::Array retrieve_core(const json::Value& data, DecomposedCatalog& store, const DecomposedCatalog& survivors,
                          const RetrieveOptions& options);
// The same, taking the survivors' values over instead of copying them.
json::Array retrieve_core(const json::Value& data, DecomposedCatalog& store, DecomposedCatalog&& survivors,
                          const RetrieveOptions& options);
// The same with the survivors read from data["json"] (DecomposedCatalog::from_catalog_dict).
json::Array retrieve_core_with_data_survivors(const json::Value& data, DecomposedCatalog& store,
                                              const RetrieveOptions& options);

// Recomposition once its input files (in order) and the scores by text are known; what
// retrieve_core does after the survivors joined the store.
json::Array recompose_files(const std::vector<std::string>& files, const ScoreMap& scores,
                            const DecomposedCatalog& store, const RetrieveOptions& options);
// The "file_path" texts that recomposition reads, in order.
std::vector<std::string> extract_input_files(const json::Value& data, bool apply_decomposed_score_filter);

// Score by text: "md" items by "content", then "json" items by "file_path" (a later item
// replaces an earlier one); items whose score cannot be read are left out. The keys point
// into `data`.
ScoreMap extract_scores(const json::Value& data);

// The chunk keys of each tool, grouped under the tool's root key in input order, and the
// keys that are root files. Keys point into the store's map.
struct FileGroups {
  std::vector<std::pair<std::string, std::vector<std::string_view>>> groups;
  std::unordered_set<std::string_view> root_files;
};
FileGroups group_files(const std::vector<std::string>& files, const DecomposedCatalog& store);

// {"name": <file stem of the key>, "inputSchema": {"type": "object", "properties": {}}}.
json::Value tool_shell_from_root_key(std::string_view root_key);

// The chunk at `path` with the chunks of its enclosing properties merged beneath it (the
// deeper chunk winning); never the tool's root chunk. An empty object when the store holds
// no chunk there.
json::Value climb_and_merge(std::string_view path, const DecomposedCatalog& store);

}  // namespace plenko_tools::retrieve
