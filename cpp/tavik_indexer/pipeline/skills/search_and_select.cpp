#include "tavik_indexer/pipeline/skills/search_and_select.h"

#include <utility>

#include "platform/text.h"
#include "tavik_indexer/bm25_search/chunk_search.h"
#include "tavik_indexer/bm25_search/frontmatter_gate.h"
#include "tavik_indexer/bm25_search/greedy_select.h"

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

// A trace row of the search with the fields of its own entry filled in where the row lacks
// them, and always a "frontmatter" and a "bm25_chunk_dir".
json::Value complete_row(const json::Value& row, const json::Object& entry) {
  if (!row.is_object()) return row;
  json::Object candidate = row.as_object();
  for (std::string_view key : {"entry_dir", "doc_id", "bm25_chunk_dir", "cache_key", "source_path"}) {
    const json::Value* v = entry.find(key);
    if (v != nullptr && !candidate.contains(key)) candidate.insert_or_assign(std::string(key), *v);
  }
  if (!candidate.contains("frontmatter")) {
    const json::Value* frontmatter = entry.find("frontmatter");
    if (frontmatter == nullptr) {
      const json::Value* document = entry.find("document");
      if (document != nullptr && document->is_object()) frontmatter = document->as_object().find("frontmatter");
    }
    candidate.insert_or_assign("frontmatter", frontmatter != nullptr ? *frontmatter : json::Value());
  }
  if (!candidate.contains("bm25_chunk_dir")) {
    const json::Value* entry_dir = candidate.find("entry_dir");
    candidate.insert_or_assign("bm25_chunk_dir",
                               entry_dir != nullptr && entry_dir->is_string() ? *entry_dir : json::Value(""));
  }
  return candidate;
}

bool row_passed(const json::Value& row) {
  const json::Value* passed = row.get("passed");
  return passed != nullptr && passed->is_bool() && passed->as_bool();
}

std::string string_or_empty(const json::Value& v, std::string_view key) {
  const json::Value* m = v.get(key);
  return m != nullptr && m->is_string() ? m->as_string() : std::string();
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

  json::Value gate_trace = frontmatter_trace(json::Value());
  json::Array gated;
  const json::Array* working = &entries;
  if (options.frontmatter_upper_limit) {
    auto gate = bs::bm25_frontmatter_gate(entries, query, *options.frontmatter_upper_limit);
    if (!gate) return platform::fail(gate.error());
    for (const json::Value& entry : entries) {
      if (!entry.is_object()) continue;
      if (!gate->excluded.contains(bs::SkillKey(string_or_empty(entry, "entry_dir"), string_or_empty(entry, "doc_id")))) {
        gated.push_back(entry);
      }
    }
    gate_trace = std::move(gate->trace);
    working = &gated;
  }

  // A selection under a budget replaces the search's matches whenever it has a candidate, so
  // the search leaves its passages unbuilt until it is known that none is needed.
  const bool select = options.max_tokens > 0;
  auto search = bs::search_skill_chunks(*working, query, options.threshold, {}, sources, select);
  if (!search) return platform::fail(search.error());

  json::Array budget_trace;
  std::optional<std::vector<bs::SkillMatch>> selected;
  if (select && !search->trace_rows.empty()) {
    // Every row that finds its entry is a candidate, but only rows that passed can be
    // selected: the others are counted, not completed.
    json::Array candidates;
    bool any_candidate = false;
    for (size_t i = 0; i < search->trace_rows.size(); ++i) {
      const json::Object* entry = completable_entry((*working)[search->row_entries[i]]);
      if (entry == nullptr) continue;
      any_candidate = true;
      if (row_passed(search->trace_rows[i])) candidates.push_back(complete_row(search->trace_rows[i], *entry));
    }
    if (any_candidate) {
      const bs::SegmentCounts kept = sources.segment_counts ? sources.segment_counts() : bs::SegmentCounts{};
      auto selection =
          bs::greedy_select_skill_items(std::move(candidates), options.item_kind, options.max_tokens,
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
