// Hashes for the texts that name a skill or a passage within one request (folder paths,
// source paths, document ids, item ids), taken in pairs and triples, as views or strings.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>
#include <tuple>
#include <utility>

namespace tavik_indexer::bm25_search {

inline size_t combine_hash(size_t h, size_t v) { return h ^ (v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2)); }

// Whole texts are hashed: paths given by callers may share any part, ends included
// (".../<name>/SKILL.md").
struct TextsHash {
  static size_t text(std::string_view s) { return std::hash<std::string_view>()(s); }
  template <class A, class B>
  size_t operator()(const std::pair<A, B>& k) const {
    return combine_hash(text(k.first), text(k.second));
  }
  template <class A, class B, class C>
  size_t operator()(const std::tuple<A, B, C>& k) const {
    return combine_hash(combine_hash(text(std::get<0>(k)), text(std::get<1>(k))), text(std::get<2>(k)));
  }
};

}  // namespace tavik_indexer::bm25_search
