// The frontmatter gate: sets aside the skills whose frontmatter already answers the query
// too well to need their chunks searched.
//
// The non-blank frontmatters of the entries form one small BM25 corpus, scored against the
// query and normalised as 1 - e^(-raw). Each scored skill gets a trace row; a skill whose
// score is not strictly below the upper limit fails, and its (entry_dir, doc_id) is
// excluded. Entries without a frontmatter get no row and are never excluded.
//
// Keeps nothing between calls; thread-safe (scoring goes through the shared BM25 analyzer
// and index cache, which guard themselves).
#pragma once

#include <set>
#include <string_view>

#include "platform/json/value.h"
#include "platform/result.h"
#include "tavik_indexer/bm25_search/skill_entry.h"

namespace tavik_indexer::bm25_search {

struct FrontmatterGateResult {
  std::set<SkillKey> excluded;
  // {"rows": [{"doc_id", "entry_dir", "passed", "score"}...] in scored order,
  //  "upper_limit": the limit, null when not finite}
  json::Value trace;
};

// The only error is the scorer's (building the index, parsing the query).
platform::Result<FrontmatterGateResult> bm25_frontmatter_gate(const json::Array& entries, std::string_view query,
                                                              double upper_limit);

}  // namespace tavik_indexer::bm25_search
