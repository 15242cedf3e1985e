// The coordinated prune request; see coordinate.h.
#include "tavik_indexer/pipeline/coordinate.h"

#include "tavik_indexer/pipeline/tools/tools_pipeline.h"

namespace tavik_indexer::pipeline {

platform::Result<json::Value> coordinate_bm25_prune(const json::Array& skills_entries, const json::Value& catalog_data,
                                                    const json::Value& build_catalog,
                                                    const plenko_tools::retrieve::IndexRef& catalog_index,
                                                    std::string_view query,
                                                    const plenko_tools::policies::PolicyContext& scoring_ctx,
                                                    const plenko_tools::policies::PolicyContext& output_ctx,
                                                    const CoordinateBm25Options& options,
                                                    const bm25_search::SkillSources& sources,
                                                    const ThreadStarter& start) {
  // Both threads only read the borrowed arguments, which outlive them: no copies are needed
  // to keep the caller's values apart from the work (the tools pipeline cuts its own copy).
  // Each thread pins its own copy of the settings for its whole run.
  auto pin_on_this_thread = [&](std::optional<PinnedRequestSettings>& pin) {
    if (options.settings) pin.emplace(*options.settings);
  };
  auto both = run_pair<json::Value, tools::PruneRetrieveResult>(
      "skills",
      [&] {
        std::optional<PinnedRequestSettings> pin;
        pin_on_this_thread(pin);
        return skills::search_skills_and_select(skills_entries, query, options.skills, sources);
      },
      "tools",
      [&] {
        std::optional<PinnedRequestSettings> pin;
        pin_on_this_thread(pin);
        return tools::prune_catalog_bm25_and_retrieve(catalog_data, build_catalog, catalog_index, query, scoring_ctx,
                                                      output_ctx, options.tools);
      },
      start);
  if (!both) return platform::fail(std::move(both.error()));
  json::Object out;
  out.push_back_sorted("skills", std::move(both->first));
  out.push_back_sorted("tools", tools::prune_tools_result_to_json(std::move(both->second)));
  return json::Value(std::move(out));
}

}  // namespace tavik_indexer::pipeline
