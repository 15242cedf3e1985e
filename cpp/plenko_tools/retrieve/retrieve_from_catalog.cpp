#include "plenko_tools/retrieve/retrieve_from_catalog.h"

#include "plenko_tools/policies/descriptions.h"
#include "plenko_tools/retrieve/recompose.h"

namespace plenko_tools::retrieve {

namespace {

// The reinstated "json" list, or nullopt when no policy of the context asks for it.
std::optional<json::Array> reinstated_items(const policies::PolicyContext& ctx, const json::Value& data,
                                            const json::Value& build_catalog) {
  if (!policies::needs_description_reinstate(ctx)) return std::nullopt;
  static const json::Array kNoItems;
  const json::Value* items = data.get("json");
  const json::Array& list = items != nullptr && items->is_array() ? items->as_array() : kNoItems;
  return policies::append_description_reinstate_entries(ctx, list, build_catalog);
}

}  // namespace

std::pair<json::Value, DecomposedCatalog> apply_description_reinstate_to_data(const policies::PolicyContext& ctx,
                                                                              const json::Value& data,
                                                                              const json::Value& build_catalog) {
  json::Value copy = data;
  if (std::optional<json::Array> items = reinstated_items(ctx, data, build_catalog)) {
    if (json::Object* o = copy.if_object()) o->insert_or_assign("json", json::Value(std::move(*items)));
  }
  DecomposedCatalog survivors = DecomposedCatalog::from_catalog_dict(copy);
  return {std::move(copy), std::move(survivors)};
}

json::Array retrieve_tools_from_catalog(const policies::PolicyContext& ctx, const json::Value& data,
                                        const json::Value& build_catalog, DecomposedCatalog& store,
                                        const RetrieveOptions& options) {
  std::optional<json::Array> items = reinstated_items(ctx, data, build_catalog);
  if (!items || !data.is_object()) {
    // Nothing changes in the data, so it is read where it is rather than copied.
    return retrieve_core_with_data_survivors(data, store, options);
  }
  json::Value changed = data;
  changed.as_object().insert_or_assign("json", json::Value(std::move(*items)));
  return retrieve_core_with_data_survivors(changed, store, options);
}

}  // namespace plenko_tools::retrieve
