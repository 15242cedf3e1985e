// Map from a token's bytes to its BPE rank, built from a published rank table.
//
// Lookups are the inner loop of the merge, so keys of up to 8 bytes (most tokens and every
// pair lookup of the first merge round) live in their own open-addressing table keyed by the
// bytes packed into one 64-bit word; longer keys go to a second table keyed by a 64-bit
// hash with the bytes compared in an arena. Building a table decodes the whole text form
// (about 100k lines for cl100k_base) in a few milliseconds.
//
// Immutable after parse(): any number of threads may call find() at once.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace platform::bpe {

class RankTable {
 public:
  static constexpr uint32_t kNoRank = UINT32_MAX;

  // Parses the standard text form: lines "<base64 bytes> <rank>". Fails on a malformed line,
  // a repeated token or rank, or when the line count differs from `expected_count` (0 skips
  // that check).
  static Result<RankTable> parse(std::string_view text, uint32_t expected_count);

  // Rank of the byte string [p, p + n), or kNoRank.
  uint32_t find(const uint8_t* p, size_t n) const {
    if (n <= 8) return n == 0 ? kNoRank : find_short(pack(p, n), static_cast<uint32_t>(n));
    return find_long(p, n);
  }
  uint32_t find(std::string_view s) const {
    return find(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  }

  // The bytes of a token by rank (empty for a rank not in the table).
  std::string_view token(uint32_t rank) const;

  size_t size() const { return count_; }

 private:
  struct ShortSlot {
    uint64_t key;   // the bytes, little-endian, zero padded
    uint32_t rank;
    uint32_t len;   // 0 marks an empty slot
  };
  struct LongSlot {
    uint64_t hash;
    uint32_t rank;  // kNoRank marks an empty slot
    uint32_t pad;
  };

  // Packs n <= 8 bytes without reading outside [p, p + n).
  static uint64_t pack(const uint8_t* p, size_t n) {
    uint64_t k = 0;
    if (n >= 4) {
      uint32_t lo, hi;
      std::memcpy(&lo, p, 4);
      std::memcpy(&hi, p + n - 4, 4);
      k = static_cast<uint64_t>(lo) | (static_cast<uint64_t>(hi) << ((n - 4) * 8));
    } else if (n >= 2) {
      uint16_t lo, hi;
      std::memcpy(&lo, p, 2);
      std::memcpy(&hi, p + n - 2, 2);
      k = static_cast<uint64_t>(lo) | (static_cast<uint64_t>(hi) << ((n - 2) * 8));
    } else if (n == 1) {
      k = p[0];
    }
    return k;
  }
  static uint64_t short_hash(uint64_t key, uint32_t len) {
    return (key ^ (static_cast<uint64_t>(len) << 59)) * 0x9E3779B97F4A7C15ull;
  }
  static uint64_t long_hash(const uint8_t* p, size_t n);

  uint32_t find_short(uint64_t key, uint32_t len) const {
    size_t i = short_hash(key, len) >> short_shift_;
    for (;;) {
      const ShortSlot& s = short_[i];
      if (s.len == len && s.key == key) return s.rank;
      if (s.len == 0) return kNoRank;
      i = (i + 1) & short_mask_;
    }
  }
  uint32_t find_long(const uint8_t* p, size_t n) const;

  bool insert(std::string_view bytes, uint32_t rank);

  std::vector<ShortSlot> short_;
  unsigned short_shift_ = 64;
  size_t short_mask_ = 0;
  std::vector<LongSlot> long_;
  unsigned long_shift_ = 64;
  size_t long_mask_ = 0;
  // Token bytes by rank: offset into arena_ and length (length 0: no such rank).
  std::vector<uint32_t> offset_;
  std::vector<uint32_t> length_;
  std::string arena_;
  size_t count_ = 0;
};

}  // namespace platform::bpe
