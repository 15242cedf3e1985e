// BM25 search of the chunks of registered skills.
//
// The chunk files of every entry's chunk variant form one corpus, scored against the query
// and normalised by min-max over the whole corpus. Every chunk gets a trace row; the chunks
// whose score reaches the threshold are grouped per skill (entry folder, chunk folder and
// stored document id together, since many skills share a document id such as "skill") and
// each group is rebuilt into one Markdown passage of its matched chunks and their headers.
//
// Keeps nothing between calls; what it reads goes through the SkillSources, whose state
// guards itself. Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string_view>
#include <vector>

#include "platform/json/value.h"
#include "platform/result.h"
#include "tavik_indexer/bm25_search/skill_entry.h"
#include "tavik_indexer/bm25_search/skill_match.h"
#include "tavik_indexer/bm25_search/skill_sources.h"

namespace tavik_indexer::bm25_search {

// The matched skills of a search whose passages were not rebuilt yet.
struct PendingMatches;

struct ChunkSearchResult {
  std::vector<SkillMatch> matches;  // one per matched skill, in order of its best chunk
  // Set instead of `matches` when the search was asked to leave the rebuild to later.
  std::shared_ptr<PendingMatches> pending;
  double threshold = 0.5;
  // {"doc_id", "file_path", "item_id", "passed", "score"} per scored chunk, best first.
  json::Array trace_rows;
  // For each trace row, the position in the entries given of the entry its chunk came from.
  std::vector<size_t> row_entries;

  // {"matches", "threshold", "trace_rows"}; leaves this result moved-from.
  json::Value take_json();
};

// Appends the chunk ids referenced under `node` (an object; its "chunks" elements' integer
// "chunk_id", unless its "kind" is "frontmatter"; then its "nodes", recursively).
void walk_structure(const json::Value& node, std::vector<int64_t>& ids);

// Searches the entries not in `excluded`. Errors: completing an entry, scoring, or rebuilding
// a matched skill's passage. With `defer_matches` the passages are not rebuilt (a caller that
// may replace the matches by a selection of its own) and `pending` holds what
// rebuild_pending_matches needs to rebuild them.
platform::Result<ChunkSearchResult> search_skill_chunks(const json::Array& entries, std::string_view query,
                                                        double threshold, const std::set<SkillKey>& excluded,
                                                        const SkillSources& sources, bool defer_matches = false);

// Rebuilds the matches a deferred search left pending (nothing when none are).
platform::Result<void> rebuild_pending_matches(ChunkSearchResult& result, const SkillSources& sources);

}  // namespace tavik_indexer::bm25_search
