// Encoder: special-token segmentation, pre-tokenizing and merging; see encoder.h.
#include "platform/bpe/encoder.h"

#include <algorithm>

#include "platform/bpe/merge.h"
#include "platform/utf8.h"

namespace platform::bpe {

namespace {

// Reused piece buffers, one per thread, so counting allocates nothing in steady state.
std::vector<Span>& thread_pieces() {
  thread_local std::vector<Span> pieces;
  return pieces;
}

struct CountSink {
  size_t n = 0;
  void token(uint32_t) { ++n; }
  void piece(const RankTable& r, const uint8_t* p, size_t len) { n += merge_count(r, p, len); }
};

struct EncodeSink {
  std::vector<uint32_t> ids;
  void token(uint32_t id) { ids.push_back(id); }
  void piece(const RankTable& r, const uint8_t* p, size_t len) { merge_encode(r, p, len, ids); }
};

}  // namespace

Result<std::shared_ptr<const Encoder>> Encoder::load(std::string_view name) {
  const EmbeddedEncoding* e = find_embedded_encoding(name);
  if (e == nullptr) return fail("unknown BPE encoding: " + std::string(name));
  auto ranks = RankTable::parse(e->rank_file, e->mergeable_ranks);
  if (!ranks) return fail(std::string(name) + ": " + ranks.error());
  return build(std::string(name), e->pat_str, std::move(*ranks),
               std::vector<SpecialToken>(e->special_tokens.begin(), e->special_tokens.end()));
}

Result<std::shared_ptr<const Encoder>> Encoder::build(std::string name, std::string_view pattern,
                                                      RankTable ranks,
                                                      std::vector<SpecialToken> special_tokens) {
  auto pre = Pretokenizer::compile(pattern);
  if (!pre) return fail(pre.error());
  std::shared_ptr<Encoder> enc(new Encoder());
  enc->name_ = std::move(name);
  enc->pretokenizer_ = std::move(*pre);
  enc->ranks_ = std::move(ranks);
  for (const SpecialToken& s : special_tokens) {
    if (s.text.empty()) return fail("empty special token");
    enc->special_text_.emplace_back(s.text);
  }
  for (size_t i = 0; i < special_tokens.size(); ++i) {
    enc->special_.push_back(SpecialToken{enc->special_text_[i], special_tokens[i].id});
  }
  return std::shared_ptr<const Encoder>(std::move(enc));
}

template <class Sink>
Result<void> Encoder::run(std::string_view text, bool allow_special, Sink& sink) const {
  // The regex engine is run without its own UTF-8 check, so text must be checked here.
  if (!utf8::is_valid(text)) return fail("text is not valid UTF-8");
  std::vector<Span>& pieces = thread_pieces();
  // A huge text must not leave its piece buffer behind in every thread that counted it.
  struct Trim {
    std::vector<Span>& v;
    ~Trim() {
      if (v.capacity() > (size_t{1} << 16)) std::vector<Span>().swap(v);
    }
  } trim{pieces};

  // Next occurrence of each special token at or after the current position (npos: none).
  size_t n_special = allow_special ? special_.size() : 0;
  size_t next_at[8];
  std::vector<size_t> next_heap;
  size_t* next = next_at;
  if (n_special > 8) {
    next_heap.resize(n_special);
    next = next_heap.data();
  }
  for (size_t k = 0; k < n_special; ++k) next[k] = text.find(special_[k].text);

  size_t start = 0;
  for (;;) {
    // The leftmost special token from `start`; none are prefixes of each other, so at most
    // one begins at any position.
    size_t seg_end = text.size();
    size_t which = n_special;
    for (size_t k = 0; k < n_special; ++k) {
      if (next[k] != std::string_view::npos && next[k] < start) next[k] = text.find(special_[k].text, start);
      if (next[k] < seg_end) {
        seg_end = next[k];
        which = k;
      }
    }

    std::string_view segment = text.substr(start, seg_end - start);
    pieces.clear();
    auto split = pretokenizer_.split(segment, pieces);
    if (!split) return fail(split.error());
    const auto* base = reinterpret_cast<const uint8_t*>(segment.data());
    for (const Span& s : pieces) {
      const uint8_t* p = base + s.begin;
      size_t len = s.end - s.begin;
      uint32_t whole = ranks_.find(p, len);
      if (whole != RankTable::kNoRank) {
        sink.token(whole);
      } else {
        sink.piece(ranks_, p, len);
      }
    }

    if (which == n_special) break;
    sink.token(special_[which].id);
    start = seg_end + special_[which].text.size();
  }
  return {};
}

Result<size_t> Encoder::count(std::string_view text, bool allow_special) const {
  CountSink sink;
  auto r = run(text, allow_special, sink);
  if (!r) return fail(r.error());
  return sink.n;
}

Result<std::vector<uint32_t>> Encoder::encode(std::string_view text, bool allow_special) const {
  EncodeSink sink;
  auto r = run(text, allow_special, sink);
  if (!r) return fail(r.error());
  return std::move(sink.ids);
}

}  // namespace platform::bpe
