#include "tavik_indexer/bm25/catalog_fingerprint.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "platform/sha256.h"
#include "tavik_indexer/analyzer.h"
#include "tavik_indexer/cache/hot.h"

namespace tavik_indexer::bm25 {

namespace {

constexpr size_t kPrefetchAhead = 8;

// Catalogs with more hashed document bytes than this are hashed on every call, never kept.
constexpr size_t kOneBytes = size_t{8} << 20;

void append_double(std::string& out, double d) {
  static_assert(std::endian::native == std::endian::little);
  char bytes[8];
  std::memcpy(bytes, &d, 8);
  out.append(bytes, 8);
}

// The bytes hashed before the documents: the version tag and the settings.
std::string settings_prefix(const Bm25SearchConfig& settings) {
  std::string out = "v3-unified-analyzer";
  out += '\0';
  out += settings.stem_language;
  out += '\0';
  out += settings.stopwords;
  out += '\0';
  out += settings.use_stopwords ? '\1' : '\0';
  out += '\0';
  append_double(out, settings.k1);
  out += '\0';
  append_double(out, settings.b);
  out += '\0';
  return out;
}

// The bytes hashed after the documents: nothing, or the analyzer in force when it is not
// the one the settings describe.
std::string in_force_suffix(const Bm25SearchConfig& settings, const platform::fts::AnalyzerOptions& in_force) {
  std::string out;
  if (analyzer::analyzer_options(settings.use_stopwords, settings.stem_language) == in_force) return out;
  out = "analyzer-in-force";
  out += '\0';
  out += in_force.remove_stop_words ? '\1' : '\0';
  out += in_force.stem_english ? '\1' : '\0';
  out += '\0';
  return out;
}

// The documents in (list, index) order. Collection order already is that order; other
// callers' lists are sorted here.
std::vector<const CatalogDocument*> in_hash_order(std::span<const CatalogDocument> docs) {
  auto before = [](const CatalogDocument* a, const CatalogDocument* b) {
    if (a->list != b->list) return a->list < b->list;
    if (a->index != b->index) return a->index < b->index;
    return a->text < b->text;
  };
  std::vector<const CatalogDocument*> order;
  order.reserve(docs.size());
  for (const auto& d : docs) order.push_back(&d);
  if (!std::is_sorted(order.begin(), order.end(), before)) std::sort(order.begin(), order.end(), before);
  return order;
}

// The bytes a document adds: its list name, a zero byte, its text, a zero byte.
size_t piece_size(const CatalogDocument& d) { return d.list.size() + d.text.size() + 2; }

// Whether `bytes` (at least piece_size(d) long) are the document's piece.
bool piece_equals(const char* bytes, const CatalogDocument& d) {
  const size_t l = d.list.size();
  return std::memcmp(bytes, d.list.data(), l) == 0 && bytes[l] == '\0' &&
         std::memcmp(bytes + l + 1, d.text.data(), d.text.size()) == 0 && bytes[l + 1 + d.text.size()] == '\0';
}

void append_piece(std::string& out, const CatalogDocument& d) {
  out.append(d.list);
  out += '\0';
  out.append(d.text);
  out += '\0';
}

void prefetch_text(const std::vector<const CatalogDocument*>& order, size_t i) {
  if (i + kPrefetchAhead < order.size()) __builtin_prefetch(order[i + kPrefetchAhead]->text.data());
}

// Feeds the digest in large blocks: one update per document field costs more than hashing
// the bytes themselves.
class BufferedHasher {
 public:
  BufferedHasher() : buffer_(std::make_unique<char[]>(kBlock)) {}
  void update(std::string_view bytes) {
    if (used_ + bytes.size() > kBlock) flush();
    if (bytes.size() > kBlock) {
      hasher_.update(bytes);
    } else {
      std::memcpy(buffer_.get() + used_, bytes.data(), bytes.size());
      used_ += bytes.size();
    }
  }
  // `bytes` followed by one zero byte.
  void update_terminated(std::string_view bytes) {
    if (bytes.size() >= kBlock) {
      update(bytes);
      update(std::string_view("\0", 1));
      return;
    }
    if (used_ + bytes.size() + 1 > kBlock) flush();
    std::memcpy(buffer_.get() + used_, bytes.data(), bytes.size());
    used_ += bytes.size();
    buffer_[used_++] = '\0';
  }
  void update_piece(const CatalogDocument& d) {
    update_terminated(d.list);
    update_terminated(d.text);
  }
  std::string hex_digest() {
    flush();
    return hasher_.hex_digest();
  }

