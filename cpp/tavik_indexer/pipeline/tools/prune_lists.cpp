// The score cut; see prune_lists.h.
#include "tavik_indexer/pipeline/tools/prune_lists.h"

#include "platform/number_text.h"

namespace tavik_indexer::pipeline::tools {

// A number is taken as it is; a string must parse in full, so "0.75" gives 0.75 while " 0.75" or
// "high" gives 0; a missing score or any other type gives 0 too.
double retention_score(const json::Value& item) {
  const json::Value* score = item.get("score");
  if (!score) return 0.0;
  double value = 0.0;
  if (score->to_double(value)) return value;
  if (const std::string* text = score->if_string()) {
    if (auto parsed = platform::number_text::parse_f64(*text)) return *parsed;
  }
  return 0.0;
}

json::Array retained_by_score(const json::Array& items, double threshold) {
  json::Array out;
  for (const json::Value& item : items) {
    // `>=` is false for NaN on either side: a NaN score never stays, a NaN threshold keeps none.
    if (retention_score(item) >= threshold) out.push_back(item);
  }
  return out;
}

json::Value prune_catalog_lists(const json::Value& scored, const PruneBm25Options& options) {
  const json::Object* object = scored.if_object();
  // Anything that is not an object comes back as a copy, uncut.
  if (!object) return scored;
  json::Object cut;
  for (const auto& [key, value] : *object) {
    const json::Array* list = value.if_array();
    // A "json" or "md" member that is not an array, and "md" when prune_enums is false, falls
    // through to the last branch and is copied unchanged.
    if (key == "json" && list) {
      cut.push_back_sorted(key, retained_by_score(*list, options.score_tool));
    } else if (key == "md" && list && options.prune_enums) {
      cut.push_back_sorted(key, retained_by_score(*list, options.score_tool_enum));
    } else if (key != "tools") {
      cut.push_back_sorted(key, value);
    }
  }
  return json::Value(std::move(cut));
}

}  // namespace tavik_indexer::pipeline::tools
