/*
 * Builds a throwaway catalog whose "md" list holds one document per entry with a non-blank trimmed
 * frontmatter and whose "json" list is empty, scores it in place against the query, then reads
 * each document's score back into a trace row and collects the failing skills. Documents keep
 * their entry_dir and doc_id so a row can be tied to its skill after scoring.
 */
#include "tavik_indexer/bm25_search/frontmatter_gate.h"

#include "platform/text.h"
#include "tavik_indexer/bm25/catalog_scoring.h"
#include "tavik_indexer/bm25/score_text.h"
#include "tavik_indexer/bm25_search/skill_match.h"

namespace tavik_indexer::bm25_search {

namespace {

json::Value gate_document(const SkillEntryInput& entry, std::string_view content) {
  json::Object doc;
  doc.reserve(6);
  doc.push_back_sorted("content", content);
  doc.push_back_sorted("doc_id", entry.doc_id);
  doc.push_back_sorted("entry_dir", entry.entry_dir);
  doc.push_back_sorted("file_path", entry.source_path);
  doc.push_back_sorted("id", entry.doc_id);
  // The score starts as text because it is read back as text; a missing, non-string or unparsable
  // score counts as 0.0.
  doc.push_back_sorted("score", "0.0");
  return doc;
}

}  // namespace

platform::Result<FrontmatterGateResult> bm25_frontmatter_gate(const json::Array& entries, std::string_view query,
                                                              double upper_limit) {
  json::Array documents;
  for (const SkillEntryInput& entry : parse_entries(entries)) {
    // A frontmatter of only white space trims to empty, so that entry gets no document, no row and
    // is never excluded.
    const std::string_view content = entry.frontmatter ? platform::text::trim(*entry.frontmatter) : std::string_view();
    if (!content.empty()) documents.push_back(gate_document(entry, content));
  }

  json::Object catalog_members;
  catalog_members.push_back_sorted("json", json::Array());
  catalog_members.push_back_sorted("md", std::move(documents));
  json::Value catalog(std::move(catalog_members));
  bm25::CatalogScoreOptions options;
  options.prune_enums = false;
  options.json_normalize = bm25::ScoreNormalization::exp_similarity;
  options.md_normalize = bm25::ScoreNormalization::exp_similarity;
  if (auto scored = bm25::score_catalog_in_place(catalog, query, options); !scored) {
    return platform::fail(scored.error());
  }

  FrontmatterGateResult result;
  json::Array rows;
  for (const json::Value& doc : catalog.get("md")->as_array()) {
    const json::Object* o = doc.if_object();
    if (o == nullptr) continue;
    double score = 0.0;
    if (const json::Value* s = o->find("score"); s != nullptr && s->is_string()) {
      score = bm25::parse_score_text(s->as_string()).value_or(0.0);
    }
    const std::string_view entry_dir = string_or_empty(*o, "entry_dir");
    const std::string_view doc_id = string_or_empty(*o, "doc_id");
    // With a limit of 0.8, a score of 0.79 passes and 0.8 fails; a NaN limit makes every
    // comparison false, so every skill fails.
    const bool passed = score < upper_limit;
    json::Object row;
    row.reserve(4);
    row.push_back_sorted("doc_id", doc_id);
    row.push_back_sorted("entry_dir", entry_dir);
    row.push_back_sorted("passed", passed);
    row.push_back_sorted("score", number_or_null(score));
    rows.push_back(std::move(row));
    // Being a set, two rows with the same (entry_dir, doc_id) leave one exclusion.
    if (!passed) result.excluded.emplace(std::string(entry_dir), std::string(doc_id));
  }
  json::Object trace;
  trace.push_back_sorted("rows", std::move(rows));
  trace.push_back_sorted("upper_limit", number_or_null(upper_limit));
  result.trace = std::move(trace);
  return result;
}

}  // namespace tavik_indexer::bm25_search
