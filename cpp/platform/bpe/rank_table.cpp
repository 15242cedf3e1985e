// Rank table parsing and the long-key lookup; see rank_table.h.
#include "platform/bpe/rank_table.h"

#include <array>
#include <bit>

namespace platform::bpe {

namespace {

// Marks bytes that are not in the base64 alphabet; real digit values run only from 0 to 63, so
// they can never collide with this marker.
constexpr uint8_t kBad = 0xFF;

// Builds at compile time a table from each byte to its 6-bit value in the standard base64
// alphabet, with every other byte left as kBad.
constexpr std::array<uint8_t, 256> make_base64_table() {
  std::array<uint8_t, 256> t{};
  for (auto& v : t) v = kBad;
  const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (int i = 0; i < 64; ++i) t[static_cast<uint8_t>(alphabet[i])] = static_cast<uint8_t>(i);
  return t;
}
constexpr std::array<uint8_t, 256> kBase64 = make_base64_table();

// Decodes standard base64 (with '=' padding) and appends to out; false when malformed.
bool decode_base64(std::string_view in, std::string& out) {
  while (!in.empty() && in.back() == '=') in.remove_suffix(1);
  // Holds the pending bits; only the low bits are ever read, because each output byte is masked
  // after the shift.
  uint32_t acc = 0;
  // Counts the pending bits; it stays below 8 between characters, so at most 13 bits are live at
  // once.
  int bits = 0;
  for (char c : in) {
    uint8_t v = kBase64[static_cast<uint8_t>(c)];
    if (v == kBad) return false;
    acc = (acc << 6) | v;
    bits += 6;
    // Two characters give 12 bits: one byte is emitted and 4 bits stay pending.
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  // With padding stripped, 2, 3 or 4 trailing characters leave 4, 2 or 0 pending bits; one
  // leftover character leaves 6, and the text is rejected.
  return bits < 6;  // a lone trailing character cannot encode a byte
}

// Returns log2 of the smallest power of two that is at least 16 and at least twice the entry
// count. For example, 100 entries give a capacity of 256 and 8 bits, and 0 entries give 16 slots
// and 4 bits.
size_t table_bits(size_t entries) {
  // Load factor at most one half.
  size_t cap = 16;
  while (cap < entries * 2) cap <<= 1;
  return static_cast<size_t>(std::countr_zero(cap));
}

}  // namespace

// Folds in 8-byte words while more than 8 bytes remain, so the tail passed to pack always holds 1
// to 8 bytes. The length is mixed into the seed, and the final multiply spreads the bits upward,
// because callers index with the top bits.
uint64_t RankTable::long_hash(const uint8_t* p, size_t n) {
  uint64_t h = 0x243F6A8885A308D3ull ^ (n * 0x9E3779B97F4A7C15ull);
  while (n > 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    h = std::rotl((h ^ w) * 0xBF58476D1CE4E5B9ull, 31);
    p += 8;
    n -= 8;
  }
  h ^= pack(p, n);
  h *= 0x94D049BB133111EBull;
  h ^= h >> 29;
  return h * 0x9E3779B97F4A7C15ull;
}

// Uses linear probing from the slot picked by the hash's top bits and stops at the first empty
// slot. A load factor of at most one half guarantees that such a slot exists. The cheap hash and
// length checks run before memcmp against the arena. A default-constructed table has no slots.
uint32_t RankTable::find_long(const uint8_t* p, size_t n) const {
  if (long_.empty()) return kNoRank;
  uint64_t h = long_hash(p, n);
  size_t i = h >> long_shift_;
  for (;;) {
    const LongSlot& s = long_[i];
    if (s.rank == kNoRank) return kNoRank;
    if (s.hash == h && length_[s.rank] == n &&
        std::memcmp(arena_.data() + offset_[s.rank], p, n) == 0) {
      return s.rank;
    }
    i = (i + 1) & long_mask_;
  }
}

std::string_view RankTable::token(uint32_t rank) const {
  // Ranks past the by-rank arrays yield an empty view, and so do gaps inside them, whose length is
  // 0.
  if (rank >= length_.size()) return {};
  return std::string_view(arena_.data() + offset_[rank], length_[rank]);
}

// Returns false when the same bytes are already present. Long keys are compared with earlier
// tokens through offset_ and length_, so those arrays must already be filled for every rank
// inserted before this one.
bool RankTable::insert(std::string_view bytes, uint32_t rank) {
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  size_t n = bytes.size();
  if (n <= 8) {
    uint64_t key = pack(p, n);
    size_t i = short_hash(key, static_cast<uint32_t>(n)) >> short_shift_;
    while (short_[i].len != 0) {
      if (short_[i].len == n && short_[i].key == key) return false;
      i = (i + 1) & short_mask_;
    }
    short_[i] = ShortSlot{key, rank, static_cast<uint32_t>(n)};
  } else {
    uint64_t h = long_hash(p, n);
    size_t i = h >> long_shift_;
    while (long_[i].rank != kNoRank) {
      const LongSlot& s = long_[i];
      if (s.hash == h && length_[s.rank] == n &&
          std::memcmp(arena_.data() + offset_[s.rank], p, n) == 0) {
        return false;
      }
      i = (i + 1) & long_mask_;
    }
    long_[i] = LongSlot{h, rank, 0};
  }
  return true;
}

// Works in two passes. The first decodes every line into the arena, recording offset, length and
// rank, and counts short tokens and the highest rank. The second sizes both hash tables and the
// by-rank arrays from those counts, then fills them. Entries keep arena offsets rather than
// pointers, so growth of the arena during the first pass is harmless.
Result<RankTable> RankTable::parse(std::string_view text, uint32_t expected_count) {
  // Ranks above this are not a published table (and would make the by-rank arrays huge).
  constexpr uint32_t kMaxRank = 1u << 24;
  RankTable t;
  // Base64 yields at most 3 bytes per 4 characters, so this covers every decoded byte of the text.
  t.arena_.reserve(text.size() * 3 / 4);
  struct Entry {
    uint32_t offset, len, rank;
  };
  std::vector<Entry> entries;
  entries.reserve(expected_count ? expected_count : text.size() / 12);
  size_t n_short = 0;
  uint32_t max_rank = 0;
  size_t line_no = 0;
  while (!text.empty()) {
    size_t eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    // Handles a last line without a newline by consuming the rest of the text.
    text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
    ++line_no;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    size_t sp = line.find(' ');
    // Only the first space separates the token from the rank; a second space ends up in the rank
    // and fails the digit check.
    if (sp == std::string_view::npos || sp == 0 || sp + 1 == line.size()) {
      return fail("invalid BPE rank line " + std::to_string(line_no));
    }
    uint64_t rank = 0;
    for (char c : line.substr(sp + 1)) {
      // Stopping once the rank exceeds kMaxRank keeps the uint64 far from overflow, whatever the
      // number of digits.
      if (c < '0' || c > '9' || rank > kMaxRank) {
        return fail("invalid BPE rank line " + std::to_string(line_no));
      }
      rank = rank * 10 + static_cast<uint64_t>(c - '0');
    }
    if (rank >= kMaxRank) return fail("invalid BPE rank line " + std::to_string(line_no));
    size_t before = t.arena_.size();
    // Rejects a token that decodes to no bytes, since length 0 marks an absent rank and an empty
    // short slot.
    if (!decode_base64(line.substr(0, sp), t.arena_) || t.arena_.size() == before) {
      return fail("invalid BPE rank line " + std::to_string(line_no));
    }
    uint32_t len = static_cast<uint32_t>(t.arena_.size() - before);
    entries.push_back(Entry{static_cast<uint32_t>(before), len, static_cast<uint32_t>(rank)});
    // Uses the same 8-byte split that find() uses to route lookups.
    if (len <= 8) ++n_short;
    if (rank > max_rank) max_rank = static_cast<uint32_t>(rank);
  }
  if (expected_count != 0 && entries.size() != expected_count) {
    return fail("BPE rank table has " + std::to_string(entries.size()) + " entries, expected " +
                std::to_string(expected_count));
  }

  size_t sbits = table_bits(n_short);
  t.short_.assign(size_t{1} << sbits, ShortSlot{0, 0, 0});
  // A shift of 64 − bits makes h >> shift an index below 2^bits. For example, 300 short tokens
  // give 10 bits, a shift of 54 and a mask of 1023.
  t.short_shift_ = 64 - static_cast<unsigned>(sbits);
  t.short_mask_ = (size_t{1} << sbits) - 1;
  size_t lbits = table_bits(entries.size() - n_short);
  t.long_.assign(size_t{1} << lbits, LongSlot{0, kNoRank, 0});
  t.long_shift_ = 64 - static_cast<unsigned>(lbits);
  t.long_mask_ = (size_t{1} << lbits) - 1;
  // Sizes the arrays to the highest rank + 1; ranks missing from the text keep length 0.
  t.offset_.assign(entries.empty() ? 0 : size_t{max_rank} + 1, 0);
  t.length_.assign(t.offset_.size(), 0);

  for (const Entry& e : entries) {
    // A nonzero length means this rank was already stored, because every decoded token is at least
    // one byte long.
    if (t.length_[e.rank] != 0) return fail("BPE rank " + std::to_string(e.rank) + " listed twice");
    t.offset_[e.rank] = e.offset;
    t.length_[e.rank] = e.len;
    if (!t.insert(std::string_view(t.arena_.data() + e.offset, e.len), e.rank)) {
      return fail("BPE token of rank " + std::to_string(e.rank) + " listed twice");
    }
  }
  t.count_ = entries.size();
  return t;
}

}  // namespace platform::bpe
