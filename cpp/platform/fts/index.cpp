/*
 * Builds BM25 indexes from text and scores queries against them. DocumentRun::add turns each
 * document into term numbers (by first appearance) and a length. add_documents may split a batch
 * into consecutive runs, analyse them on worker threads and merge them back through append_run.
 * finish then counts and fills per-term postings into a BuiltStorage that the Index shares.
 * Per-document norms are computed once, so add_scores and term_score work out each posting's
 * contribution with the same single-precision expression.
 */
#include "platform/fts/index.h"

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <thread>

namespace platform::fts {

namespace {

// Arrays of a freshly built index.
struct BuiltStorage {
  // Index holds the only owner of these vectors as its storage, so the spans in IndexArrays stay
  // valid as long as any copy of that Index exists.
  std::vector<uint32_t> doc_lengths;
  std::vector<TermSlot> slots;
  std::vector<uint32_t> term_offsets;
  std::vector<char> term_bytes;
  std::vector<uint32_t> posting_starts;
  std::vector<uint32_t> posting_docs;
  std::vector<uint32_t> posting_freqs;
};

// Example: lengths 2 and 6 give avg 4, so the norm of document 0 is 1.2 * (0.25 + 0.75 * 2 / 4) =
// 0.75 and that of document 1 is 1.65.
std::shared_ptr<const std::vector<float>> compute_norms(const IndexArrays& a) {
  auto norms = std::make_shared<std::vector<float>>(a.num_docs);
  // Leaves all norms zero rather than dividing by a zero average.
  if (a.num_docs == 0 || a.total_tokens == 0) return norms;
  const float avg = static_cast<float>(a.total_tokens) / static_cast<float>(a.num_docs);
  for (uint32_t d = 0; d < a.num_docs; ++d) {
    (*norms)[d] = kBm25K1 * (1.0f - kBm25B + kBm25B * static_cast<float>(a.doc_lengths[d]) / avg);
  }
  return norms;
}

// Example: N = 10, n = 2 gives x = 8.5 / 2.5 = 3.4 and idf = ln 4.4 ≈ 1.48; the 1 + keeps it
// positive even for a term in every document.
float idf(uint32_t doc_freq, uint32_t num_docs) {
  const float x = (static_cast<float>(num_docs - doc_freq) + 0.5f) / (static_cast<float>(doc_freq) + 0.5f);
  return std::log(1.0f + x);
}

}  // namespace

// compute_norms still returns an empty vector here, so norms_ is never null.
Index::Index() : Index(nullptr, IndexArrays{}, AnalyzerOptions{}) {}

Index::Index(std::shared_ptr<const void> storage, const IndexArrays& arrays, AnalyzerOptions options)
    : storage_(std::move(storage)), a_(arrays), analyzer_options_(options), norms_(compute_norms(a_)) {}

uint32_t Index::doc_freq(std::string_view term) const {
  const uint32_t id = a_.terms.find(term);
  if (id == kNoTerm) return 0;
  // A term's postings occupy [posting_starts[id], posting_starts[id + 1]), one entry per document
  // holding it, so the width is the document frequency.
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
    // idf * (k1 + 1) is computed once per term; each posting then costs one divide, multiply and
    // add, grouped as in term_score so both round identically.
    const float weight = idf(end - begin, a_.num_docs) * (1.0f + kBm25K1);
    const uint32_t* docs = a_.posting_docs.data();
    const uint32_t* freqs = a_.posting_freqs.data();
    for (uint32_t p = begin; p < end; ++p) {
      const float tf = static_cast<float>(freqs[p]);
      // Example: tf 2 with norm 0.75 adds weight * 2 / 2.75 ≈ 0.727 * weight.
      out[docs[p]] += weight * (tf / (tf + norms[docs[p]]));
    }
  }
}

