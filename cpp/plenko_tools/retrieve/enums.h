// Filtering and ordering of the "enum" lists of a recomposed tool by the request's scores.
//
// Every "enum" array anywhere in the tool is rewritten: its required values first, in their
// order, then the other values ordered by score (highest first, stable, a NaN score after
// every number), of which the first three are kept whatever their score and later ones only
// when they reach the runtime enum_score; a value whose display text was already kept is
// dropped. Values are matched by their display text (json_util::value_to_string), so 1 and
// "1" are one value. Reads the runtime defaults once per list; otherwise pure.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/json/value.h"
#include "plenko_tools/retrieve/decomposed_catalog.h"

namespace plenko_tools::retrieve {

namespace json = platform::json;

// Score by display text; the texts are views into the catalog data the map was read from,
// which must outlive it.
using ScoreMap = std::unordered_map<std::string_view, double>;
using TextSet = std::unordered_set<std::string, KeyHash, std::equal_to<>>;

struct EnumCandidate {
  json::Value value;
  double score = 0.0;
  std::string text;  // display text of `value`, computed once
};

// How many ordered candidates are kept whatever their score.
inline constexpr size_t kEnumValuesAlwaysKept = 3;

// Rewrites every "enum" array inside `value` in place; `required` may be null (no required
// values).
void filter_and_sort_enums(json::Value& value, const ScoreMap& scores, const TextSet* required);

// The candidates kept from a list already ordered by score, in order.
json::Array filter_items(std::vector<EnumCandidate>&& ordered);

// Score order: higher first, a NaN after every number (a strict weak order).
inline bool score_before(double a, double b) {
  if (a != a) return false;
  if (b != b) return true;
  return a > b;
}

}  // namespace plenko_tools::retrieve