 private:
  static constexpr size_t kBlock = 1 << 16;
  void flush() {
    if (used_ != 0) hasher_.update(std::string_view(buffer_.get(), used_));
    used_ = 0;
  }
  platform::sha256::Hasher hasher_;
  std::unique_ptr<char[]> buffer_;
  size_t used_ = 0;
};

}  // namespace

std::string catalog_fingerprint(std::span<const CatalogDocument> docs, const Bm25SearchConfig& settings,
                                const platform::fts::AnalyzerOptions& in_force) {
  BufferedHasher h;
  h.update(settings_prefix(settings));
  const auto order = in_hash_order(docs);
  for (size_t i = 0; i < order.size(); ++i) {
    prefetch_text(order, i);
    h.update_piece(*order[i]);
  }
  h.update(in_force_suffix(settings, in_force));
  return h.hex_digest();
}

std::string catalog_fingerprint(std::span<const CatalogDocument> docs) {
  return catalog_fingerprint(docs, search_snapshot(), analyzer::analyzer_options_in_force());
}

std::string remembered_catalog_fingerprint(std::span<const CatalogDocument> docs, const Bm25SearchConfig& settings,
                                           const platform::fts::AnalyzerOptions& in_force) {
  if (docs.empty()) return catalog_fingerprint(docs, settings, in_force);
  std::string prefix = settings_prefix(settings);
  std::string suffix = in_force_suffix(settings, in_force);
  const auto order = in_hash_order(docs);

  // Compare with the most recent catalog of the same settings that starts with the same
  // document; where the bytes part, hash from there on.
  cache::SharedHashedCatalog candidate;
  for (auto& entry : cache::recent_hashed_catalogs()) {
    if (entry->prefix == prefix && entry->suffix == suffix && entry->body.size() >= piece_size(*order[0]) &&
        piece_equals(entry->body.data(), *order[0])) {
      candidate = std::move(entry);
      break;
    }
  }
  size_t i = 0;
  size_t matched = 0;  // bytes of the candidate's body equal to the first i pieces
  if (candidate != nullptr) {
    const std::string& body = candidate->body;
    for (; i < order.size(); ++i) {
      prefetch_text(order, i);
      const CatalogDocument& d = *order[i];
      if (body.size() - matched < piece_size(d) || !piece_equals(body.data() + matched, d)) break;
      matched += piece_size(d);
    }
    if (i == order.size() && matched == body.size()) {
      cache::touch_hashed_catalog(candidate);
      return candidate->hex;
    }
  }

  size_t total = 0;
  for (const CatalogDocument* d : order) total += piece_size(*d);
  if (total > kOneBytes) {
    BufferedHasher h;
    h.update(prefix);
    if (matched != 0) h.update(std::string_view(candidate->body.data(), matched));
    for (; i < order.size(); ++i) {
      prefetch_text(order, i);
      h.update_piece(*order[i]);
    }
    h.update(suffix);
    return h.hex_digest();
  }

  // Gathered into the body to remember, which is then hashed in one piece.
  auto fresh = std::make_shared<cache::HashedCatalog>();
  fresh->body.reserve(total);
  if (matched != 0) fresh->body.append(candidate->body, 0, matched);
  candidate.reset();
  for (; i < order.size(); ++i) {
    prefetch_text(order, i);
    append_piece(fresh->body, *order[i]);
  }
  platform::sha256::Hasher h;
  h.update(prefix);
  h.update(fresh->body);
  h.update(suffix);
  std::string hex = h.hex_digest();
  fresh->prefix = std::move(prefix);
  fresh->suffix = std::move(suffix);
  fresh->hex = hex;
  cache::store_hashed_catalog(std::move(fresh));
  return hex;
}

}  // namespace tavik_indexer::bm25
