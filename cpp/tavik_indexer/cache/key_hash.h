// The hash of the hot caches' structured keys: their parts combined, never joined into one
// text, so that no two distinct keys can share a slot. Stateless.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "tavik_indexer/cache/hot.h"

namespace tavik_indexer::cache {

inline size_t combine(size_t seed, size_t h) { return seed ^ (h + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2)); }

struct KeyHash {
  size_t operator()(const MergedDocKey& k) const {
    return combine(std::hash<std::string>{}(k.first), std::hash<std::optional<std::string>>{}(k.second));
  }
  size_t operator()(const SkillsIndexKey& k) const {
    const size_t h = combine(std::hash<std::string>{}(std::get<0>(k)), std::hash<std::string>{}(std::get<1>(k)));
    return combine(h, std::hash<std::optional<std::string>>{}(std::get<2>(k)));
  }
  size_t operator()(const ToolCatalogKey& k) const {
    return combine(std::hash<std::string>{}(k.first), std::hash<std::string>{}(k.second));
  }
  size_t operator()(const Bm25HotKey& k) const {
    const size_t flags = (k.analyzer.remove_stop_words ? 1u : 0u) | (k.analyzer.stem_english ? 2u : 0u);
    return combine(std::hash<std::string>{}(k.key), flags);
  }
};

}  // namespace tavik_indexer::cache
