// Linear-scan and heap-based byte-pair merge loops; see merge.h.
#include "platform/bpe/merge.h"

#include <array>
#include <cstring>
#include <algorithm>
#include <functional>
#include <string>

namespace platform::bpe {

namespace {

constexpr uint32_t kNo = RankTable::kNoRank;

struct Part {
  uint32_t start;
  uint32_t rank;  // rank of this part joined with the next one
};

// The linear loop over a caller-provided buffer of n + 1 parts (the last one is the end
// sentinel). Returns the number of parts left, sentinel excluded.
size_t linear_parts(const RankTable& ranks, const uint8_t* p, size_t n, Part* parts) {
  size_t len = n + 1;
  uint32_t min_rank = kNo;
  size_t min_i = 0;
  for (size_t i = 0; i + 1 < n; ++i) {
    uint32_t r = ranks.find(p + i, 2);
    parts[i] = Part{static_cast<uint32_t>(i), r};
    if (r < min_rank) {
      min_rank = r;
      min_i = i;
    }
  }
  parts[n - 1] = Part{static_cast<uint32_t>(n - 1), kNo};
  parts[n] = Part{static_cast<uint32_t>(n), kNo};

  // Rank of parts[i] joined with parts[i + 1] once parts[i + 1] and parts[i + 2] merge,
  // i.e. before parts[i + 1] is removed.
  auto rank_after = [&](size_t i) -> uint32_t {
    if (i + 3 < len) return ranks.find(p + parts[i].start, parts[i + 3].start - parts[i].start);
    return kNo;
  };

  while (min_rank != kNo) {
    size_t i = min_i;
    if (i > 0) parts[i - 1].rank = rank_after(i - 1);
    parts[i].rank = rank_after(i);
    for (size_t j = i + 1; j + 1 < len; ++j) parts[j] = parts[j + 1];
    --len;

    min_rank = kNo;
    for (size_t j = 0; j + 1 < len; ++j) {
      if (parts[j].rank < min_rank) {
        min_rank = parts[j].rank;
        min_i = j;
      }
    }
  }
  return len - 1;
}

template <class Fn>
void with_linear_parts(const RankTable& ranks, const uint8_t* p, size_t n, Fn&& fn) {
  Part stack_buf[kHeapMergeThreshold + 1];
  if (n < kHeapMergeThreshold) {
    size_t k = linear_parts(ranks, p, n, stack_buf);
    fn(stack_buf, k);
  } else {
    std::vector<Part> buf(n + 1);
    size_t k = linear_parts(ranks, p, n, buf.data());
    fn(buf.data(), k);
  }
}

// Heap loop: parts form a doubly linked list over the original byte offsets; the heap holds
// (rank, start) candidates packed in one 64-bit key, stale ones being skipped when popped.
// Ordering by (rank, start) picks the leftmost of equal ranks, exactly like the linear scan.
template <class Fn>
void heap_parts(const RankTable& ranks, const uint8_t* p, size_t n, Fn&& on_part) {
  std::vector<uint32_t> next(n + 1), prev(n + 1), rank(n + 1, kNo);
  std::vector<uint64_t> heap;  // min-heap of rank << 32 | start
  heap.reserve(n);
  for (size_t i = 0; i <= n; ++i) {
    next[i] = static_cast<uint32_t>(i + 1);
    prev[i] = static_cast<uint32_t>(i == 0 ? 0 : i - 1);
  }
  auto key = [](uint32_t r, uint32_t i) { return (uint64_t{r} << 32) | i; };
  for (size_t i = 0; i + 1 < n; ++i) {
    rank[i] = ranks.find(p + i, 2);
    if (rank[i] != kNo) heap.push_back(key(rank[i], static_cast<uint32_t>(i)));
  }
  const std::greater<uint64_t> cmp;
  std::make_heap(heap.begin(), heap.end(), cmp);

  // Rank of the part at i joined with its next part (n is the end sentinel).
  auto pair_rank = [&](uint32_t i) -> uint32_t {
    uint32_t j = next[i];
    if (j >= n) return kNo;
    return ranks.find(p + i, next[j] - i);
  };
  auto push = [&](uint32_t i) {
    heap.push_back(key(rank[i], i));
    std::push_heap(heap.begin(), heap.end(), cmp);
  };

  while (!heap.empty()) {
    std::pop_heap(heap.begin(), heap.end(), cmp);
    const uint64_t top = heap.back();
    heap.pop_back();
    const auto r = static_cast<uint32_t>(top >> 32);
    const auto i = static_cast<uint32_t>(top);
    // A merged-away part has its rank cleared, so one compare finds stale entries.
    if (rank[i] != r) continue;
    uint32_t j = next[i];  // merged into i
    rank[j] = kNo;
    next[i] = next[j];
    prev[next[j]] = i;
    rank[i] = pair_rank(i);
    if (rank[i] != kNo) push(i);
    if (i > 0) {
      uint32_t h = prev[i];
      rank[h] = pair_rank(h);
      if (rank[h] != kNo) push(h);
    }
  }
  for (uint32_t i = 0; i < n; i = next[i]) on_part(i, next[i]);
}

// The parts of [p, p + n) by whichever of the two loops suits its length.
template <class Fn>
void whole_parts(const RankTable& ranks, const uint8_t* p, size_t n, Fn&& on_part) {
  if (n >= kHeapMergeThreshold) {
    heap_parts(ranks, p, n, on_part);
    return;
  }
  with_linear_parts(ranks, p, n, [&](const Part* parts, size_t k) {
    for (size_t i = 0; i < k; ++i) on_part(parts[i].start, parts[i + 1].start);
  });
}

// Whether [a, c), merged on its own, gives exactly the parts [a, b) and [b, c).
bool is_stable_pair(const RankTable& ranks, const uint8_t* p, size_t a, size_t b, size_t c) {
  size_t parts = 0;
  bool split_at_b = false;
  whole_parts(ranks, p + a, c - a, [&](uint32_t begin, uint32_t) {
    ++parts;
    if (a + begin == b) split_at_b = true;
  });
  return parts == 2 && split_at_b;
}

// The parts of the last few windows, by content: a run of one repeated character (or of a
// short repeated pattern) gives the same window again and again.
class WindowMemo {
 public:
  const std::vector<uint32_t>* find(const uint8_t* p, size_t len) const {
    for (const Entry& e : entries_) {
      if (e.bytes.size() == len && std::memcmp(e.bytes.data(), p, len) == 0) return &e.ends;
    }
    return nullptr;
  }
  void add(const uint8_t* p, size_t len, const std::vector<uint32_t>& ends) {
    Entry& e = entries_[next_++ % entries_.size()];
    e.bytes.assign(reinterpret_cast<const char*>(p), len);
    e.ends = ends;
  }

