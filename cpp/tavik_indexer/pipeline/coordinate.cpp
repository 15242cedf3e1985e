// The coordinated prune request; see coordinate.h.
#include "tavik_indexer/pipeline/coordinate.h"

#include <vector>

#include "tavik_indexer/pipeline/tools/tools_pipeline.h"

namespace tavik_indexer::pipeline {

// Both threads only read the borrowed arguments, which outlive them: no copies are needed to
// keep the caller's values apart from the work (the tools pipeline cuts its own copy). Each
// thread pins its own copy of the settings for its whole run.
CoordinatedRun::CoordinatedRun(const json::Array& skills_entries, std::string_view query,
                               const CoordinateBm25Options& options, const bm25_search::SkillSources& sources,
                               ThreadStarter start)
    : query_(query),
      options_(options),
      run_(
          "skills",
          [&skills_entries, query, &options, &sources](Deliver<json::Value>& deliver) {
            std::optional<PinnedRequestSettings> pinned;
            if (options.settings) pinned.emplace(*options.settings);
            deliver(skills::search_skills_and_select(skills_entries, query, options.skills, sources));
          },
          "tools", std::move(start)) {}

void CoordinatedRun::start_tools(const json::Value& catalog_data, const json::Value& build_catalog,
                                 const plenko_tools::retrieve::IndexRef& catalog_index,
                                 const plenko_tools::policies::PolicyContext& scoring_ctx,
                                 const plenko_tools::policies::PolicyContext& output_ctx) {
  run_.start_second([&catalog_data, &build_catalog, &catalog_index, &scoring_ctx, &output_ctx, query = query_,
                     &options = options_](Deliver<json::Value>& deliver) {
    std::optional<PinnedRequestSettings> pinned;
    if (options.settings) pinned.emplace(*options.settings);
    // The catalogs the pipeline built on the way are freed after the result is handed over,
    // while the caller converts it.
    std::vector<json::Value> spent;
    auto out = tools::prune_catalog_bm25_and_retrieve(catalog_data, build_catalog, catalog_index, query, scoring_ctx,
                                                      output_ctx, options.tools, &spent);
    if (!out) return deliver(platform::fail(std::move(out.error())));
    deliver(tools::prune_tools_result_to_json(std::move(*out)));
  });
}

CoordinatedRun::~CoordinatedRun() { release(); }

platform::Result<json::Value*> CoordinatedRun::result() {
  auto both = run_.wait();
  if (!both) return platform::fail(std::move(both.error()));
  skills_ = both->first;
  tools_ = both->second;
  // The parts are moved in, not copied, and moved back on release.
  json::Object out;
  out.push_back_sorted("skills", std::move(*skills_));
  out.push_back_sorted("tools", std::move(*tools_));
  result_ = json::Value(std::move(out));
  return &result_;
}

void CoordinatedRun::release() {
  if (json::Object* out = result_.if_object()) {
    if (json::Value* v = out->find("skills")) *skills_ = std::move(*v);
    if (json::Value* v = out->find("tools")) *tools_ = std::move(*v);
  }
  result_ = json::Value();
  run_.release();
}

platform::Result<json::Value> coordinate_bm25_prune(const json::Array& skills_entries, const json::Value& catalog_data,
                                                    const json::Value& build_catalog,
                                                    const plenko_tools::retrieve::IndexRef& catalog_index,
                                                    std::string_view query,
                                                    const plenko_tools::policies::PolicyContext& scoring_ctx,
                                                    const plenko_tools::policies::PolicyContext& output_ctx,
                                                    const CoordinateBm25Options& options,
                                                    const bm25_search::SkillSources& sources,
                                                    const ThreadStarter& start) {
  CoordinatedRun run(skills_entries, query, options, sources, start);
  run.start_tools(catalog_data, build_catalog, catalog_index, scoring_ctx, output_ctx);
  auto result = run.result();
  if (!result) return platform::fail(std::move(result.error()));
  json::Value out = std::move(**result);
  return out;
}

}  // namespace tavik_indexer::pipeline