float Index::term_score(uint32_t id, uint32_t doc) const {
  // Rejects kNoTerm or any other out-of-range id and document numbers past the end with 0 instead
  // of reading outside the arrays.
  if (id >= a_.terms.size() || doc >= a_.num_docs) return 0.0f;
  const uint32_t begin = a_.posting_starts[id];
  const uint32_t end = a_.posting_starts[id + 1];
  const uint32_t* docs = a_.posting_docs.data();
  // Postings of a term are in ascending document order (finish writes them so), which lets
  // lower_bound locate the document.
  const uint32_t* hit = std::lower_bound(docs + begin, docs + end, doc);
  if (hit == docs + end || *hit != doc) return 0.0f;
  const float weight = idf(end - begin, a_.num_docs) * (1.0f + kBm25K1);
  // The frequency sits at the same position as the document in posting_docs.
  const float tf = static_cast<float>(a_.posting_freqs[static_cast<size_t>(hit - docs)]);
  return weight * (tf / (tf + (*norms_)[doc]));
}

std::vector<float> Index::score(std::span<const std::string_view> terms) const {
  std::vector<float> scores(a_.num_docs, 0.0f);
  add_scores(terms, scores);
  return scores;
}

std::vector<float> Index::score(const std::vector<std::string>& terms) const {
  // The views borrow the caller's strings, which outlive this call.
  std::vector<std::string_view> views(terms.begin(), terms.end());
  return score(views);
}

namespace index_detail {

// Words are interned in `words`, so word_terms is indexed by word number and keeps one entry per
// distinct word, holding its term or kNoTerm.
void DocumentRun::add(std::string_view text) {
  const size_t before = doc_terms.size();
  // Each distinct lower-cased word is stop-filtered and stemmed once per run; later
  // occurrences cost one hash lookup.
  for_each_word(text, scratch, [&](std::string_view word) {
    bool added = false;
    // Table bytes use 32-bit offsets; past that the word is dropped and too_large makes finish
    // fail.
    if (words.byte_size() + word.size() > std::numeric_limits<uint32_t>::max()) {
      too_large = true;
      return;
    }
    const uint32_t w = words.intern(word, added);
    if (added) {
      const std::string_view token = analyzer.finish_word(word);
      uint32_t term = kNoTerm;
      if (!token.empty()) {
        if (terms.byte_size() + token.size() > std::numeric_limits<uint32_t>::max()) {
          // The word still gets a kNoTerm entry below, keeping word_terms aligned with the word
          // numbers.
          too_large = true;
        } else {
          bool term_added = false;
          term = terms.intern(token, term_added);
        }
      }
      word_terms.push_back(term);
    }
    const uint32_t term = word_terms[w];
    if (term != kNoTerm) doc_terms.push_back(term);
  });
  // Counts only tokens that survived stop-word removal, so a document of only stop words has
  // length 0.
  doc_lengths.push_back(static_cast<uint32_t>(doc_terms.size() - before));
}

}  // namespace index_detail

namespace {

// Below this much text per thread, starting a thread costs more than it saves.
constexpr size_t kMinBytesPerThread = 192 * 1024;
constexpr unsigned kMaxThreads = 8;

// Adds texts[i], first asking for the start of a text a few places ahead: texts lie
// scattered over memory, and each one's first bytes would otherwise be a wait.
void add_prefetching(index_detail::DocumentRun& run, std::span<const std::string_view> texts, size_t i, size_t end) {
  constexpr size_t kAhead = 4;
  // The look-ahead stops at `end`, so it never reaches past this run's texts.
  if (i + kAhead < end) __builtin_prefetch(texts[i + kAhead].data());
  run.add(texts[i]);
}

}  // namespace

IndexBuilder::IndexBuilder(Analyzer analyzer) : main_(std::move(analyzer)) {}

void IndexBuilder::reserve(size_t docs, size_t total_text_bytes) {
  // Adds to the current sizes because documents may already have been added.
  main_.doc_lengths.reserve(main_.doc_lengths.size() + docs);
  // Roughly one token per six bytes of English text.
  main_.doc_terms.reserve(main_.doc_terms.size() + total_text_bytes / 6 + 16);
}