 private:
  struct Entry {
    std::string bytes;
    std::vector<uint32_t> ends;
  };
  std::array<Entry, 4> entries_;
  size_t next_ = 0;
};

// Window loop (see merge.h); calls on_part(begin, end) for the parts in order and returns
// false, having possibly called it for some parts, when a meeting pair fails its check.
template <class Fn>
bool windowed_parts(const RankTable& ranks, const uint8_t* p, size_t n, size_t window, size_t margin,
                    Fn&& on_part) {
  WindowMemo memo;
  std::vector<uint32_t> computed;
  size_t pos = 0;
  size_t prev_begin = 0;  // of the last part kept, once there is one
  bool have_prev = false;
  for (;;) {
    const size_t len = std::min(window, n - pos);
    const bool last = pos + len == n;
    // Ends of the window's parts, relative to its start.
    const std::vector<uint32_t>* ends = memo.find(p + pos, len);
    if (ends == nullptr) {
      computed.clear();
      whole_parts(ranks, p + pos, len, [&](uint32_t, uint32_t end) { computed.push_back(end); });
      memo.add(p + pos, len, computed);
      ends = &computed;
    }
    size_t keep = ends->size();
    if (!last) {
      keep = 0;
      while (keep < ends->size() && (*ends)[keep] + margin <= len) ++keep;
      keep = std::max<size_t>(keep, 1);
    }
    if (have_prev && !is_stable_pair(ranks, p, prev_begin, pos, pos + (*ends)[0])) return false;
    size_t begin = 0;
    for (size_t i = 0; i < keep; ++i) {
      on_part(pos + begin, pos + (*ends)[i]);
      prev_begin = pos + begin;
      begin = (*ends)[i];
    }
    if (last) return true;
    have_prev = true;
    pos += begin;
  }
}

}  // namespace

bool merge_windowed(const RankTable& ranks, const uint8_t* p, size_t n, std::vector<uint32_t>& starts,
                    size_t window, size_t margin) {
  starts.clear();
  if (n == 0) return true;
  return windowed_parts(ranks, p, n, window, margin, [&](uint32_t b, uint32_t) { starts.push_back(b); });
}

void merge_linear(const RankTable& ranks, const uint8_t* p, size_t n, std::vector<uint32_t>& starts) {
  starts.clear();
  if (n == 0) return;
  with_linear_parts(ranks, p, n, [&](const Part* parts, size_t k) {
    for (size_t i = 0; i < k; ++i) starts.push_back(parts[i].start);
  });
}

void merge_heap(const RankTable& ranks, const uint8_t* p, size_t n, std::vector<uint32_t>& starts) {
  starts.clear();
  if (n == 0) return;
  heap_parts(ranks, p, n, [&](uint32_t b, uint32_t) { starts.push_back(b); });
}

size_t merge_count(const RankTable& ranks, const uint8_t* p, size_t n) {
  if (n <= 1) return n;
  if (n < kHeapMergeThreshold) {
    Part buf[kHeapMergeThreshold + 1];
    return linear_parts(ranks, p, n, buf);
  }
  size_t k = 0;
  if (n >= kWindowMergeThreshold) {
    // A failed meeting check is retried once with much larger windows before the whole piece.
    for (size_t scale : {1, 8}) {
      k = 0;
      if (windowed_parts(ranks, p, n, kMergeWindow * scale, kMergeWindowMargin * scale,
                         [&](uint32_t, uint32_t) { ++k; })) {
        return k;
      }
    }
  }
  k = 0;
  heap_parts(ranks, p, n, [&](uint32_t, uint32_t) { ++k; });
  return k;
}

void merge_encode(const RankTable& ranks, const uint8_t* p, size_t n, std::vector<uint32_t>& out) {
  if (n == 0) return;
  auto emit = [&](uint32_t b, uint32_t e) { out.push_back(ranks.find(p + b, e - b)); };
  if (n >= kWindowMergeThreshold) {
    const size_t mark = out.size();
    for (size_t scale : {1, 8}) {
      if (windowed_parts(ranks, p, n, kMergeWindow * scale, kMergeWindowMargin * scale, emit)) return;
      out.resize(mark);
    }
  }
  whole_parts(ranks, p, n, emit);
}

}  // namespace platform::bpe
