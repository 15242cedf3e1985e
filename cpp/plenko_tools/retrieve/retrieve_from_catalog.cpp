#include "plenko_tools/retrieve/retrieve_from_catalog.h"

#include "plenko_tools/policies/descriptions.h"
#include "platform/number_text.h"
#include "platform/text.h"
#include "plenko_tools/paths.h"
#include "plenko_tools/retrieve/recompose.h"
#include "plenko_tools/retrieve/score.h"
#include "plenko_tools/runtime_config.h"

namespace plenko_tools::retrieve {

namespace {

// The reinstated "json" list, or nullopt when no policy of the context asks for it.
std::optional<json::Array> reinstated_items(const policies::PolicyContext& ctx, const json::Value& data,
                                            const json::Value& build_catalog) {
  if (!policies::needs_description_reinstate(ctx)) return std::nullopt;
  static const json::Array& kNoItems = *new json::Array();  // never destroyed: threads may still use it at exit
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

namespace {

// item_score of the entry as its copy would hold it: a given score is a text.
std::optional<double> ref_score(const policies::ItemRef& ref) {
  if (ref.score == nullptr) return item_score(*ref.item);
  return platform::number_text::parse_f64(platform::text::trim(*ref.score));
}

}  // namespace

json::Array retrieve_tools_from_refs(const policies::PolicyContext& ctx, std::span<const policies::ItemRef> entries,
                                     const json::Value& rest, const json::Value& build_catalog,
                                     DecomposedCatalog& store, const RetrieveOptions& options) {
  if (policies::needs_description_reinstate(ctx) || !rest.is_object()) {
    // Reinstatement rewrites the list: the data is built whole and read the usual way.
    json::Value data = rest;
    json::Array items;
    items.reserve(entries.size());
    for (const policies::ItemRef& ref : entries) items.push_back(policies::materialize(ref));
    if (json::Object* o = data.if_object()) o->insert_or_assign("json", json::Value(std::move(items)));
    return retrieve_tools_from_catalog(ctx, data, build_catalog, store, options);
  }
  // What retrieve_core_with_data_survivors reads of data["json"], in the same order: the
  // chunks joining the store (borrowed where they lie: most equal the store's own, and a
  // reference costs less than a comparison), then the input files and the scores.
  for (const policies::ItemRef& ref : entries) {
    const json::Value* path = ref.item->get("file_path");
    const json::Value* content = ref.item->get("content");
    if (path == nullptr || !path->is_string() || content == nullptr || !content->is_object()) continue;
    if (std::optional<std::string> key = paths::to_decomposed_key(path->as_string())) store.insert_borrowed(*key, *content);
  }
  // "json" sorts before every other member of the data, so its files come first.
  const bool filter = options.apply_decomposed_score_filter;
  const double threshold = filter ? runtime_config::decomposed_score() : 0.0;
  std::vector<std::string> files;
  for (const policies::ItemRef& ref : entries) {
    if (!ref.item->is_object()) continue;
    // passes_decomposed_filter: strictly above the threshold (NaN passes).
    if (filter && threshold >= ref_score(ref).value_or(0.0)) continue;
    const json::Value* p = ref.item->get("file_path");
    if (p != nullptr && p->is_string()) files.push_back(p->as_string());
  }
  for (std::string& file : extract_input_files(rest, filter)) files.push_back(std::move(file));
  // Scores: "md" items first, then the entries by file path, a later one replacing.
  ScoreMap scores = extract_scores(rest);
  for (const policies::ItemRef& ref : entries) {
    const json::Value* text = ref.item->get("file_path");
    if (text == nullptr || !text->is_string()) continue;
    if (std::optional<double> score = ref_score(ref)) scores.insert_or_assign(text->as_string(), *score);
  }
  return recompose_files(files, scores, store, options);
}

}  // namespace plenko_tools::retrieve
