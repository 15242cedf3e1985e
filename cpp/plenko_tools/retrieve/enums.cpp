/*
 * Filters and reorders the "enum" arrays found anywhere in a JSON value by per-value scores.
 * filter_and_sort_enums walks arrays and objects. rewrite_enum splits each enum list into required
 * values, which stay up front in their order, and scored candidates. filter_items keeps the
 * leading candidates plus those scoring at least the runtime enum threshold, without repeats.
 */
#include "plenko_tools/retrieve/enums.h"

#include <algorithm>

#include "plenko_tools/json_util.h"
#include "plenko_tools/runtime_config.h"

namespace plenko_tools::retrieve {

namespace {

void rewrite_enum(json::Array& values, const ScoreMap& scores, const TextSet* required) {
  json::Array out;
  out.reserve(values.size());
  std::vector<EnumCandidate> candidates;
  candidates.reserve(values.size());
  for (json::Value& v : values) {
    // Values are matched by their text form against both the required set and the score map; a
    // value with no score counts as 0.
    std::string text = json_util::value_to_string(v);
    if (required != nullptr && required->contains(text)) {
      out.push_back(std::move(v));
      continue;
    }
    auto it = scores.find(text);
    double score = it == scores.end() ? 0.0 : it->second;
    candidates.push_back({std::move(v), score, std::move(text)});
  }
  // The stable sort keeps the list order among values that score_before does not separate.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const EnumCandidate& a, const EnumCandidate& b) { return score_before(a.score, b.score); });
  json::Array kept = filter_items(std::move(candidates));
  std::move(kept.begin(), kept.end(), std::back_inserter(out));
  values = std::move(out);
}

}  // namespace

json::Array filter_items(std::vector<EnumCandidate>&& ordered) {
  // The threshold is read once per call, so every candidate of one list meets the same cut.
  const double threshold = runtime_config::enum_score();
  json::Array kept;
  TextSet seen;
  for (size_t i = 0; i < ordered.size(); ++i) {
    EnumCandidate& c = ordered[i];
    // A NaN score never reaches the threshold.
    if (i >= kEnumValuesAlwaysKept && !(c.score >= threshold)) continue;
    // A repeat still used up its position above.
    if (!seen.insert(c.text).second) continue;
    kept.push_back(std::move(c.value));
  }
  return kept;
}

void filter_and_sort_enums(json::Value& value, const ScoreMap& scores, const TextSet* required) {
  if (json::Array* a = value.if_array()) {
    for (json::Value& element : *a) filter_and_sort_enums(element, scores, required);
  } else if (json::Object* o = value.if_object()) {
    for (auto& [key, member] : *o) {
      if (key == "enum") {
        // Only an array is an enum list; other values are neither rewritten nor entered.
        if (json::Array* list = member.if_array()) rewrite_enum(*list, scores, required);
      } else {
        filter_and_sort_enums(member, scores, required);
      }
    }
  }
}

}  // namespace plenko_tools::retrieve
