// Reading, validating and writing the chunker settings; see config.h.
#include "tavik_indexer/bm25_cohesion/config.h"

#include <cmath>
#include <string>

namespace tavik_indexer::bm25_cohesion {

namespace {

// Lowers ASCII letters only. Bytes of multi-byte UTF-8 characters pass through unchanged, so
// "WORD" matches "word" but a non-ASCII spelling of a name never matches.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Only non-negative integers set a count: negative integers and every double (3.0 too) are
// ignored.
void read_count(const json::Value& v, uint64_t& field) {
  if (v.kind() == json::Value::Kind::UInt) field = v.as_u64();
}

void read_number(const json::Value& v, double& field) {
  double d;
  // Any value that to_double accepts sets the field, whatever its range. Range checks are left to
  // validate(), so a threshold of 5 is read here and rejected there.
  if (v.to_double(d)) field = d;
}

// Values that are not strings stand for the default's name.
std::string lowered_text_or(const json::Value& v, std::string_view fallback) {
  const std::string* s = v.if_string();
  return ascii_lower(s ? std::string_view(*s) : fallback);
}

// The range is half-open: 0.0 and 0.999 pass, while 1.0 is rejected.
bool in_unit_range(double x) { return x >= 0.0 && x < 1.0; }  // NaN fails both tests

// JSON has no NaN or infinities.
json::Value number_value(double d) { return std::isfinite(d) ? json::Value(d) : json::Value(); }

}  // namespace

// Any mode other than word is named "sentence".
std::string_view window_mode_name(WindowMode mode) { return mode == WindowMode::word ? "word" : "sentence"; }

std::string_view include_delim_name(IncludeDelim placement) {
  return placement == IncludeDelim::next ? "next" : "prev";
}

std::string_view token_counter_kind_name(TokenCounterKind kind) {
  switch (kind) {
    case TokenCounterKind::approximate: return "approximate";
    case TokenCounterKind::character: return "character";
    // Both tiktoken and any value outside the three enumerators end at the "tiktoken" return
    // below.
    case TokenCounterKind::tiktoken: break;
  }
  return "tiktoken";
}

std::optional<WindowMode> parse_window_mode(const json::Value& value) {
  const std::string* s = value.if_string();
  // Non-strings give nothing, so callers keep the mode they already have.
  if (!s) return std::nullopt;
  const std::string lower = ascii_lower(*s);
  if (lower == "sentence") return WindowMode::sentence;
  if (lower == "word") return WindowMode::word;
  return std::nullopt;
}

Bm25CohesionConfig Bm25CohesionConfig::default_for_mode(WindowMode mode) {
  Bm25CohesionConfig c;
  c.window_mode = mode;
  if (mode == WindowMode::word) {
    c.similarity_window = 500;
    c.next_unit_size = 5;
    c.min_units_per_chunk = 3;
  }
  return c;
}

void merge_partial_fields(Bm25CohesionConfig& c, const json::Object& members) {
  // Members are applied in iteration order, so where a key occurs more than once the last
  // acceptable value stays. Keys matching no branch are ignored.
  for (const auto& [key, v] : members) {
    if (key == "window_mode") {
      if (auto mode = parse_window_mode(v)) c.window_mode = *mode;
    } else if (key == "threshold") {
      read_number(v, c.threshold);
    } else if (key == "merge_threshold") {
      read_number(v, c.merge_threshold);
    } else if (key == "filter_tolerance") {
      read_number(v, c.filter_tolerance);
    } else if (key == "chunk_size") {
      read_count(v, c.chunk_size);
    } else if (key == "similarity_window") {
      read_count(v, c.similarity_window);
    } else if (key == "next_unit_size") {
      read_count(v, c.next_unit_size);
    } else if (key == "skip_window") {
      read_count(v, c.skip_window);
    } else if (key == "min_units_per_chunk") {
      read_count(v, c.min_units_per_chunk);
    } else if (key == "minimum_words") {
      read_count(v, c.minimum_words);
    } else if (key == "minimum_sentences") {
      read_count(v, c.minimum_sentences);
    } else if (key == "min_characters_per_sentence") {
      read_count(v, c.min_characters_per_sentence);
    } else if (key == "min_characters_per_word") {
      read_count(v, c.min_characters_per_word);
    } else if (key == "filter_window") {
      read_count(v, c.filter_window);
    } else if (key == "filter_polyorder") {
      read_count(v, c.filter_polyorder);
    } else if (key == "delimiters") {
      if (const json::Array* items = v.if_array()) {
        // Only an array replaces the list, and it is cleared first. Items that are not strings are
        // dropped, so ["x", 3] leaves just "x" and [] leaves no delimiters.
        c.delimiters.clear();
        for (const json::Value& item : *items) {
          if (const std::string* s = item.if_string()) c.delimiters.push_back(*s);
        }
      }
    } else if (key == "token_counter") {
      // Unlike the counts, a value here that is not a string does not keep the earlier choice:
      // null resets the kind to tiktoken, and so does any unrecognised name such as "bpe".
      const std::string name = lowered_text_or(v, "tiktoken");
      c.token_counter = name == "approximate" ? TokenCounterKind::approximate
                        : name == "character" ? TokenCounterKind::character
                                              : TokenCounterKind::tiktoken;
    } else if (key == "include_delim") {
      // Any value other than "next" in any ASCII case, including one that is not a string, gives
      // prev.
      c.include_delim = lowered_text_or(v, "prev") == "next" ? IncludeDelim::next : IncludeDelim::prev;
    } else if (key == "use_stopwords") {
      // A bool sets the flag directly. A string is true only for "1", "true" or "yes" in any ASCII
      // case, so "on" gives false. Numbers and other types leave the flag unchanged.
      if (const bool* b = v.if_bool()) {
        c.use_stopwords = *b;
      } else if (const std::string* s = v.if_string()) {
        const std::string lower = ascii_lower(*s);
        c.use_stopwords = lower == "1" || lower == "true" || lower == "yes";
      }
    }
  }
}

Bm25CohesionConfig Bm25CohesionConfig::from_partial(const json::Value& value) {
  // When `value` is not an object, top stays null, no member is read and the sentence-mode
  // defaults come back untouched.
  const json::Object* top = value.if_object();
  const json::Object* nested = nullptr;
  if (top) {
    if (const json::Value* n = top->find("bm25_cohesion")) nested = n->if_object();
  }
  // A top-level mode member decides, even one that does not parse.
  const json::Value* mode_member = top ? top->find("window_mode") : nullptr;
  // The nested mode is consulted only when the top level has no window_mode member at all.
  if (!mode_member && nested) mode_member = nested->find("window_mode");
  WindowMode mode = WindowMode::sentence;
  // Example: a top-level "window_mode": 5 with a nested "word" starts from the sentence defaults.
  // The nested merge then still sets window_mode to word, but similarity_window stays 3.
  if (mode_member && parse_window_mode(*mode_member) == WindowMode::word) mode = WindowMode::word;

  Bm25CohesionConfig c = default_for_mode(mode);
  if (top) merge_partial_fields(c, *top);
  // The nested object is merged second, so its values override top-level ones for the same key.
  if (nested) merge_partial_fields(c, *nested);
  return c;
}

std::optional<std::string> Bm25CohesionConfig::validate() const {
  // This check comes first, so a chunk_size of 0 skips every other check; a configuration with
  // similarity_window 0 then still validates.
  if (chunk_size == 0) return std::nullopt;
  if (similarity_window == 0) return "similarity_window must be positive";
  if (min_units_per_chunk == 0) return "min_units_per_chunk must be positive";
  if (!in_unit_range(threshold)) return "threshold must be between 0 and 1";
  if (!in_unit_range(merge_threshold)) return "merge_threshold must be between 0 and 1";
  if (!in_unit_range(filter_tolerance)) return "filter_tolerance must be between 0 and 1";
  if (filter_window == 0) return "filter_window must be positive";
  // filter_window is already known to be positive here. A polyorder of 3 needs a window of at
  // least 4, and the default of 5 passes.
  if (filter_polyorder >= filter_window) return "filter_polyorder must be less than filter_window";
  if (next_unit_size == 0) return "next_unit_size must be positive";
  return std::nullopt;
}

json::Value Bm25CohesionConfig::to_value() const {
  json::Array delims;
  delims.reserve(delimiters.size());
  for (const std::string& d : delimiters) delims.emplace_back(d);
  json::Object o;
  // Members below are pushed in ascending key order. A new member should go in its sorted place,
  // with this reserve count kept in step.
  o.reserve(20);
  o.push_back_sorted("chunk_size", json::Value(chunk_size));
  o.push_back_sorted("delimiters", json::Value(std::move(delims)));
  o.push_back_sorted("filter_polyorder", json::Value(filter_polyorder));
  // A non-finite tolerance, which validate() would reject, is written as null because JSON cannot
  // hold it.
  o.push_back_sorted("filter_tolerance", number_value(filter_tolerance));
  o.push_back_sorted("filter_window", json::Value(filter_window));
  o.push_back_sorted("include_delim", json::Value(include_delim_name(include_delim)));
  o.push_back_sorted("merge_threshold", number_value(merge_threshold));
  o.push_back_sorted("min_characters_per_sentence", json::Value(min_characters_per_sentence));
  o.push_back_sorted("min_characters_per_word", json::Value(min_characters_per_word));
  o.push_back_sorted("min_units_per_chunk", json::Value(min_units_per_chunk));
  o.push_back_sorted("minimum_sentences", json::Value(minimum_sentences));
  o.push_back_sorted("minimum_words", json::Value(minimum_words));
  o.push_back_sorted("next_unit_size", json::Value(next_unit_size));
  o.push_back_sorted("similarity_window", json::Value(similarity_window));
  o.push_back_sorted("skip_window", json::Value(skip_window));
  // The stem language is not a field of the record; the fixed value written here is the one the
  // chunker stores into the analyzer.
  o.push_back_sorted("stem_language", json::Value("english"));
  o.push_back_sorted("threshold", number_value(threshold));
  o.push_back_sorted("token_counter", json::Value(token_counter_kind_name(token_counter)));
  o.push_back_sorted("use_stopwords", json::Value(use_stopwords));
  o.push_back_sorted("window_mode", json::Value(window_mode_name(window_mode)));
  return json::Value(std::move(o));
}

}  // namespace tavik_indexer::bm25_cohesion
