// The memory-cache settings: capacities of the hot caches and two switches, and the words
// a cache function's `policy` argument accepts.
//
// One process-wide record, created from the TAVIK_CACHE_* environment variables on first
// use, replaced whole by configure_memory_cache and never destroyed (threads still at work
// while the process exits may read it). Readers copy it (memory_cache_config) at the moment
// they need a setting. The record's lock is held only to copy or store it and is never taken
// together with another lock. Thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/json/value.h"

namespace tavik_indexer::cache {

struct MemoryCacheConfig {
  bool lazy_registry = false;
  bool async_disk_writes = true;
  // The three skills caches count skills: chunk folders, merged documents, skills indexes.
  uint64_t lru_chunk_bodies = 1024;
  uint64_t lru_merged_documents = 1024;
  uint64_t lru_skills_index = 1024;
  uint64_t lru_search_indexes = 32;
  uint64_t lru_tool_catalogs = 128;

  // The defaults, each replaced by its environment variable where that gives a value.
  static MemoryCacheConfig from_env();
  bool operator==(const MemoryCacheConfig&) const = default;
};

// How a cache function may use the disk. Consumers test only for ForceMemory.
enum class CachePolicy : uint8_t { Auto = 0, ForceMemory = 1, ForceDisk = 2 };

// The count the variable gives: its value trimmed of white space must be an optional "+"
// and ASCII digits that fit in 64 bits; otherwise, or when it is unset or not UTF-8, `fallback`.
uint64_t env_usize(const char* name, uint64_t fallback);

// A copy of the current settings.
MemoryCacheConfig memory_cache_config();

// Replaces the settings with the environment's, overridden by what `config` gives: the
// switches "lazy_registry" and "async_disk_writes" as JSON booleans, the capacities
// "lru_chunk_bodies", ... "lru_tool_catalogs" as non-negative JSON integers, and again the
// capacities under "lru" ("chunk_bodies", ...), which win. Everything else is ignored.
void configure_memory_cache(const platform::json::Value& config);

// "memory"/"force_memory" and "disk"/"force_disk" (white space trimmed, ASCII case
// ignored); anything else, and no word, is Auto.
CachePolicy cache_policy_from_str(std::optional<std::string_view> word);

}  // namespace tavik_indexer::cache
