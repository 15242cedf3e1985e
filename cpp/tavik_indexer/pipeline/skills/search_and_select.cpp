#include "tavik_indexer/pipeline/skills/search_and_select.h"

#include <optional>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/text.h"
#include "tavik_indexer/bm25_search/chunk_search.h"
#include "tavik_indexer/bm25_search/frontmatter_gate.h"
#include "tavik_indexer/bm25_search/greedy_select.h"
#include "tavik_indexer/cache/hot.h"

namespace tavik_indexer::pipeline::skills {

namespace {

namespace bs = bm25_search;

json::Value frontmatter_trace(json::Value upper_limit) {
  json::Object trace;
  trace.push_back_sorted("rows", json::Array());
  trace.push_back_sorted("upper_limit", std::move(upper_limit));
  return trace;
}

json::Value limit_or_null(const std::optional<double>& limit) {
  return limit ? bs::number_or_null(*limit) : json::Value();
}

bool is_nonempty_string(const json::Value* v) { return v != nullptr && v->is_string() && !v->as_string().empty(); }

// An entry the selection may complete rows from: an object with a non-empty string
// "entry_dir" and "doc_id".
const json::Object* completable_entry(const json::Value& entry) {
  const json::Object* o = entry.if_object();
  if (o == nullptr || !is_nonempty_string(o->find("entry_dir")) || !is_nonempty_string(o->find("doc_id"))) {
    return nullptr;
  }
  return o;
}

// The selection candidate of a passing trace row of the search: the row's file path, item id,
// document id and score, and its own entry's folders and frontmatter (the entry's
// "frontmatter" member, else its document's; a chunk folder that is not a string is the
// entry folder). None when the row lacks a file path or an item id. Views into the row and
// the entry.
std::optional<bs::SelectionCandidate> row_candidate(const json::Value& row, const json::Object& entry, size_t index) {
  const json::Object* r = row.if_object();
  if (r == nullptr) return std::nullopt;
  bs::SelectionCandidate c;
  c.survivor = index;
  c.file_path = bs::string_or_empty(*r, "file_path");
  c.item_id = bs::string_or_empty(*r, "item_id");
  if (c.file_path.empty() || c.item_id.empty()) return std::nullopt;
  c.entry_dir = bs::string_or_empty(entry, "entry_dir");
  c.doc_id = bs::string_or_empty(*r, "doc_id");
  const json::Value* chunk_dir = entry.find("bm25_chunk_dir");
  c.bm25_chunk_dir = chunk_dir != nullptr && chunk_dir->is_string() ? std::string_view(chunk_dir->as_string())
                                                                     : c.entry_dir;
  const json::Value* frontmatter = entry.find("frontmatter");
  if (frontmatter == nullptr) {
    const json::Value* document = entry.find("document");
    if (document != nullptr && document->is_object()) frontmatter = document->as_object().find("frontmatter");
  }
  if (frontmatter != nullptr && frontmatter->is_string()) c.frontmatter = frontmatter->as_string();
  const json::Value* score = r->find("score");
  c.score_is_number = score != nullptr && score->is_number();
  c.score = bs::number_or_zero(score);
  return c;
}

bool row_passed(const json::Value& row) {
  const json::Value* passed = row.get("passed");
  return passed != nullptr && passed->is_bool() && passed->as_bool();
}

}  // namespace

platform::Result<json::Value> search_skills_and_select(const json::Array& entries, std::string_view query,
                                                       const SkillsSearchOptions& options,
                                                       const bs::SkillSources& sources) {
  if (entries.empty() || platform::text::trim(query).empty()) {
    json::Object early;
    early.push_back_sorted("frontmatter_trace", frontmatter_trace(limit_or_null(options.frontmatter_upper_limit)));
    early.push_back_sorted("matches", json::Array());
    early.push_back_sorted("threshold", bs::number_or_null(options.threshold));
    early.push_back_sorted("trace_rows", json::Array());
    return json::Value(std::move(early));
  }

  // The selection and the passages read the skills the search walked: one pass for all three.
  const cache::SkillsSearchPass pass;
  json::Value gate_trace = frontmatter_trace(json::Value());
  // The entries the gate excludes are left out by the search itself: the entries are not
  // copied, and the positions the search reports are positions in `entries`.
  std::set<bs::SkillKey> excluded;
  if (options.frontmatter_upper_limit) {
    auto gate = bs::bm25_frontmatter_gate(entries, query, *options.frontmatter_upper_limit);
    if (!gate) return platform::fail(gate.error());
    excluded = std::move(gate->excluded);
    gate_trace = std::move(gate->trace);
  }

  // A selection under a budget replaces the search's matches whenever it has a candidate, so
  // the search leaves its passages unbuilt until it is known that none is needed.
  const bool select = options.max_tokens > 0;
  auto search = bs::search_skill_chunks(entries, query, options.threshold, excluded, sources, select);
  if (!search) return platform::fail(search.error());

  json::Array budget_trace;
  std::optional<std::vector<bs::SkillMatch>> selected;
  if (select && !search->trace_rows.empty()) {
    // Every row that finds its entry is a candidate, but only rows that passed can be
    // selected: the others are counted, not completed.
    std::vector<bs::SelectionCandidate> candidates;
    bool any_candidate = false;
    for (size_t i = 0; i < search->trace_rows.size(); ++i) {
      const json::Object* entry = completable_entry(entries[search->row_entries[i]]);
      if (entry == nullptr) continue;
      any_candidate = true;
      if (!row_passed(search->trace_rows[i])) continue;
      if (auto c = row_candidate(search->trace_rows[i], *entry, i)) candidates.push_back(*c);
    }
    if (any_candidate) {
      // The candidates' views point into the trace rows and the entries, which stay as they
      // are until the selection is done.
      const bs::SegmentCounts kept = sources.segment_counts ? sources.segment_counts() : bs::SegmentCounts{};
      auto selection =
          bs::greedy_select_candidates(std::move(candidates), options.item_kind, options.max_tokens,
                                       sources.match_builder(), &kept);
      if (!selection) return platform::fail(selection.error());
      selected = std::move(selection->matches);
      budget_trace = std::move(selection->budget_trace);
    }
  }
  if (!selected) {
    if (auto rebuilt = bs::rebuild_pending_matches(*search, sources); !rebuilt) return platform::fail(rebuilt.error());
  }
  std::vector<bs::SkillMatch> matches = selected ? std::move(*selected) : std::move(search->matches);

  json::Array match_values;
  match_values.reserve(matches.size());
  for (const bs::SkillMatch& m : matches) match_values.push_back(m.to_json());
  json::Object out;
  out.push_back_sorted("budget_trace", std::move(budget_trace));
  out.push_back_sorted("frontmatter_trace", std::move(gate_trace));
  out.push_back_sorted("matches", std::move(match_values));
  out.push_back_sorted("threshold", bs::number_or_null(search->threshold));
  out.push_back_sorted("trace_rows", std::move(search->trace_rows));
  return json::Value(std::move(out));
}

}  // namespace tavik_indexer::pipeline::skills
