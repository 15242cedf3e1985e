// The skills half of one request: frontmatter gate, chunk search, selection under a budget.
//
// Given the skill entries registered for the agent, the query and the skills options, runs
// the gate (when an upper limit is set) and leaves out the skills it fails, searches the
// chunks of the rest, and, when a positive token budget is set, selects the passages under
// it; the selection's matches then replace the search's. Each trace row a selection takes is
// completed with the fields of the very entry its chunk came from.
//
// Keeps nothing between calls; thread-safe as far as the skill sources are (the real ones
// guard their shared state), so the coordinator may run it beside the tools pipeline.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json/value.h"
#include "platform/result.h"
#include "tavik_indexer/bm25_search/skill_sources.h"

namespace tavik_indexer::pipeline::skills {

namespace json = platform::json;

struct SkillsSearchOptions {
  double threshold = 0.5;                         // a chunk's score must reach it
  int64_t max_tokens = 0;                         // budget of the skills block; 0 or less: none
  std::optional<double> frontmatter_upper_limit;  // when set, the gate runs with it
  std::string item_kind = "chunk";                // kind of the selected items' ids

  bool operator==(const SkillsSearchOptions&) const = default;
};

// {"budget_trace", "frontmatter_trace", "matches", "threshold", "trace_rows"}; when there is
// no entry or the query is blank, the same without "budget_trace" and with nothing run.
// Errors are those of the gate, the search and the selection, unchanged.
platform::Result<json::Value> search_skills_and_select(const json::Array& entries, std::string_view query,
                                                       const SkillsSearchOptions& options,
                                                       const bm25_search::SkillSources& sources);

}  // namespace tavik_indexer::pipeline::skills
