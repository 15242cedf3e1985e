// What a disk-backed cache hands back: the value, whether it lives on disk, and how it was
// obtained. Plain values; thread-safe as their contents are.
#pragma once

#include <cstdint>
#include <string_view>

namespace tavik_indexer::cache {

// How a cached value was obtained.
enum class CacheStatus : uint8_t {
  Hit = 0,             // opened from disk
  Miss = 1,            // built and stored on disk
  MemoryFallback = 2,  // built in memory only
};

// "hit", "miss" or "memory_fallback".
constexpr std::string_view cache_status_name(CacheStatus status) {
  switch (status) {
    case CacheStatus::Hit: return "hit";
    case CacheStatus::Miss: return "miss";
    case CacheStatus::MemoryFallback: return "memory_fallback";
  }
  return "memory_fallback";
}

template <class T>
struct CacheResult {
  T value;
  bool disk_backed = false;
  CacheStatus status = CacheStatus::MemoryFallback;
};

}  // namespace tavik_indexer::cache
