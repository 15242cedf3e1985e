#include "tavik_indexer/bm25_search/greedy_select.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "platform/number_text.h"
#include "tavik_indexer/bm25/score_text.h"
#include "tavik_indexer/bm25_search/view_hash.h"
#include "tavik_indexer/bm25_search/piece_token_counter.h"
#include "tavik_indexer/bm25_search/skills_block.h"

namespace tavik_indexer::bm25_search {

namespace {

using Candidate = SelectionCandidate;

// A survivor that can be a candidate: an object with "passed" true and non-empty string
// "file_path" and "item_id".
std::optional<Candidate> read_candidate(const json::Value& survivor, size_t index) {
  const json::Object* o = survivor.if_object();
  if (o == nullptr) return std::nullopt;
  const json::Value* passed = o->find("passed");
  if (passed == nullptr || !passed->is_bool() || !passed->as_bool()) return std::nullopt;
  Candidate c;
  c.survivor = index;
  c.file_path = string_or_empty(*o, "file_path");
  c.item_id = string_or_empty(*o, "item_id");
  if (c.file_path.empty() || c.item_id.empty()) return std::nullopt;
  c.entry_dir = string_or_empty(*o, "entry_dir");
  c.doc_id = string_or_empty(*o, "doc_id");
  const json::Value* chunk_dir = o->find("bm25_chunk_dir");
  c.bm25_chunk_dir = chunk_dir != nullptr && chunk_dir->is_string() ? std::string_view(chunk_dir->as_string())
                                                                     : c.entry_dir;
  if (const json::Value* fm = o->find("frontmatter"); fm != nullptr && fm->is_string()) c.frontmatter = fm->as_string();
  const json::Value* score = o->find("score");
  c.score_is_number = score != nullptr && score->is_number();
  c.score = number_or_zero(score);
  return c;
}

using ViewPair = std::pair<std::string_view, std::string_view>;

// The held candidates, one per (file_path, item_id): a later candidate replaces the held one
// when that has no numeric score or the later score is strictly greater.
std::vector<Candidate> hold_candidates(std::vector<Candidate> read) {
  std::vector<Candidate> held;
  held.reserve(read.size());
  std::unordered_map<ViewPair, size_t, TextsHash> by_identity;
  by_identity.reserve(read.size());
  for (Candidate& c : read) {
    auto [it, inserted] = by_identity.try_emplace(ViewPair(c.file_path, c.item_id), held.size());
    if (inserted) {
      held.push_back(c);
    } else if (Candidate& h = held[it->second]; !h.score_is_number || c.score > h.score) {
      h = c;
    }
  }
  return held;
}

// Score first (highest first, NaN after every number), then file_path, then item_id.
bool tried_before(const Candidate& a, const Candidate& b) {
  if (bm25::score_key_before(a.score, b.score)) return true;
  if (bm25::score_key_before(b.score, a.score)) return false;
  if (a.file_path != b.file_path) return a.file_path < b.file_path;
  return a.item_id < b.item_id;
}

int64_t id_order_value(std::string_view id) { return platform::number_text::parse_i64(id).value_or(0); }

// A count of the selection's block as the sum of its parts; an error in any part makes the
// whole block's count fail.
struct PartCount {
  size_t tokens = 0;
  bool failed = false;
};

PartCount count_part(PieceTokenCounter& counter, std::string_view text) {
  if (text.empty()) return {};
  auto n = counter.count(text);
  return n ? PartCount{*n, false} : PartCount{0, true};
}

// The selected state of one skill.
struct SkillState {
  std::vector<std::string> ids_in_order;  // item ids stably sorted by their numeric value
  double best_score = 0.0;                // the group score of the selected items
  std::optional<SkillMatch> match;
  PartCount segment;                      // the match's block segment
  size_t first_selected = 0;              // order of the skill's first selection
};

class Selection {
 public:
  Selection(std::string_view item_kind, int64_t max_tokens, const MatchBuilder& build, const SegmentCounts* kept)
      : item_kind_(item_kind), max_tokens_(max_tokens), build_(build) {
    if (kept != nullptr && kept->find && kept->keep) kept_ = kept;
  }

