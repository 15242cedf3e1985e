// Scoring the items of a catalog object against a query, in place.
//
// Every scorable item of the lists "json" and "md" gets its normalised BM25 score written
// into its "score" member (score_text.h format), both lists are sorted by score, highest
// first (stable; NaN after every number), and, when asked, items below a threshold are
// removed. The index of the catalog's texts is looked up under the catalog fingerprint
// (catalog_fingerprint.h). Failures leave the catalog untouched.
// Thread-safe; the catalog belongs to the caller for the duration of the call.
#pragma once

#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fts/analyzer.h"
#include "platform/json/value.h"
#include "platform/result.h"
#include "tavik_indexer/bm25/catalog_fingerprint.h"
#include "tavik_indexer/bm25/config.h"
#include "tavik_indexer/bm25/score_text.h"

namespace tavik_indexer::bm25 {

using platform::Result;
namespace json = platform::json;

// The documents of a catalog. Texts are views into the catalog's strings, or into `owned`
// for contents given as JSON values; valid while the catalog is neither changed nor
// destroyed and this object lives.
struct CatalogDocuments {
  std::vector<CatalogDocument> docs;
  std::deque<std::string> owned;  // a deque, so the texts never move

  size_t size() const { return docs.size(); }
  bool empty() const { return docs.empty(); }
  const CatalogDocument& operator[](size_t i) const { return docs[i]; }
};

struct CatalogScoreOptions {
  std::optional<double> prune_json_threshold;
  std::optional<double> prune_md_threshold;
  bool prune_enums = true;
  ScoreNormalization json_normalize = ScoreNormalization::min_max;
  ScoreNormalization md_normalize = ScoreNormalization::min_max;
};

// The scorable items: objects with a "content" member; in "json" a string content as it is
// and any other value as its compact JSON text, in "md" string contents only; empty texts
// skipped. "json" items first, each list in its order.
CatalogDocuments collect_catalog_documents(const json::Value& catalog);

// Removes the elements whose "score" is not a string that parses as a double at or above
// the threshold ("NaN" fails).
void prune_list(json::Array& list, double threshold);

// Frees the catalog, leaving it null. The elements of a long list go in the order of their
// storage's addresses: scoring sorts the lists, which leaves that storage scattered in list
// order, and freeing in list order misses the cache on nearly every element.
void free_catalog(json::Value& catalog);

Result<void> score_catalog_in_place(json::Value& catalog, std::string_view query, const CatalogScoreOptions& options);

// For a catalog whose only scorable items are an "md" list with these contents (in order,
// none empty), min-max normalised: the sort key score_catalog_in_place gives each item (what
// its "score" text reads back as), without building or rewriting any item. Texts are views
// the caller keeps alive during the call.
Result<std::vector<double>> score_md_texts(std::span<const std::string_view> texts, std::string_view query);

}  // namespace tavik_indexer::bm25
