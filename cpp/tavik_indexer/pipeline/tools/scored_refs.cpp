// Scoring beside the items; see scored_refs.h.
#include "tavik_indexer/pipeline/tools/scored_refs.h"

#include <algorithm>
#include <cstdint>

#include "platform/json/write.h"
#include "platform/number_text.h"
#include "tavik_indexer/analyzer.h"
#include "tavik_indexer/bm25/catalog_fingerprint.h"
#include "tavik_indexer/bm25/config.h"
#include "tavik_indexer/bm25/corpus_index.h"
#include "tavik_indexer/bm25/score_text.h"
#include "tavik_indexer/pipeline/tools/prune_lists.h"

namespace tavik_indexer::pipeline::tools {

namespace bm25 = tavik_indexer::bm25;
using plenko_tools::policies::ItemRef;

namespace {

constexpr std::string_view kLists[] = {"json", "md"};

// One list element while it is scored: where it lies, its sort key, and its given score.
struct Element {
  const json::Value* item = nullptr;
  double key = 0.0;  // the sort key: its score as the scoring reads it, 0 without one
  const std::string* score = nullptr;
};

// The sort key of an element's own "score": a string that parses as a double, else 0.
double own_key(const json::Object& item) {
  const json::Value* score = item.find("score");
  const std::string* text = score == nullptr ? nullptr : score->if_string();
  if (text == nullptr) return 0.0;
  return bm25::parse_score_text(*text).value_or(0.0);
}

// Stable, highest first, NaN after every number; ties keep their order.
void sort_by_key(std::vector<Element>& list) {
  std::stable_sort(list.begin(), list.end(),
                   [](const Element& a, const Element& b) { return bm25::score_key_before(a.key, b.key); });
}

std::vector<ItemRef> refs_of(const std::vector<Element>& list) {
  std::vector<ItemRef> out;
  out.reserve(list.size());
  for (const Element& e : list) out.push_back(ItemRef{e.item, e.score});
  return out;
}

}  // namespace

platform::Result<ScoredRefs> score_refs(std::span<const json::Value* const> json_items,
                                        std::span<const json::Value* const> md_items, std::string_view query,
                                        const ContentTexts* content_texts) {
  const std::span<const json::Value* const> lists[2] = {json_items, md_items};
  std::vector<Element> elements[2];
  std::vector<bm25::CatalogDocument> docs;
  docs.reserve(json_items.size() + md_items.size());
  // The texts of contents given as JSON values, one after another in one buffer; their views
  // are set once it no longer moves.
  std::string written;
  struct Pending {
    size_t doc, offset, size;
  };
  std::vector<Pending> pending;
  for (size_t l = 0; l < 2; ++l) {
    elements[l].resize(lists[l].size());
    for (size_t i = 0; i < lists[l].size(); ++i) {
      const json::Value* value = lists[l][i];
      elements[l][i].item = value;
      const json::Object* item = value->if_object();
      if (item == nullptr) continue;
      elements[l][i].key = own_key(*item);
      const json::Value* content = item->find("content");
      if (content == nullptr) continue;
      std::string_view text;
      if (const std::string* str = content->if_string()) {
        text = *str;
        if (text.empty()) continue;
      } else if (l == 0) {
        if (std::optional<std::string_view> known = content_texts != nullptr ? content_texts->find(value) : std::nullopt) {
          docs.push_back(bm25::CatalogDocument{kLists[l], *known, i});
          continue;
        }
        const size_t offset = written.size();
        json::append_compact(*content, written);
        pending.push_back(Pending{docs.size(), offset, written.size() - offset});
      } else {
        continue;
      }
      docs.push_back(bm25::CatalogDocument{kLists[l], text, i});
    }
  }
  for (const Pending& p : pending) docs[p.doc].text = std::string_view(written.data() + p.offset, p.size);

  ScoredRefs out;
  out.texts = std::make_unique<std::vector<std::string>>();
  if (docs.empty()) {
    // Nothing to score: the lists keep their order and their own scores.
    out.json = refs_of(elements[0]);
    out.md = refs_of(elements[1]);
    return out;
  }
  const platform::fts::AnalyzerOptions in_force = analyzer::analyzer_options_in_force();
  const std::string key = bm25::remembered_catalog_fingerprint(docs, bm25::search_snapshot(), in_force);
  bm25::Corpus corpus;
  corpus.reserve(docs.size());
  for (const auto& d : docs) corpus.push_back(d.text);
  auto raw = bm25::score_corpus_cached(query, corpus, key, in_force);
  if (!raw) return platform::fail(std::move(raw.error()));

  std::vector<std::string>& texts = *out.texts;
  texts.resize(docs.size());
  // "json" documents come first, so each list's documents are one contiguous run.
  size_t begin = 0;
  while (begin < docs.size()) {
    size_t end = begin;
    while (end < docs.size() && docs[end].list == docs[begin].list) ++end;
    const size_t l = docs[begin].list == kLists[0] ? 0 : 1;
    const std::vector<double> group(raw->begin() + static_cast<ptrdiff_t>(begin),
                                    raw->begin() + static_cast<ptrdiff_t>(end));
    const std::vector<double> normalized = bm25::normalize_scores(group, bm25::ScoreNormalization::min_max);
    for (size_t i = begin; i < end; ++i) {
      const double value = normalized[i - begin];
      texts[i] = bm25::format_score(value);
      Element& e = elements[l][docs[i].index];
      e.key = bm25::score_sort_key(value, texts[i]);
      e.score = &texts[i];
    }
    begin = end;
  }
  sort_by_key(elements[0]);
  sort_by_key(elements[1]);
  out.json = refs_of(elements[0]);
  out.md = refs_of(elements[1]);
  return out;
}

double retention_score(const ItemRef& ref) {
  if (ref.score == nullptr) return retention_score(*ref.item);
  return platform::number_text::parse_f64(*ref.score).value_or(0.0);
}

}  // namespace tavik_indexer::pipeline::tools
