// Hash functions of the full-text engine: one for term-table slots and one checksum over
// whole index files.
//
// Both are fixed functions of the bytes (no per-process seed), because their values are
// written into index files and must read back the same in every process. Neither is meant to
// resist an adversary; they spread keys and catch torn or corrupted files. Stateless and
// thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace platform::fts {

namespace hash_detail {
inline constexpr uint64_t kP1 = 0x9E3779B185EBCA87ull;
inline constexpr uint64_t kP2 = 0xC2B2AE3D27D4EB4Full;
inline constexpr uint64_t kP3 = 0x165667B19E3779F9ull;

inline uint64_t load64(const unsigned char* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
inline uint64_t rotl(uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }
inline uint64_t avalanche(uint64_t h) {
  h ^= h >> 33;
  h *= kP2;
  h ^= h >> 29;
  h *= kP3;
  h ^= h >> 32;
  return h;
}
}  // namespace hash_detail

// Hash of a short key (terms are mostly under 16 bytes): eight bytes per step; the last
// step reads the final bytes as overlapping words (or three single bytes), never through a
// temporary on the stack, which would stall on store forwarding.
inline uint64_t hash_term(std::string_view s) {
  using namespace hash_detail;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t n = s.size();
  uint64_t h = kP3 ^ (n * kP1);
  auto mix = [](uint64_t acc, uint64_t in) { return rotl((acc ^ in) * kP1, 31); };
  if (n >= 8) {
    while (n > 8) {
      h = mix(h, load64(p));
      p += 8;
      n -= 8;
    }
    h = mix(h, load64(p + n - 8));
  } else if (n >= 4) {
    uint32_t a, b;
    std::memcpy(&a, p, 4);
    std::memcpy(&b, p + n - 4, 4);
    h = mix(h, (uint64_t{a} << 32) | b);
  } else if (n > 0) {
    h = mix(h, (uint64_t{p[0]} << 16) | (uint64_t{p[n >> 1]} << 8) | p[n - 1]);
  }
  return avalanche(h);
}

// Checksum of a byte range: four independent lanes of eight bytes, so it runs at memory
// speed over index files of several megabytes. `seed` chains several ranges.
inline uint64_t checksum64(const void* data, size_t n, uint64_t seed = 0) {
  using namespace hash_detail;
  const auto* p = static_cast<const unsigned char*>(data);
  uint64_t v1 = seed + kP1 + kP2, v2 = seed + kP2, v3 = seed, v4 = seed - kP1;
  auto round = [](uint64_t acc, uint64_t in) { return rotl(acc + in * kP2, 31) * kP1; };
  size_t len = n;
  while (n >= 32) {
    v1 = round(v1, load64(p));
    v2 = round(v2, load64(p + 8));
    v3 = round(v3, load64(p + 16));
    v4 = round(v4, load64(p + 24));
    p += 32;
    n -= 32;
  }
  uint64_t h = rotl(v1, 1) + rotl(v2, 7) + rotl(v3, 12) + rotl(v4, 18) + len;
  while (n >= 8) {
    h = rotl(h ^ round(0, load64(p)), 27) * kP1 + kP3;
    p += 8;
    n -= 8;
  }
  while (n > 0) {
    h = rotl(h ^ (*p * kP3), 11) * kP1;
    ++p;
    --n;
  }
  return avalanche(h);
}

}  // namespace platform::fts
