// Linear-scan and heap-based byte-pair merge loops; see merge.h.
#include "platform/bpe/merge.h"

#include <queue>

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
// (rank, start) candidates, stale ones being skipped when popped. Ordering by (rank, start)
// picks the leftmost of equal ranks, exactly like the linear scan.
template <class Fn>
void heap_parts(const RankTable& ranks, const uint8_t* p, size_t n, Fn&& on_part) {
  std::vector<uint32_t> next(n + 1), prev(n + 1), rank(n + 1, kNo);
  std::vector<uint8_t> alive(n + 1, 1);
  using Cand = std::pair<uint32_t, uint32_t>;  // (rank, start)
  std::vector<Cand> heap;
  heap.reserve(n);
  for (size_t i = 0; i <= n; ++i) {
    next[i] = static_cast<uint32_t>(i + 1);
    prev[i] = static_cast<uint32_t>(i == 0 ? 0 : i - 1);
  }
  for (size_t i = 0; i + 1 < n; ++i) {
    rank[i] = ranks.find(p + i, 2);
    if (rank[i] != kNo) heap.emplace_back(rank[i], static_cast<uint32_t>(i));
  }
  auto cmp = [](const Cand& a, const Cand& b) { return a > b; };
  std::make_heap(heap.begin(), heap.end(), cmp);

  // Rank of the part at i joined with its next part (n is the end sentinel).
  auto pair_rank = [&](uint32_t i) -> uint32_t {
    uint32_t j = next[i];
    if (j >= n) return kNo;
    return ranks.find(p + i, next[j] - i);
  };

  while (!heap.empty()) {
    std::pop_heap(heap.begin(), heap.end(), cmp);
    auto [r, i] = heap.back();
    heap.pop_back();
    if (!alive[i] || rank[i] != r) continue;
    uint32_t j = next[i];  // merged into i
    alive[j] = 0;
    next[i] = next[j];
    prev[next[j]] = i;
    rank[i] = pair_rank(i);
    if (rank[i] != kNo) {
      heap.emplace_back(rank[i], i);
      std::push_heap(heap.begin(), heap.end(), cmp);
    }
    if (i > 0) {
      uint32_t h = prev[i];
      rank[h] = pair_rank(h);
      if (rank[h] != kNo) {
        heap.emplace_back(rank[h], h);
        std::push_heap(heap.begin(), heap.end(), cmp);
      }
    }
  }
  for (uint32_t i = 0; i < n; i = next[i]) on_part(i, next[i]);
}

}  // namespace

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
  if (n >= kHeapMergeThreshold) {
    size_t k = 0;
    heap_parts(ranks, p, n, [&](uint32_t, uint32_t) { ++k; });
    return k;
  }
  Part buf[kHeapMergeThreshold + 1];
  return linear_parts(ranks, p, n, buf);
}

void merge_encode(const RankTable& ranks, const uint8_t* p, size_t n, std::vector<uint32_t>& out) {
  if (n == 0) return;
  if (n >= kHeapMergeThreshold) {
    heap_parts(ranks, p, n, [&](uint32_t b, uint32_t e) { out.push_back(ranks.find(p + b, e - b)); });
    return;
  }
  Part buf[kHeapMergeThreshold + 1];
  size_t k = linear_parts(ranks, p, n, buf);
  for (size_t i = 0; i < k; ++i) {
    out.push_back(ranks.find(p + buf[i].start, buf[i + 1].start - buf[i].start));
  }
}

}  // namespace platform::bpe
