// The score of a catalog item as retrieval reads it.
//
// Catalog data carries "score" as a JSON number (as built) or as decimal text (after BM25
// scoring); both read as a double. Pure functions; thread-safe.
#pragma once

#include <optional>

#include "platform/json/value.h"

namespace plenko_tools::retrieve {

namespace json = platform::json;

// The item's "score": a number as a double, or a string trimmed of white space and read as
// a decimal number (inf, infinity and nan included); none when missing, of another type or
// not a number.
std::optional<double> item_score(const json::Value& item);

// The same, with 0.0 for an item whose score cannot be read.
inline double item_score_or_zero(const json::Value& item) { return item_score(item).value_or(0.0); }

// Whether a "json" item passes the decomposed-score filter: its score strictly above the
// threshold (a NaN score passes, as no threshold is at or above it).
inline bool passes_decomposed_filter(const json::Value& item, double threshold) {
  return !(threshold >= item_score_or_zero(item));
}

}  // namespace plenko_tools::retrieve
