// Hashes for the texts that name a skill or a passage within one request: folder paths,
// source paths, document ids and item ids.
//
// The paths of one skills set share long prefixes (the cache root, the skills folder) and
// differ in their ends (a content hash, a file name), and a request hashes them once per
// chunk or candidate: only the last kTail bytes and the length are hashed. Equality still
// compares whole texts, so two texts with equal ends cost a comparison, never a wrong match.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

namespace tavik_indexer::bm25_search {

inline size_t tail_hash(std::string_view s) {
  constexpr size_t kTail = 32;
  const std::string_view tail = s.size() > kTail ? s.substr(s.size() - kTail) : s;
  return std::hash<std::string_view>()(tail) ^ (s.size() * 0x9e3779b97f4a7c15ULL);
}

inline size_t combine_hash(size_t h, size_t v) { return h ^ (v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2)); }

// For pairs and triples of texts (views or strings).
struct TextsHash {
  template <class A, class B>
  size_t operator()(const std::pair<A, B>& k) const {
    return combine_hash(tail_hash(k.first), tail_hash(k.second));
  }
  template <class A, class B, class C>
  size_t operator()(const std::tuple<A, B, C>& k) const {
    return combine_hash(combine_hash(tail_hash(std::get<0>(k)), tail_hash(std::get<1>(k))), tail_hash(std::get<2>(k)));
  }
};

}  // namespace tavik_indexer::bm25_search
