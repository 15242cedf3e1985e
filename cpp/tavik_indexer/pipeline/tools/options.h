// The options of one tools-pipeline run: the two score thresholds, whether enum items are
// pruned, and the request's stage names handed on to recomposition.
//
// A plain value owned by its caller; defaults() reads the runtime defaults afresh at each
// call. Thread-safe.
#pragma once

#include <string>
#include <vector>

namespace tavik_indexer::pipeline::tools {

struct PruneBm25Options {
  double score_tool = 0.5;        // least score of a "json" item that stays
  double score_tool_enum = 0.2;   // least score of an "md" item that stays
  bool prune_enums = true;        // whether "md" items are pruned at all
  std::vector<std::string> pipeline = {"bm25"};  // empty: "bm25" when the pipeline runs

  // The thresholds from the runtime decomposed and enum scores of this moment.
  static PruneBm25Options defaults();
};

}  // namespace tavik_indexer::pipeline::tools