void IndexBuilder::add_documents(std::span<const std::string_view> texts, unsigned max_threads) {
  size_t bytes = 0;
  for (std::string_view t : texts) bytes += t.size();
  size_t threads = max_threads;
  if (threads == 0) {
    // Example: 1 MiB of text on 16 hardware threads: clamped to 8, and 1048576 / 196608 = 5, so 5
    // threads; under 192 KiB the result is 0 and everything stays on this thread.
    threads = std::min<size_t>(std::clamp(std::thread::hardware_concurrency(), 1u, kMaxThreads),
                               bytes / kMinBytesPerThread);
  }
  threads = std::min(threads, texts.size());
  if (threads <= 1) {
    for (size_t i = 0; i < texts.size(); ++i) add_prefetching(main_, texts, i, texts.size());
    return;
  }

  // Consecutive runs of about equal text size; run 0 is analysed on this thread straight
  // into main_, the others apart and then appended in order, which numbers every term as a
  // single pass over all texts would.
  std::vector<size_t> cut(threads + 1, texts.size());
  // Run r is texts [cut[r], cut[r + 1]). cut[k] lands after the first text where the running byte
  // total reaches k / threads of all bytes; e.g. four texts of 100 bytes and 2 threads give {0, 2,
  // 4}. One large text can put several cuts at the same place, leaving empty runs.
  cut[0] = 0;
  {
    size_t acc = 0, next = 1;
    for (size_t i = 0; i < texts.size() && next < threads; ++i) {
      acc += texts[i].size();
      while (next < threads && acc >= bytes / threads * next) cut[next++] = i + 1;
    }
  }
  std::vector<index_detail::DocumentRun> runs;
  runs.reserve(threads - 1);
  // Each run gets its own Analyzer copy, since one Analyzer must not be used by two threads at
  // once.
  for (size_t r = 1; r < threads; ++r) runs.emplace_back(main_.analyzer);
  std::vector<std::exception_ptr> errors(threads - 1);
  // Worker r analyses run r + 1 into runs[r]; its exception is stored, since one escaping a thread
  // function would terminate the process.
  auto analyze_run = [&](size_t r) {
    try {
      size_t run_bytes = 0;
      for (size_t i = cut[r + 1]; i < cut[r + 2]; ++i) run_bytes += texts[i].size();
      runs[r].doc_lengths.reserve(cut[r + 2] - cut[r + 1]);
      runs[r].doc_terms.reserve(run_bytes / 6 + 16);
      for (size_t i = cut[r + 1]; i < cut[r + 2]; ++i) add_prefetching(runs[r], texts, i, cut[r + 2]);
    } catch (...) {
      errors[r] = std::current_exception();
    }
  };
  std::vector<std::thread> workers;
  workers.reserve(threads - 1);
  for (size_t r = 0; r + 1 < threads; ++r) {
    try {
      workers.emplace_back([&analyze_run, r] {
        pthread_setname_np(pthread_self(), "tavik-fts-index");
        analyze_run(r);
      });
    } catch (...) {
      break;  // no more threads to be had: the rest run on this thread below
    }
  }
  // Every started worker is joined before anything leaves this function, failures included.
  std::exception_ptr main_error;
  try {
    for (size_t i = cut[0]; i < cut[1]; ++i) add_prefetching(main_, texts, i, cut[1]);
  } catch (...) {
    main_error = std::current_exception();
  }
  // Joining before any rethrow matters: destroying a joinable std::thread terminates the process.
  for (auto& w : workers) w.join();
  if (main_error) std::rethrow_exception(main_error);
  // Runs whose thread could not be started are analysed here, still into their own DocumentRun, so
  // the merge below is unchanged.
  for (size_t r = workers.size(); r + 1 < threads; ++r) analyze_run(r);
  for (const auto& e : errors) {
    if (e) std::rethrow_exception(e);
  }
  // Appending in run order after run 0 gives the document numbers and term numbering of one
  // sequential pass.
  for (const auto& run : runs) append_run(run);
}

