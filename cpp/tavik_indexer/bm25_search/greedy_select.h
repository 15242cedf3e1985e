// Selection of skill passages under a token budget.
//
// The survivors of a skill search are tried best first; each is kept when the whole skills
// block (skills_block.h), rebuilt with the candidate's skill passage in it, still fits the
// budget. Every try is written to a budget trace. Passages are rebuilt by a MatchBuilder, so
// the selection can run over the real reconstruction or over any other builder.
//
// Only the part of the block that a try changes is counted: the block's count is the sum of
// its head, tail and per-skill segments (see skills_block.h), so a try costs the rebuild and
// count of one skill's passage rather than of the whole block, and a call is linear in the
// number of candidates for a fixed passage size.
//
// All state is local to one call; thread-safe as far as the builder and the token counter
// are.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/json/value.h"
#include "platform/result.h"
#include "tavik_indexer/bm25_search/skill_match.h"

namespace tavik_indexer::bm25_search {

struct SkillSelection {
  json::Array budget_trace;          // one row per candidate tried, in order
  std::vector<SkillMatch> matches;   // the selected skills' matches, best score first
  json::Array selected;              // the selected survivors as given, in selection order

  // {"budget_trace", "matches", "selected"}; leaves this selection moved-from.
  json::Value take_json();
};

// One candidate of a selection, with the fields a try reads; views into the caller's data,
// which must stay unchanged until the selection is done.
struct SelectionCandidate {
  size_t survivor = 0;  // the caller's index of the candidate, reported back when selected
  std::string_view file_path;  // non-empty
  std::string_view item_id;    // non-empty
  std::string_view entry_dir;
  std::string_view doc_id;
  std::string_view bm25_chunk_dir;
  std::optional<std::string_view> frontmatter;
  double score = 0.0;  // the survivor's "score" as a number, else 0.0
  bool score_is_number = false;
};

// What greedy_select_skill_items gives, for candidates read already: the selected candidates'
// `survivor` values in selection order instead of the survivors.
struct CandidateSelection {
  json::Array budget_trace;
  std::vector<SkillMatch> matches;
  std::vector<size_t> selected;
};

// Candidates are the survivors that are objects with "passed" true and non-empty string
// "file_path" and "item_id", one per (file_path, item_id), tried by score (highest first,
// NaN last), then file_path, then item_id. A try passes when the block's token count is at
// most `max_tokens`. The only error is the builder's. With `kept` segment counts, a candidate
// whose count is kept is rebuilt only when it is selected, and the counts made are kept.
platform::Result<SkillSelection> greedy_select_skill_items(json::Array survivors, std::string_view item_kind,
                                                           int64_t max_tokens, const MatchBuilder& build_match,
                                                           const SegmentCounts* kept = nullptr);

// The same selection over candidates the caller read itself, one per survivor that passed in
// survivor order (the selection keeps one per (file_path, item_id) as above).
platform::Result<CandidateSelection> greedy_select_candidates(std::vector<SelectionCandidate> candidates,
                                                              std::string_view item_kind, int64_t max_tokens,
                                                              const MatchBuilder& build_match,
                                                              const SegmentCounts* kept = nullptr);

}  // namespace tavik_indexer::bm25_search
