// The cut of the tools pipeline: the items of "json" (and, when enums are pruned, of "md")
// whose score falls below the request's threshold leave the list.
//
// A score is a JSON number, or a text that is a decimal number in full (no surrounding
// blanks; inf, infinity and nan in any case accepted); anything else reads as 0. NaN never
// passes, and a NaN threshold lets nothing pass. Thread-safe; the list belongs to the caller.
#pragma once

#include "platform/json/value.h"
#include "tavik_indexer/pipeline/tools/options.h"

namespace tavik_indexer::pipeline::tools {

namespace json = platform::json;

// The score the cut reads from one item.
double retention_score(const json::Value& item);

// Copies, in order, the items whose score reaches the threshold.
json::Array retained_by_score(const json::Array& items, double threshold);

// The scored catalog cut by score: "json" by score_tool and, with prune_enums, "md" by
// score_tool_enum (each only when it is an array), every other member copied except "tools",
// which nothing after scoring reads. Only the survivors are copied, so the scored catalog stays
// whole for recomposition without a second copy of it. A value that is not an object is copied.
json::Value prune_catalog_lists(const json::Value& scored, const PruneBm25Options& options);

}  // namespace tavik_indexer::pipeline::tools
