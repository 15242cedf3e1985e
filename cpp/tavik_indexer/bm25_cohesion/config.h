// Bm25CohesionConfig: the settings of the BM25-cohesion chunker, their defaults, the
// chunker-configuration JSON form they are read from and written to, and their validation.
//
// Reading never fails: unknown keys and values of the wrong type leave a field as it is, and
// anything that is not an object gives the defaults. Errors are found only by validate(),
// which the chunker's constructor runs. The record is a plain value with no shared state;
// all functions here are pure and thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/value.h"
#include "tavik_indexer/bm25_cohesion/token_counter.h"

namespace tavik_indexer::bm25_cohesion {

namespace json = platform::json;

// Units are sentences cut at delimiters, or words.
enum class WindowMode { sentence, word };
// A delimiter ends the segment before it (prev) or starts the one after it (next).
enum class IncludeDelim { prev, next };

struct Bm25CohesionConfig {
  WindowMode window_mode = WindowMode::sentence;
  double threshold = 0.8;        // percentile fraction of the minima values below which a split may fall
  double merge_threshold = 0.7;  // least raw BM25 score at which skip-and-merge joins two groups
  uint64_t chunk_size = 2048;    // largest token count of a chunk; 0 turns chunking off
  TokenCounterKind token_counter = TokenCounterKind::tiktoken;
  uint64_t similarity_window = 3;  // units per query window of the similarity curve
  uint64_t next_unit_size = 1;     // units per compared window in word mode
  uint64_t skip_window = 0;        // groups skip-and-merge may reach past; 0 turns it off
  uint64_t min_units_per_chunk = 1;  // least distance, in curve positions, between kept splits
  uint64_t minimum_words = 10;       // chunks with fewer words are folded into a neighbour
  uint64_t minimum_sentences = 1;    // chunks with fewer units are folded into a neighbour
  uint64_t min_characters_per_sentence = 24;  // shorter sentence segments (bytes) are joined on
  uint64_t min_characters_per_word = 2;       // shorter words (bytes) are dropped
  std::vector<std::string> delimiters = {". ", "! ", "? ", "\n"};
  IncludeDelim include_delim = IncludeDelim::prev;
  bool use_stopwords = true;  // stored into the process-wide analyzer when a chunker is built
  uint64_t filter_window = 5;     // Savitzky-Golay window length
  uint64_t filter_polyorder = 3;  // Savitzky-Golay polynomial order
  double filter_tolerance = 0.2;  // bound on |first derivative| at a local minimum

  static Bm25CohesionConfig defaults() { return {}; }
  // The defaults with `mode`; word mode also widens the windows (500 units per query, five
  // per compared window, three curve positions between splits).
  static Bm25CohesionConfig default_for_mode(WindowMode mode);
  // Reads the chunker-configuration form: settings at the top level of an object and, taking
  // precedence, inside its "bm25_cohesion" object. The top-level "window_mode" (else the
  // nested one) picks the defaults to start from.
  static Bm25CohesionConfig from_partial(const json::Value& value);

  // The first broken rule's message, or nothing. A chunk_size of 0 is always valid.
  std::optional<std::string> validate() const;
  // The JSON form: 20 members, "stem_language" always "english".
  json::Value to_value() const;

  bool operator==(const Bm25CohesionConfig&) const = default;
};

std::string_view window_mode_name(WindowMode mode);
std::string_view include_delim_name(IncludeDelim placement);
std::string_view token_counter_kind_name(TokenCounterKind kind);

// "sentence" or "word" in any ASCII case; anything else gives nothing.
std::optional<WindowMode> parse_window_mode(const json::Value& value);

// Applies the accepted members of one JSON object to `config`, key by key.
void merge_partial_fields(Bm25CohesionConfig& config, const json::Object& members);

}  // namespace tavik_indexer::bm25_cohesion
