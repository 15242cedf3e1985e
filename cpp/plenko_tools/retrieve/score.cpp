/*
 * Reads an item's "score" member: a JSON number is converted directly, a string is trimmed and
 * parsed as a decimal, and a missing member or one of any other type gives no value.
 */
#include "plenko_tools/retrieve/score.h"

#include "platform/number_text.h"
#include "platform/text.h"

namespace plenko_tools::retrieve {

std::optional<double> item_score(const json::Value& item) {
  const json::Value* score = item.get("score");
  if (score == nullptr) return std::nullopt;
  double value = 0.0;
  if (score->to_double(value)) return value;
  if (const std::string* text = score->if_string()) return platform::number_text::parse_f64(platform::text::trim(*text));
  return std::nullopt;
}

}  // namespace plenko_tools::retrieve