  platform::Result<void> try_candidate(const Candidate& c, json::Array& trace, std::vector<size_t>& selected) {
    const ViewPair key(c.entry_dir, c.doc_id);
    auto found = skills_.find(key);
    const SkillState none;
    const SkillState& current = found == skills_.end() ? none : found->second;

    // The skill's items with the candidate: ids in the stable order of their numeric value,
    // then runs of identical ids reduced to one. Written into buffers kept across tries: most
    // tries are of a skill with nothing selected yet and are not taken.
    std::vector<std::string>& ids_in_order = try_order_;
    ids_in_order.assign(current.ids_in_order.begin(), current.ids_in_order.end());
    const int64_t value = id_order_value(c.item_id);
    auto at = std::upper_bound(ids_in_order.begin(), ids_in_order.end(), value,
                               [](int64_t v, const std::string& id) { return v < id_order_value(id); });
    ids_in_order.emplace(at, c.item_id);
    std::vector<std::string>& ids = try_ids_;
    ids.clear();
    for (const std::string& id : ids_in_order) {
      if (ids.empty() || ids.back() != id) ids.push_back(id);
    }
    const double group_score =
        c.score_is_number && !std::isnan(c.score) ? std::max(current.best_score, c.score) : current.best_score;

    MatchRequest request{c.entry_dir, c.doc_id, c.bm25_chunk_dir, item_kind_, ids, c.file_path, c.frontmatter,
                         group_score};
    // A kept count decides the try without a rebuild; the passage is rebuilt only when taken.
    std::optional<SegmentCount> count = kept_ != nullptr ? kept_->find(request) : std::nullopt;
    std::optional<SkillMatch> match;
    if (!count) {
      auto built = build_(request);
      if (!built) return platform::fail(built.error());
      match = std::move(*built);
      const PartCount part = match ? count_part(counter_, skills_block_segment(*match)) : PartCount{};
      count = SegmentCount{match.has_value(), part.tokens, part.failed};
      if (kept_ != nullptr) kept_->keep(request, *count);
    }
    const PartCount segment{count->tokens, count->failed};

    const size_t present = present_ - (current.match ? 1 : 0) + (count->present ? 1 : 0);
    uint64_t tokens = 0;
    if (present > 0) {
      const PartCount& frame = frame_count();
      const size_t failed = failed_ - (current.segment.failed ? 1 : 0) + (segment.failed ? 1 : 0) + frame.failed;
      tokens = failed > 0 ? 1 : std::max<uint64_t>(1, frame.tokens + tokens_ - current.segment.tokens + segment.tokens);
    }
    const bool passed = tokens <= uint64_t(INT64_MAX) && static_cast<int64_t>(tokens) <= max_tokens_;
    trace.push_back(trace_row(c, passed, tokens));
    if (!passed) return {};
    if (count->present && !match) {
      auto built = build_(request);
      if (!built) return platform::fail(built.error());
      match = std::move(*built);
    }

    SkillState& state = found == skills_.end() ? skills_.try_emplace(key).first->second : found->second;
    if (found == skills_.end()) state.first_selected = skills_.size();
    present_ = present;
    failed_ = failed_ - (state.segment.failed ? 1 : 0) + (segment.failed ? 1 : 0);
    tokens_ = tokens_ - state.segment.tokens + segment.tokens;
    state.ids_in_order = ids_in_order;
    state.best_score = group_score;
    state.match = std::move(match);
    state.segment = segment;
    selected.push_back(c.survivor);
    return {};
  }

  // The selected skills' matches, best score first; equal scores in order of first selection.
  std::vector<SkillMatch> take_matches() {
    std::vector<SkillState*> states;
    for (auto& [key, state] : skills_) {
      if (state.match) states.push_back(&state);
    }
    std::sort(states.begin(), states.end(), [](const SkillState* a, const SkillState* b) {
      if (bm25::score_key_before(a->match->score, b->match->score)) return true;
      if (bm25::score_key_before(b->match->score, a->match->score)) return false;
      return a->first_selected < b->first_selected;
    });
    std::vector<SkillMatch> out;
    out.reserve(states.size());
    for (SkillState* s : states) out.push_back(std::move(*s->match));
    return out;
  }

