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
                                 const plenko_tools::policies::PolicyContext& output_ctx,
                                 const tools::ContentTexts* texts) {
  run_.start_second([&catalog_data, &build_catalog, &catalog_index, &scoring_ctx, &output_ctx, query = query_,
                     &options = options_, texts](Deliver<json::Value>& deliver) {
    std::optional<PinnedRequestSettings> pinned;
    if (options.settings) pinned.emplace(*options.settings);
    auto out = tools::prune_catalog_bm25_and_retrieve(catalog_data, build_catalog, catalog_index, query, scoring_ctx,
                                                      output_ctx, options.tools, nullptr, texts);
    if (!out) return deliver(platform::fail(std::move(out.error())));
    deliver(tools::prune_tools_result_to_json(std::move(*out)));
  });
}

// The result is freed here, after the threads that built it ended. Freed on those threads
// just before they ended (or with the tools pipeline's own catalogs freed after it gave its
// result), their allocator heaps emptied, the allocator handed the memory back to the system
// and the next request's threads faulted it in again: at 2,000 tools up to five times the
// page faults, and more CPU in all than the arena-lock waits a free from here meets.
CoordinatedRun::~CoordinatedRun() { run_.join(); }

platform::Result<json::Value*> CoordinatedRun::result() {
  auto both = run_.wait();
  if (!both) return platform::fail(std::move(both.error()));
  // The parts are moved in, not copied; the threads are left nothing to free.
  json::Object out;
  out.push_back_sorted("skills", std::move(*both->first));
  out.push_back_sorted("tools", std::move(*both->second));
  result_ = json::Value(std::move(out));
  return &result_;
}

void CoordinatedRun::release() { run_.release(); }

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
