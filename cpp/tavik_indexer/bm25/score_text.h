// Normalisation of raw BM25 scores and the text form scores take in catalog lists.
//
// A scored item carries its score as a string with exactly 20 digits after the decimal point
// (the exact value of the double rounded to 20 places, ties to even), or "NaN". Readers
// parse it back with parse_score_text, which accepts the plain decimal forms and the words
// inf, infinity and nan. Stateless and thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavik_indexer::bm25 {

enum class ScoreNormalization { min_max, exp_similarity };

// 0 for s <= 0, else 1 - e^-s; NaN stays NaN.
double exp_similarity(double raw);

// min_max: (s - min) / (max - min) over the scores that are numbers, every element 0.5 when
// max and min differ by less than 2^-52; exp_similarity: per element as above.
std::vector<double> normalize_scores(const std::vector<double>& scores, ScoreNormalization how);

// "0.10000000000000000555" for 0.1; "NaN" for NaN.
std::string format_score(double score);

// What parse_score_text gives for format_score(score) (0.0 if it gave nothing), without
// parsing where the text is known to read back as `score` itself.
double score_sort_key(double score, std::string_view text);

// The double written in `text`: an optional sign, then digits with an optional point and
// fraction (not both empty) and an optional exponent, or inf / infinity / nan in any case.
// No surrounding blanks.
std::optional<double> parse_score_text(std::string_view text);

// score_sort_key(score, format_score(score)), writing the text only where it is needed.
double score_key(double score);

// Order of sort keys, highest first, with NaN after every number (so that it is a strict
// weak order).
inline bool score_key_before(double a, double b) {
  if (a != a) return false;
  if (b != b) return true;
  return a > b;
}

}  // namespace tavik_indexer::bm25
