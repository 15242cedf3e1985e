#include "tavik_indexer/bm25/catalog_scoring.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <numeric>

#include "platform/json/write.h"
#include "platform/sha256.h"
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

double sort_key(const json::Value& element) {
  const json::Value* score = element.get("score");
  if (score == nullptr) return 0.0;
  const std::string* text = score->if_string();
  if (text == nullptr) return 0.0;
  return parse_score_text(*text).value_or(0.0);
}

void sort_by_score(json::Array& list) {
  if (list.size() < 2) return;
  std::vector<double> keys;
  keys.reserve(list.size());
  for (const auto& element : list) keys.push_back(sort_key(element));
  std::vector<size_t> order(list.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return score_key_before(keys[a], keys[b]); });
  json::Array sorted;
  sorted.reserve(list.size());
  for (size_t i : order) sorted.push_back(std::move(list[i]));
  list = std::move(sorted);
}

// Feeds the digest in large blocks: one update per document field costs more than hashing
// the bytes themselves.
class BufferedHasher {
 public:
  void update(std::string_view bytes) {
    if (buffer_.size() + bytes.size() > kBlock) flush();
    if (bytes.size() > kBlock) {
      hasher_.update(bytes);
    } else {
      buffer_.append(bytes);
    }
  }
  std::string hex_digest() {
    flush();
    return hasher_.hex_digest();
  }

 private:
  static constexpr size_t kBlock = 1 << 16;
  void flush() {
    if (!buffer_.empty()) hasher_.update(buffer_);
    buffer_.clear();
  }
  platform::sha256::Hasher hasher_;
  std::string buffer_;
};

void hash_double(BufferedHasher& h, double d) {
  static_assert(std::endian::native == std::endian::little);
  char bytes[8];
  std::memcpy(bytes, &d, 8);
  h.update(std::string_view(bytes, 8));
}

const std::string_view kZero("\0", 1);

}  // namespace

CatalogDocuments collect_catalog_documents(const json::Value& catalog) {
  CatalogDocuments out;
  const json::Object* obj = catalog.if_object();
  if (obj == nullptr) return out;
  for (std::string_view name : kLists) {
    const json::Value* list_value = obj->find(name);
    const json::Array* list = list_value == nullptr ? nullptr : list_value->if_array();
    if (list == nullptr) continue;
    out.docs.reserve(out.docs.size() + list->size());
    const bool is_json = name == "json";
    for (size_t i = 0; i < list->size(); ++i) {
      const json::Value* content = (*list)[i].get("content");
      if (content == nullptr) continue;
      std::string_view text;
      if (const std::string* s = content->if_string()) {
        text = *s;
      } else if (is_json) {
        text = out.owned.emplace_back(json::write_compact(*content));
      } else {
        continue;
      }
      if (text.empty()) continue;
      out.docs.push_back(CatalogDocument{name, text, i});
    }
  }
  return out;
}

std::string catalog_fingerprint(std::span<const CatalogDocument> docs, const Bm25SearchConfig& settings,
                                const platform::fts::AnalyzerOptions& in_force) {
  BufferedHasher h;
  h.update("v3-unified-analyzer");
  h.update(kZero);
  h.update(settings.stem_language);
  h.update(kZero);
  h.update(settings.stopwords);
  h.update(kZero);
  h.update(settings.use_stopwords ? std::string_view("\1", 1) : kZero);
  h.update(kZero);
  hash_double(h, settings.k1);
  h.update(kZero);
  hash_double(h, settings.b);
  h.update(kZero);

  // Collection order is already (list, index) order; other callers' lists are sorted here.
  auto before = [&](const CatalogDocument* a, const CatalogDocument* b) {
    if (a->list != b->list) return a->list < b->list;
    if (a->index != b->index) return a->index < b->index;
    return a->text < b->text;
  };
  std::vector<const CatalogDocument*> order;
  order.reserve(docs.size());
  for (const auto& d : docs) order.push_back(&d);
  if (!std::is_sorted(order.begin(), order.end(), before)) std::sort(order.begin(), order.end(), before);
  for (const CatalogDocument* d : order) {
    h.update(d->list);
    h.update(kZero);
    h.update(d->text);
    h.update(kZero);
  }

  if (analyzer::analyzer_options(settings.use_stopwords, settings.stem_language) != in_force) {
    h.update("analyzer-in-force");
    h.update(kZero);
    h.update(in_force.remove_stop_words ? std::string_view("\1", 1) : kZero);
    h.update(in_force.stem_english ? std::string_view("\1", 1) : kZero);
    h.update(kZero);
  }
  return h.hex_digest();
}

std::string catalog_fingerprint(std::span<const CatalogDocument> docs) {
  return catalog_fingerprint(docs, search_snapshot(), analyzer::analyzer_options_in_force());
}

void prune_list(json::Array& list, double threshold) {
  std::erase_if(list, [&](const json::Value& element) {
    const json::Value* score = element.get("score");
    const std::string* text = score == nullptr ? nullptr : score->if_string();
    if (text == nullptr) return true;
    const std::optional<double> value = parse_score_text(*text);
    return !(value && *value >= threshold);
  });
}

Result<void> score_catalog_in_place(json::Value& catalog, std::string_view query, const CatalogScoreOptions& options) {
  const CatalogDocuments collected = collect_catalog_documents(catalog);
  const std::vector<CatalogDocument>& docs = collected.docs;
  if (docs.empty()) return {};
  const std::string key = catalog_fingerprint(docs);

  Corpus corpus;
  corpus.reserve(docs.size());
  for (const auto& d : docs) corpus.push_back(d.text);
  auto raw = score_corpus_cached(query, corpus, key);
  if (!raw) return platform::fail(std::move(raw.error()));
  // From here on the catalog changes, so the document texts are not read again.

  // "json" documents come first, so each list's documents are one contiguous run.
  size_t begin = 0;
  while (begin < docs.size()) {
    size_t end = begin;
    while (end < docs.size() && docs[end].list == docs[begin].list) ++end;
    const bool is_json = docs[begin].list == "json";
    const std::vector<double> group(raw->begin() + static_cast<ptrdiff_t>(begin), raw->begin() + static_cast<ptrdiff_t>(end));
    const std::vector<double> normalized =
        normalize_scores(group, is_json ? options.json_normalize : options.md_normalize);
    json::Array* list = list_of(catalog, docs[begin].list);
    for (size_t i = begin; i < end; ++i) {
      if (list == nullptr || docs[i].index >= list->size()) continue;
      if (json::Object* item = (*list)[docs[i].index].if_object()) {
        item->insert_or_assign("score", json::Value(format_score(normalized[i - begin])));
      }
    }
    begin = end;
  }

  for (std::string_view name : kLists) {
    if (json::Array* list = list_of(catalog, name)) sort_by_score(*list);
  }
  if (options.prune_json_threshold) {
    if (json::Array* list = list_of(catalog, "json")) prune_list(*list, *options.prune_json_threshold);
  }
  if (options.prune_enums && options.prune_md_threshold) {
    if (json::Array* list = list_of(catalog, "md")) prune_list(*list, *options.prune_md_threshold);
  }
  return {};
}

}  // namespace tavik_indexer::bm25
