// The passage of one matched skill as the agent reads it, and the JSON helpers shared by the
// skills-search results.
//
// A match carries the rebuilt Markdown of one skill document, the skill's name, its best
// score and its size in tokens. Plain data; no synchronisation.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/json/value.h"
#include "platform/result.h"

namespace tavik_indexer::bm25_search {

namespace json = platform::json;

struct SkillMatch {
  std::string doc_id;
  std::string entry_dir;
  std::string file_path;
  std::string markdown;
  std::string name;
  double score = 0.0;
  uint64_t token_count = 0;

  // {"doc_id", "entry_dir", "file_path", "markdown", "name", "score", "token_count"};
  // a score that is not finite is written as null.
  json::Value to_json() const;
};

// What one skill's passage is rebuilt from: the skill's entry, the kind and ids of its matched
// items, and the fields the match carries. Views into the caller's data.
struct MatchRequest {
  std::string_view entry_dir;
  std::string_view doc_id;
  std::string_view bm25_chunk_dir;
  std::string_view item_kind;
  std::span<const std::string> item_ids;
  std::string_view file_path;
  std::optional<std::string_view> frontmatter;
  double score = 0.0;
};

// Rebuilds the match of one request: the match, nothing when the passage is empty, or an
// error text.
using MatchBuilder = std::function<platform::Result<std::optional<SkillMatch>>(const MatchRequest&)>;

// The token count of a request's skills-block segment (skills_block.h), as a selection found
// it: whether the passage was present (not blank), its tokens, and whether counting failed.
// A segment depends on the request's skill, item kind, item ids, file path and frontmatter,
// never on its score.
struct SegmentCount {
  bool present = false;
  uint64_t tokens = 0;
  bool failed = false;
};

// Segment counts kept from earlier selections, so a candidate whose count is known is not
// rebuilt unless it is selected. `find` gives the count kept for the request, if any; `keep`
// stores one just made. Both may be left empty (nothing is kept). They may hold views of the
// requests they were given until they are destroyed.
struct SegmentCounts {
  std::function<std::optional<SegmentCount>(const MatchRequest&)> find;
  std::function<void(const MatchRequest&, const SegmentCount&)> keep;
};

// A double as a JSON number, or null when it is NaN or infinite.
json::Value number_or_null(double d);

// A JSON number as a double; anything else (a missing value included) as 0.0.
double number_or_zero(const json::Value* v);

// The string member `key` of `o` as a view into it; empty when missing or not a string.
std::string_view string_or_empty(const json::Object& o, std::string_view key);

// The skill's name from its frontmatter: the rest of the first line (lines split at "\n", a
// trailing "\r" dropped) that begins with exactly "name:", white space trimmed at both ends,
// even when that leaves it empty; nullopt when there is no such line.
std::optional<std::string> name_from_frontmatter(std::string_view frontmatter);

// The text after a leading frontmatter block: when the text begins with "---" and holds a
// "\n---", what follows the first "\n---" with its leading "\n" characters removed; else the
// whole text.
std::string_view strip_frontmatter(std::string_view text);

}  // namespace tavik_indexer::bm25_search
