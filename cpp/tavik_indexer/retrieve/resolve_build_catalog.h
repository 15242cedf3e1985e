// The build catalog of a retrieval: the catalog dict that scoring and recomposition read,
// from whatever the caller handed in as its "build catalog".
//
// Pure function of its arguments, the path settings and the tokenizer; thread-safe.
#pragma once

#include "platform/json/value.h"

namespace tavik_indexer::retrieve {

// An object with both "tools" and "files" is read as a catalog index and turned into its
// token-enriched catalog dict under the configured catalog prefix; otherwise a catalog whose
// "json" is a non-empty array is returned as it is; otherwise the survivor data. Never fails.
platform::json::Value resolve_build_catalog(const platform::json::Value& catalog,
                                            const platform::json::Value& survivor_data);

}  // namespace tavik_indexer::retrieve