// Local term numbers follow first appearance within the run. Interning them in that order gives
// any term new to main_ the number a sequential pass would, and `renumber` maps each local number
// to main_'s.
void IndexBuilder::append_run(const index_detail::DocumentRun& run) {
  main_.too_large = main_.too_large || run.too_large;
  const TermTableView local = run.terms.view();
  std::vector<uint32_t> renumber(local.size());
  for (uint32_t id = 0; id < local.size(); ++id) {
    const std::string_view term = local.at(id);
    if (main_.terms.byte_size() + term.size() > std::numeric_limits<uint32_t>::max()) {
      main_.too_large = true;
      // The run's documents are then not appended at all; too_large makes finish fail anyway.
      return;
    }
    bool added = false;
    renumber[id] = main_.terms.intern(term, added);
  }
  main_.doc_terms.reserve(main_.doc_terms.size() + run.doc_terms.size());
  for (uint32_t t : run.doc_terms) main_.doc_terms.push_back(renumber[t]);
  main_.doc_lengths.insert(main_.doc_lengths.end(), run.doc_lengths.begin(), run.doc_lengths.end());
}

Result<Index> IndexBuilder::finish() && {
  // Postings number at most the tokens, so these bounds also keep every posting offset within
  // uint32_t.
  if (main_.too_large || main_.doc_terms.size() >= std::numeric_limits<uint32_t>::max() ||
      main_.doc_lengths.size() >= std::numeric_limits<uint32_t>::max()) {
    return fail("index too large: its terms or postings exceed 4 GiB");
  }
  auto s = std::make_shared<BuiltStorage>();
  const uint32_t num_terms = main_.terms.size();
  const auto num_docs = static_cast<uint32_t>(main_.doc_lengths.size());

  // Pass 1: document frequency of every term (a term counts once per document).
  std::vector<uint32_t> last_doc(num_terms, kNoTerm);
  s->posting_starts.assign(static_cast<size_t>(num_terms) + 1, 0);
  {
    size_t pos = 0;
    for (uint32_t d = 0; d < num_docs; ++d) {
      for (const size_t stop = pos + main_.doc_lengths[d]; pos < stop; ++pos) {
        const uint32_t t = main_.doc_terms[pos];
        if (last_doc[t] != d) {
          last_doc[t] = d;
          // Counted in slot t + 1 so that the prefix sum below turns counts into start offsets.
          ++s->posting_starts[t + 1];
        }
      }
    }
  }
  // Example: counts 2, 1, 3 for terms 0, 1, 2 give starts {0, 2, 3, 6}.
  for (uint32_t t = 0; t < num_terms; ++t) s->posting_starts[t + 1] += s->posting_starts[t];
  const uint32_t num_postings = s->posting_starts[num_terms];

  // Pass 2: postings, in document order per term, with frequencies.
  s->posting_docs.resize(num_postings);
  s->posting_freqs.resize(num_postings);
  // Next free posting of each term, beginning at its start; last_doc is reset so pass 2 again sees
  // each document's first occurrence.
  std::vector<uint32_t> cursor(s->posting_starts.begin(), s->posting_starts.end() - 1);
  std::fill(last_doc.begin(), last_doc.end(), kNoTerm);
  {
    size_t pos = 0;
    for (uint32_t d = 0; d < num_docs; ++d) {
      for (const size_t stop = pos + main_.doc_lengths[d]; pos < stop; ++pos) {
        const uint32_t t = main_.doc_terms[pos];
        if (last_doc[t] != d) {
          last_doc[t] = d;
          s->posting_docs[cursor[t]] = d;
          s->posting_freqs[cursor[t]] = 1;
          ++cursor[t];
        } else {
          // A repeat within the same document: the slot just before the cursor is this document's,
          // so its frequency grows.
          ++s->posting_freqs[cursor[t] - 1];
        }
      }
    }
  }

  IndexArrays a;
  a.num_docs = num_docs;
  a.total_tokens = main_.doc_terms.size();
  s->doc_lengths = std::move(main_.doc_lengths);
  // These moves consume main_, and finish can only be called on an rvalue builder.
  s->slots = std::move(main_.terms.slots());
  s->term_offsets = std::move(main_.terms.offsets());
  s->term_bytes = std::move(main_.terms.bytes());
  // The spans point into s's vectors, and s becomes the Index's storage, so they never dangle.
  a.doc_lengths = s->doc_lengths;
  a.terms = TermTableView{s->slots, s->term_offsets, s->term_bytes};
  a.posting_starts = s->posting_starts;
  a.posting_docs = s->posting_docs;
  a.posting_freqs = s->posting_freqs;
  return Index(std::move(s), a, main_.analyzer.options());
}

}  // namespace platform::fts
