// The build catalog of a retrieval; see resolve_build_catalog.h.
#include "tavik_indexer/retrieve/resolve_build_catalog.h"

#include "plenko_tools/build_index.h"
#include "tavik_indexer/paths.h"
#include "tavik_indexer/token_enrichment.h"

namespace tavik_indexer::retrieve {

namespace json = platform::json;

json::Value resolve_build_catalog(const json::Value& catalog, const json::Value& survivor_data) {
  // Both keys are needed; an object holding only one of them is tested as a "json" catalog below
  // instead.
  if (const json::Object* o = catalog.if_object(); o != nullptr && o->contains("tools") && o->contains("files")) {
    // Only the parsed index's files and tools are passed on, joined with the configured catalog
    // prefix.
    plenko_tools::build::CatalogIndex index = plenko_tools::build::catalog_index_from_value(catalog);
    return token_enrichment::catalog_dict_with_tokens(index.files, index.tools, paths::catalog_prefix());
  }
  // A missing, non-array or empty "json" counts as no catalog, so the survivor data stands in.
  if (const json::Value* items = catalog.get("json"); items != nullptr && items->is_array() && !items->as_array().empty()) {
    return catalog;
  }
  return survivor_data;
}

}  // namespace tavik_indexer::retrieve
