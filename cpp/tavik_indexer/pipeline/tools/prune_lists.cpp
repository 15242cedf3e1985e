// The score cut; see prune_lists.h.
#include "tavik_indexer/pipeline/tools/prune_lists.h"

#include <algorithm>

#include "platform/number_text.h"

namespace tavik_indexer::pipeline::tools {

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

void retain_by_score(json::Array& items, double threshold) {
  // `>=` is false for NaN on either side: a NaN score never stays, a NaN threshold keeps none.
  std::erase_if(items, [threshold](const json::Value& item) { return !(retention_score(item) >= threshold); });
}

void prune_catalog_lists(json::Value& data, const PruneBm25Options& options) {
  json::Object* object = data.if_object();
  if (!object) return;
  if (json::Value* list = object->find("json"); list && list->is_array()) {
    retain_by_score(list->as_array(), options.score_tool);
  }
  if (!options.prune_enums) return;
  if (json::Value* list = object->find("md"); list && list->is_array()) {
    retain_by_score(list->as_array(), options.score_tool_enum);
  }
}

}  // namespace tavik_indexer::pipeline::tools
