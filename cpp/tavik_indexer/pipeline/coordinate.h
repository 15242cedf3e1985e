// The coordinated prune request: for one query, the skills pipeline selects the skill
// passages and the tools pipeline prunes the tool catalog, side by side on two threads of
// their own, and both results come back in one object.
//
// Adds no rule of its own: it runs the two pipelines, maps their outcomes to one result or
// one error text (the skills outcome decides first; see thread_pair.h) and turns the tools
// result into JSON. Thread-safe: the arguments are only read, by both threads, and outlive
// them (both are joined before a run ends); several requests may run at once.
#pragma once

#include <optional>
#include <string_view>

#include "platform/json/value.h"
#include "platform/result.h"
#include "plenko_tools/build_index.h"
#include "plenko_tools/retrieve/shared_catalog_index.h"
#include "plenko_tools/policies/policy_context.h"
#include "tavik_indexer/bm25_search/skill_sources.h"
#include "tavik_indexer/pipeline/skills/search_and_select.h"
#include "tavik_indexer/pipeline/thread_pair.h"
#include "tavik_indexer/pipeline/tools/content_texts.h"
#include "tavik_indexer/pipeline/tools/options.h"
#include "tavik_indexer/request_settings.h"

namespace tavik_indexer::pipeline {

namespace json = platform::json;

struct CoordinateBm25Options {
  skills::SkillsSearchOptions skills;
  tools::PruneBm25Options tools = tools::PruneBm25Options::defaults();
  // The process-wide settings both threads see, pinned on each (request_settings.h); none:
  // each thread reads the records as it goes.
  std::optional<RequestSettings> settings;
};

// One coordinated request in flight. The skills pipeline starts on a thread of its own when
// the run is made, and the tools pipeline on another when start_tools is called, so that the
// caller may prepare the tools' input while the skills are searched (options.skills and
// options.settings are read at the start, options.tools when the tools start).
// result() waits for both and gives {"skills": the skills pipeline's result, "tools":
// {"decomposed", "decomposed_breakdown", "optional_chunk_count_in", "optional_chunk_count_out",
// "tools"}}, or the error text of the skills half, else of the tools half. release() lets
// both threads end, so that the caller may free its own values meanwhile; the destructor
// joins them, then frees the result. The arguments must
// outlive the run, which reads them until result() returns; the caller must not change what
// the started halves read. Not movable.
class CoordinatedRun {
 public:
  CoordinatedRun(const json::Array& skills_entries, std::string_view query, const CoordinateBm25Options& options,
                 const bm25_search::SkillSources& sources, ThreadStarter start = start_std_thread);
  ~CoordinatedRun();
  CoordinatedRun(const CoordinatedRun&) = delete;
  CoordinatedRun& operator=(const CoordinatedRun&) = delete;

  void start_tools(const json::Value& catalog_data, const json::Value& build_catalog,
                   const plenko_tools::retrieve::IndexRef& catalog_index,
                   const plenko_tools::policies::PolicyContext& scoring_ctx,
                   const plenko_tools::policies::PolicyContext& output_ctx,
                   const tools::ContentTexts* texts = nullptr);

  // Waits for both pipelines; the result is the run's until it is destroyed (the caller may
  // also take it over, moving it out). Call once, after start_tools.
  platform::Result<json::Value*> result();
  // Lets both threads end; the result stays.
  void release();

 private:
  std::string_view query_;
  const CoordinateBm25Options& options_;
  // Declared before the thread pair, so freed after both threads ended.
  json::Value result_;
  PairRun<json::Value, json::Value> run_;
};

// The same in one call: the result moved out of the run.
platform::Result<json::Value> coordinate_bm25_prune(const json::Array& skills_entries, const json::Value& catalog_data,
                                                    const json::Value& build_catalog,
                                                    const plenko_tools::retrieve::IndexRef& catalog_index,
                                                    std::string_view query,
                                                    const plenko_tools::policies::PolicyContext& scoring_ctx,
                                                    const plenko_tools::policies::PolicyContext& output_ctx,
                                                    const CoordinateBm25Options& options,
                                                    const bm25_search::SkillSources& sources,
                                                    const ThreadStarter& start = start_std_thread);

}  // namespace tavik_indexer::pipeline
