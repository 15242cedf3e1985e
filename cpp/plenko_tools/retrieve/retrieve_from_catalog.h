// Retrieval for a request: description reinstatement on the catalog data, then
// recomposition of the tool schemas.
//
// Runs on the caller's thread with no Python object in reach (the Python wrapper releases the
// interpreter lock around it); reads the runtime defaults and path settings under their own
// locks. The store must have no other user during a call.
#pragma once

#include <span>
#include <utility>

#include "platform/json/value.h"
#include "plenko_tools/policies/item_ref.h"
#include "plenko_tools/policies/policy_context.h"
#include "plenko_tools/retrieve/decomposed_catalog.h"
#include "plenko_tools/retrieve/retrieve_options.h"

namespace plenko_tools::retrieve {

// (catalog data, survivors): a copy of the data and the decomposed catalog of its "json"
// items; under a description policy anywhere in the context, the data's "json" list is first
// replaced by what description reinstatement makes of it against the build catalog.
std::pair<json::Value, DecomposedCatalog> apply_description_reinstate_to_data(const policies::PolicyContext& ctx,
                                                                              const json::Value& data,
                                                                              const json::Value& build_catalog);

// The recomposed tools of the request; the survivors join the store.
json::Array retrieve_tools_from_catalog(const policies::PolicyContext& ctx, const json::Value& data,
                                        const json::Value& build_catalog, DecomposedCatalog& store,
                                        const RetrieveOptions& options);

// The same for catalog data whose "json" list is given as references (`entries`, each with
// its given score) and whose other members are in `rest` (an object without "json"): the
// entries are read where they lie rather than copied into the data. The entries' items and
// `rest` must outlive the call, and the items also `store`, which borrows their chunks.
json::Array retrieve_tools_from_refs(const policies::PolicyContext& ctx, std::span<const policies::ItemRef> entries,
                                     const json::Value& rest, const json::Value& build_catalog,
                                     DecomposedCatalog& store, const RetrieveOptions& options);

}  // namespace plenko_tools::retrieve
