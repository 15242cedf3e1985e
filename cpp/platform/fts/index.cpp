#include "platform/fts/index.h"

#include <cmath>
#include <limits>

namespace platform::fts {

namespace {

// Arrays of a freshly built index.
struct BuiltStorage {
  std::vector<uint32_t> doc_lengths;
  std::vector<TermSlot> slots;
  std::vector<uint32_t> term_offsets;
  std::vector<char> term_bytes;
  std::vector<uint32_t> posting_starts;
  std::vector<uint32_t> posting_docs;
  std::vector<uint32_t> posting_freqs;
};

std::shared_ptr<const std::vector<float>> compute_norms(const IndexArrays& a) {
  auto norms = std::make_shared<std::vector<float>>(a.num_docs);
  if (a.num_docs == 0 || a.total_tokens == 0) return norms;
  const float avg = static_cast<float>(a.total_tokens) / static_cast<float>(a.num_docs);
  for (uint32_t d = 0; d < a.num_docs; ++d) {
    (*norms)[d] = kBm25K1 * (1.0f - kBm25B + kBm25B * static_cast<float>(a.doc_lengths[d]) / avg);
  }
  return norms;
}

float idf(uint32_t doc_freq, uint32_t num_docs) {
  const float x = (static_cast<float>(num_docs - doc_freq) + 0.5f) / (static_cast<float>(doc_freq) + 0.5f);
  return std::log(1.0f + x);
}

}  // namespace

Index::Index() : Index(nullptr, IndexArrays{}, AnalyzerOptions{}) {}

Index::Index(std::shared_ptr<const void> storage, const IndexArrays& arrays, AnalyzerOptions options)
    : storage_(std::move(storage)), a_(arrays), analyzer_options_(options), norms_(compute_norms(a_)) {}

uint32_t Index::doc_freq(std::string_view term) const {
  const uint32_t id = a_.terms.find(term);
  if (id == kNoTerm) return 0;
  return a_.posting_starts[id + 1] - a_.posting_starts[id];
}

void Index::add_scores(std::span<const std::string_view> terms, std::span<float> scores) const {
  const float* norms = norms_->data();
  float* out = scores.data();
  for (std::string_view term : terms) {
    const uint32_t id = a_.terms.find(term);
    if (id == kNoTerm) continue;
    const uint32_t begin = a_.posting_starts[id];
    const uint32_t end = a_.posting_starts[id + 1];
    const float weight = idf(end - begin, a_.num_docs) * (1.0f + kBm25K1);
    const uint32_t* docs = a_.posting_docs.data();
    const uint32_t* freqs = a_.posting_freqs.data();
    for (uint32_t p = begin; p < end; ++p) {
      const float tf = static_cast<float>(freqs[p]);
      out[docs[p]] += weight * (tf / (tf + norms[docs[p]]));
    }
  }
}

std::vector<float> Index::score(std::span<const std::string_view> terms) const {
  std::vector<float> scores(a_.num_docs, 0.0f);
  add_scores(terms, scores);
  return scores;
}

std::vector<float> Index::score(const std::vector<std::string>& terms) const {
  std::vector<std::string_view> views(terms.begin(), terms.end());
  return score(views);
}

IndexBuilder::IndexBuilder(Analyzer analyzer) : analyzer_(std::move(analyzer)) {}

void IndexBuilder::reserve(size_t docs, size_t total_text_bytes) {
  doc_lengths_.reserve(docs);
  // Roughly one token per six bytes of English text.
  doc_terms_.reserve(total_text_bytes / 6 + 16);
}

void IndexBuilder::add_document(std::string_view text) {
  const size_t before = doc_terms_.size();
  // Each distinct lower-cased word is stop-filtered and stemmed once per build; later
  // occurrences cost one hash lookup.
  for_each_word(text, scratch_, [&](std::string_view word) {
    bool added = false;
    if (words_.byte_size() + word.size() > std::numeric_limits<uint32_t>::max()) {
      too_large_ = true;
      return;
    }
    const uint32_t w = words_.intern(word, added);
    if (added) {
      const std::string_view token = analyzer_.finish_word(word);
      uint32_t term = kNoTerm;
      if (!token.empty()) {
        if (terms_.byte_size() + token.size() > std::numeric_limits<uint32_t>::max()) {
          too_large_ = true;
        } else {
          bool term_added = false;
          term = terms_.intern(token, term_added);
        }
      }
      word_terms_.push_back(term);
    }
    const uint32_t term = word_terms_[w];
    if (term != kNoTerm) doc_terms_.push_back(term);
  });
  doc_lengths_.push_back(static_cast<uint32_t>(doc_terms_.size() - before));
}

Result<Index> IndexBuilder::finish() && {
  if (too_large_ || doc_terms_.size() >= std::numeric_limits<uint32_t>::max() ||
      doc_lengths_.size() >= std::numeric_limits<uint32_t>::max()) {
    return fail("index too large: its terms or postings exceed 4 GiB");
  }
  auto s = std::make_shared<BuiltStorage>();
  const uint32_t num_terms = terms_.size();
  const auto num_docs = static_cast<uint32_t>(doc_lengths_.size());

  // Pass 1: document frequency of every term (a term counts once per document).
  std::vector<uint32_t> last_doc(num_terms, kNoTerm);
  s->posting_starts.assign(static_cast<size_t>(num_terms) + 1, 0);
  {
    size_t pos = 0;
    for (uint32_t d = 0; d < num_docs; ++d) {
      for (const size_t stop = pos + doc_lengths_[d]; pos < stop; ++pos) {
        const uint32_t t = doc_terms_[pos];
        if (last_doc[t] != d) {
          last_doc[t] = d;
          ++s->posting_starts[t + 1];
        }
      }
    }
  }
  for (uint32_t t = 0; t < num_terms; ++t) s->posting_starts[t + 1] += s->posting_starts[t];
  const uint32_t num_postings = s->posting_starts[num_terms];

  // Pass 2: postings, in document order per term, with frequencies.
  s->posting_docs.resize(num_postings);
  s->posting_freqs.resize(num_postings);
  std::vector<uint32_t> cursor(s->posting_starts.begin(), s->posting_starts.end() - 1);
  std::fill(last_doc.begin(), last_doc.end(), kNoTerm);
  {
    size_t pos = 0;
    for (uint32_t d = 0; d < num_docs; ++d) {
      for (const size_t stop = pos + doc_lengths_[d]; pos < stop; ++pos) {
        const uint32_t t = doc_terms_[pos];
        if (last_doc[t] != d) {
          last_doc[t] = d;
          s->posting_docs[cursor[t]] = d;
          s->posting_freqs[cursor[t]] = 1;
          ++cursor[t];
        } else {
          ++s->posting_freqs[cursor[t] - 1];
        }
      }
    }
  }

  IndexArrays a;
  a.num_docs = num_docs;
  a.total_tokens = doc_terms_.size();
  s->doc_lengths = std::move(doc_lengths_);
  s->slots = std::move(terms_.slots());
  s->term_offsets = std::move(terms_.offsets());
  s->term_bytes = std::move(terms_.bytes());
  a.doc_lengths = s->doc_lengths;
  a.terms = TermTableView{s->slots, s->term_offsets, s->term_bytes};
  a.posting_starts = s->posting_starts;
  a.posting_docs = s->posting_docs;
  a.posting_freqs = s->posting_freqs;
  return Index(std::move(s), a, analyzer_.options());
}

}  // namespace platform::fts
