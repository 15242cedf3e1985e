#include "tavik_indexer/bm25/catalog_scoring.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <utility>

#include "platform/json/write.h"
#include "tavik_indexer/analyzer.h"
#include "tavik_indexer/bm25/corpus_index.h"

namespace tavik_indexer::bm25 {

namespace {

constexpr std::string_view kLists[] = {"json", "md"};

json::Array* list_of(json::Value& catalog, std::string_view name) {
  json::Object* obj = catalog.if_object();
  if (obj == nullptr) return nullptr;
  json::Value* v = obj->find(name);
  return v == nullptr ? nullptr : v->if_array();
}

// What the sort and the threshold test need of one list element's "score".
struct ElementScore {
  double value = 0.0;   // the double the "score" string holds, when `parsed`
  bool parsed = false;  // "score" is a string that parses as a double
  double sort_key() const { return parsed ? value : 0.0; }
  bool passes(double threshold) const { return parsed && value >= threshold; }
};

ElementScore read_score(const json::Value* score) {
  const std::string* text = score == nullptr ? nullptr : score->if_string();
  if (text == nullptr) return {};
  const std::optional<double> value = parse_score_text(*text);
  return value ? ElementScore{*value, true} : ElementScore{};
}

constexpr size_t kPrefetchAhead = 8;

// Where the members of a scorable element sit, so that writing its score needs no lookup.
struct DocumentSlots {
  const json::Object* item = nullptr;
  const json::Value* score = nullptr;  // its "score" member, or null
};

struct ItemMembers {
  const json::Value* content = nullptr;
  const json::Value* score = nullptr;
};

// An item's "content" and "score" in one pass over its members, telling keys apart by their
// length first; a long object is searched instead.
ItemMembers item_members(const json::Object& item) {
  constexpr std::string_view kContent = "content", kScore = "score";
  if (item.size() > 16) return ItemMembers{item.find(kContent), item.find(kScore)};
  ItemMembers out;
  for (const auto& [key, value] : item) {
    if (key.size() == kContent.size() && std::memcmp(key.data(), kContent.data(), kContent.size()) == 0) {
      out.content = &value;
    } else if (key.size() == kScore.size() && std::memcmp(key.data(), kScore.data(), kScore.size()) == 0) {
      out.score = &value;
    }
  }
  return out;
}

// One walk over the catalog: the documents, and, when `slots` and `scores` are given, each
// document's slots and the score of every element of the two lists (index 0 "json", 1 "md").
void walk_catalog(const json::Value& catalog, CatalogDocuments& out, std::vector<DocumentSlots>* slots,
                  std::vector<ElementScore> (*scores)[2]) {
  const json::Object* obj = catalog.if_object();
  if (obj == nullptr) return;
  // The texts of contents given as JSON values are written one after another into one
  // buffer (one allocation instead of several per item); their views are set once it is
  // complete and no longer moves.
  std::string written;
  struct Pending {
    size_t doc, offset, size;
  };
  std::vector<Pending> pending;
  for (size_t l = 0; l < 2; ++l) {
    const std::string_view name = kLists[l];
    const json::Value* list_value = obj->find(name);
    const json::Array* list = list_value == nullptr ? nullptr : list_value->if_array();
    if (list == nullptr) continue;
    out.docs.reserve(out.docs.size() + list->size());
    if (slots != nullptr) slots->reserve(out.docs.capacity());
    if (scores != nullptr) (*scores)[l].resize(list->size());
    const bool is_json = l == 0;
    for (size_t i = 0; i < list->size(); ++i) {
      // The members of items lie scattered over the heap: ask for those a few items ahead
      // while this one is read, rather than waiting for each in turn.
      if (i + kPrefetchAhead < list->size()) {
        if (const json::Object* ahead = (*list)[i + kPrefetchAhead].if_object(); ahead != nullptr && !ahead->empty()) {
          const char* members = reinterpret_cast<const char*>(&*ahead->begin());
          __builtin_prefetch(members);
          __builtin_prefetch(members + 64);
          __builtin_prefetch(members + 128);
          __builtin_prefetch(members + 192);
        }
      }
      const json::Object* item = (*list)[i].if_object();
      if (item == nullptr) continue;
      const ItemMembers members = item_members(*item);
      const json::Value* score = scores != nullptr ? members.score : nullptr;
      if (scores != nullptr) (*scores)[l][i] = read_score(score);
      const json::Value* content = members.content;
      if (content == nullptr) continue;
      std::string_view text;
      if (const std::string* str = content->if_string()) {
        text = *str;
        if (text.empty()) continue;
      } else if (is_json) {
        const size_t offset = written.size();
        json::append_compact(*content, written);  // never empty
        pending.push_back(Pending{out.docs.size(), offset, written.size() - offset});
      } else {
        continue;
      }
      out.docs.push_back(CatalogDocument{name, text, i});
      if (slots != nullptr) slots->push_back(DocumentSlots{item, score});
    }
  }
  if (pending.empty()) return;
  const std::string& stored = out.owned.emplace_back(std::move(written));
  for (const Pending& p : pending) out.docs[p.doc].text = std::string_view(stored.data() + p.offset, p.size);
}

// The sort key as an unsigned integer in the order of score_key_before: a higher score gives
// a smaller integer, -0 the same as +0, and every NaN the largest.
uint64_t descending_bits(double key) {
  if (key != key) return ~uint64_t{0};
  if (key == 0.0) key = 0.0;
  const auto bits = std::bit_cast<uint64_t>(key);
  const uint64_t ascending = (bits >> 63) != 0 ? ~bits : bits | (uint64_t{1} << 63);
  return ~ascending;
}

struct Keyed {
  uint64_t key;
  uint32_t position;
};

// Stable sort by key: least significant byte first, skipping the bytes all keys share. Scores
// tie often (every item without a query word), which a comparison sort pays for in
// mispredicted branches; addresses share their high bytes.
void radix_sort(std::vector<Keyed>& items) {
  std::vector<std::array<uint32_t, 256>> counts(8);
  for (const Keyed& k : items) {
    for (int b = 0; b < 8; ++b) ++counts[b][(k.key >> (8 * b)) & 0xFF];
  }
  std::vector<Keyed> spare(items.size());
  for (int b = 0; b < 8; ++b) {
    auto& count = counts[b];
    if (count[(items[0].key >> (8 * b)) & 0xFF] == items.size()) continue;
    uint32_t offset = 0;
    for (auto& c : count) offset += std::exchange(c, offset);
    for (const Keyed& k : items) spare[count[(k.key >> (8 * b)) & 0xFF]++] = k;
    items.swap(spare);
  }
}

// Sorts the list by score key, highest first and stable, carrying each element's score along.
void sort_by_score(json::Array& list, std::vector<ElementScore>& scores) {
  if (list.size() < 2) return;
  // Keys beside their positions, so the sort reads contiguous memory.
  std::vector<Keyed> order(list.size());
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = Keyed{descending_bits(scores[i].sort_key()), i};
  radix_sort(order);
  bool moved = false;
  for (size_t i = 0; i < order.size() && !moved; ++i) moved = order[i].position != i;
  if (!moved) return;
  json::Array sorted;
  sorted.reserve(list.size());
  std::vector<ElementScore> sorted_scores;
  sorted_scores.reserve(list.size());
  for (const Keyed& k : order) {
    sorted.push_back(std::move(list[k.position]));
    sorted_scores.push_back(scores[k.position]);
  }
  list = std::move(sorted);
  scores = std::move(sorted_scores);
}

// Keeps the elements that pass the threshold, in order.
void prune_with_scores(json::Array& list, const std::vector<ElementScore>& scores, double threshold) {
  size_t kept = 0;
  for (size_t i = 0; i < list.size(); ++i) {
    if (!scores[i].passes(threshold)) continue;
    if (kept != i) list[kept] = std::move(list[i]);
    ++kept;
  }
  list.erase(list.begin() + static_cast<ptrdiff_t>(kept), list.end());
}


}  // namespace

CatalogDocuments collect_catalog_documents(const json::Value& catalog) {
  CatalogDocuments out;
  walk_catalog(catalog, out, nullptr, nullptr);
  return out;
}

void free_catalog(json::Value& catalog) {
  // Shorter lists stay in the cache; ordering them costs more than it saves.
  constexpr size_t kLongList = 4096;
  if (json::Object* root = catalog.if_object()) {
    for (auto& member : *root) {
      json::Array* list = member.second.if_array();
      if (list == nullptr || list->size() < kLongList) continue;
      std::vector<Keyed> order(list->size());
      for (uint32_t i = 0; i < order.size(); ++i) {
        const json::Object* item = (*list)[i].if_object();
        order[i] = Keyed{item != nullptr && !item->empty() ? reinterpret_cast<uintptr_t>(&*item->begin()) : 0, i};
      }
      radix_sort(order);
      for (const Keyed& k : order) (*list)[k.position] = json::Value();
    }
  }
  catalog = json::Value();
}

void prune_list(json::Array& list, double threshold) {
  std::vector<ElementScore> scores;
  scores.reserve(list.size());
  for (const auto& element : list) scores.push_back(read_score(element.get("score")));
  prune_with_scores(list, scores, threshold);
}

Result<void> score_catalog_in_place(json::Value& catalog, std::string_view query, const CatalogScoreOptions& options) {
  // The catalog is walked once: documents, where their "score" members are, and the score of
  // every element, which the sort and the threshold test use from then on.
  CatalogDocuments collected;
  std::vector<DocumentSlots> slots;
  std::vector<ElementScore> scores[2];
  walk_catalog(catalog, collected, &slots, &scores);
  const std::vector<CatalogDocument>& docs = collected.docs;
  if (docs.empty()) return {};
  // One reading of the analyzer in force names the index in the key, builds it and analyses
  // the query, even when the analyzer is reconfigured meanwhile.
  const platform::fts::AnalyzerOptions in_force = analyzer::analyzer_options_in_force();
  const std::string key = remembered_catalog_fingerprint(docs, search_snapshot(), in_force);

  Corpus corpus;
  corpus.reserve(docs.size());
  for (const auto& d : docs) corpus.push_back(d.text);
  auto raw = score_corpus_cached(query, corpus, key, in_force);
  if (!raw) return platform::fail(std::move(raw.error()));
  // From here on the catalog changes, so the document texts are not read again.

  // "json" documents come first, so each list's documents are one contiguous run.
  size_t begin = 0;
  while (begin < docs.size()) {
    size_t end = begin;
    while (end < docs.size() && docs[end].list == docs[begin].list) ++end;
    const size_t l = docs[begin].list == kLists[0] ? 0 : 1;
    const std::vector<double> group(raw->begin() + static_cast<ptrdiff_t>(begin), raw->begin() + static_cast<ptrdiff_t>(end));
    const std::vector<double> normalized = normalize_scores(group, l == 0 ? options.json_normalize : options.md_normalize);
    for (size_t i = begin; i < end; ++i) {
      if (i + kPrefetchAhead < end) {
        const DocumentSlots& ahead = slots[i + kPrefetchAhead];
        __builtin_prefetch(ahead.score != nullptr ? static_cast<const void*>(ahead.score) : &*ahead.item->begin(), 1);
      }
      const double value = normalized[i - begin];
      std::string text = format_score(value);
      scores[l][docs[i].index] = ElementScore{score_sort_key(value, text), true};
      // The walk read these members from this very catalog, which is ours to change.
      if (slots[i].score != nullptr) {
        *const_cast<json::Value*>(slots[i].score) = json::Value(std::move(text));
      } else {
        const_cast<json::Object*>(slots[i].item)->insert_or_assign("score", json::Value(std::move(text)));
      }
    }
    begin = end;
  }

  json::Array* lists[2] = {list_of(catalog, kLists[0]), list_of(catalog, kLists[1])};
  for (size_t l = 0; l < 2; ++l) {
    if (lists[l] != nullptr) sort_by_score(*lists[l], scores[l]);
  }
  if (options.prune_json_threshold && lists[0] != nullptr) {
    prune_with_scores(*lists[0], scores[0], *options.prune_json_threshold);
  }
  if (options.prune_enums && options.prune_md_threshold && lists[1] != nullptr) {
    prune_with_scores(*lists[1], scores[1], *options.prune_md_threshold);
  }
  return {};
}

Result<std::vector<double>> score_md_texts(std::span<const std::string_view> texts, std::string_view query) {
  if (texts.empty()) return std::vector<double>{};
  std::vector<CatalogDocument> docs;
  docs.reserve(texts.size());
  for (size_t i = 0; i < texts.size(); ++i) docs.push_back(CatalogDocument{kLists[1], texts[i], i});
  const platform::fts::AnalyzerOptions in_force = analyzer::analyzer_options_in_force();
  const std::string key = remembered_catalog_fingerprint(docs, search_snapshot(), in_force);
  const Corpus corpus(texts.begin(), texts.end());
  auto raw = score_corpus_cached(query, corpus, key, in_force);
  if (!raw) return platform::fail(std::move(raw.error()));
  std::vector<double> keys = normalize_scores(*raw, ScoreNormalization::min_max);
  for (double& k : keys) k = score_key(k);
  return keys;
}

}  // namespace tavik_indexer::bm25