 private:
  // The head and tail of the block, counted once per call and only when first needed.
  const PartCount& frame_count() {
    if (!frame_) {
      const PartCount head = count_part(counter_, skills_block_head());
      const PartCount tail = count_part(counter_, skills_block_tail());
      frame_ = PartCount{head.tokens + tail.tokens, head.failed || tail.failed};
    }
    return *frame_;
  }

  json::Value trace_row(const Candidate& c, bool passed, uint64_t tokens) const {
    std::vector<json::Member> row;  // keys in order
    row.reserve(6);
    row.emplace_back("file_path", c.file_path);
    row.emplace_back("item_id", c.item_id);
    row.emplace_back("item_kind", item_kind_);
    row.emplace_back("passed", passed);
    row.emplace_back("score", number_or_null(c.score));
    row.emplace_back("tokens", tokens);
    return json::Object::from_sorted_unique(std::move(row));
  }

  std::string_view item_kind_;
  int64_t max_tokens_;
  const MatchBuilder& build_;
  const SegmentCounts* kept_ = nullptr;
  std::unordered_map<ViewPair, SkillState, TextsHash> skills_;
  size_t present_ = 0;  // selected skills whose passage is not empty
  size_t tokens_ = 0;   // sum of the selected skills' segment counts
  size_t failed_ = 0;   // selected skills whose segment could not be counted
  std::optional<PartCount> frame_;
  PieceTokenCounter counter_;  // most lines of a rebuilt passage were counted in an earlier try
  std::vector<std::string> try_order_, try_ids_;  // the items of the try at hand
};

}  // namespace

json::Value SkillSelection::take_json() {
  json::Array match_values;
  match_values.reserve(matches.size());
  for (const SkillMatch& m : matches) match_values.push_back(m.to_json());
  json::Object out;
  out.reserve(3);
  out.push_back_sorted("budget_trace", std::move(budget_trace));
  out.push_back_sorted("matches", std::move(match_values));
  out.push_back_sorted("selected", std::move(selected));
  return out;
}

platform::Result<CandidateSelection> greedy_select_candidates(std::vector<SelectionCandidate> read,
                                                              std::string_view item_kind, int64_t max_tokens,
                                                              const MatchBuilder& build_match,
                                                              const SegmentCounts* kept) {
  std::vector<Candidate> candidates = hold_candidates(std::move(read));
  std::stable_sort(candidates.begin(), candidates.end(), tried_before);

  CandidateSelection result;
  Selection selection(item_kind, max_tokens, build_match, kept);
  for (const Candidate& c : candidates) {
    auto tried = selection.try_candidate(c, result.budget_trace, result.selected);
    if (!tried) return platform::fail(tried.error());
  }
  result.matches = selection.take_matches();
  return result;
}

platform::Result<SkillSelection> greedy_select_skill_items(json::Array survivors, std::string_view item_kind,
                                                           int64_t max_tokens, const MatchBuilder& build_match,
                                                           const SegmentCounts* kept) {
  std::vector<Candidate> read;
  for (size_t i = 0; i < survivors.size(); ++i) {
    if (std::optional<Candidate> c = read_candidate(survivors[i], i)) read.push_back(*c);
  }
  auto chosen = greedy_select_candidates(std::move(read), item_kind, max_tokens, build_match, kept);
  if (!chosen) return platform::fail(chosen.error());
  // The candidates' views pointed into the survivors; only now may they be moved out.
  SkillSelection result;
  result.budget_trace = std::move(chosen->budget_trace);
  result.matches = std::move(chosen->matches);
  result.selected.reserve(chosen->selected.size());
  for (size_t i : chosen->selected) result.selected.push_back(std::move(survivors[i]));
  return result;
}

}  // namespace tavik_indexer::bm25_search
