// Tools-pipeline option defaults; see options.h.
#include "tavik_indexer/pipeline/tools/options.h"

#include "plenko_tools/runtime_config.h"

namespace tavik_indexer::pipeline::tools {

// Starts from the member defaults, so prune_enums and pipeline keep theirs; only the two
// thresholds take the runtime values read now.
PruneBm25Options PruneBm25Options::defaults() {
  PruneBm25Options o;
  o.score_tool = plenko_tools::runtime_config::decomposed_score();
  o.score_tool_enum = plenko_tools::runtime_config::enum_score();
  return o;
}

}  // namespace tavik_indexer::pipeline::tools
