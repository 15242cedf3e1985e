// A set of byte strings numbered 0, 1, 2, ... in insertion order, with hash lookup.
//
// The strings sit back to back in one byte array, located by an offset array (string i is
// bytes [offsets[i], offsets[i + 1])); lookups probe an open-addressing slot array (linear
// probing, power-of-two size, at most half full). The same three arrays are what an index
// file stores, so TermTableView serves in-memory tables and file-backed ones alike.
//
// A view is read-only and safe to share between threads; TermTable is not synchronised.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "platform/fts/hash.h"

namespace platform::fts {

struct TermSlot {
  uint32_t hash_hi;  // upper half of the key's hash, to skip most byte comparisons
  uint32_t id_plus_one;  // 0 marks an empty slot
};

inline constexpr uint32_t kNoTerm = UINT32_MAX;

// Equality of two byte ranges of the same length, inlined for the short keys of a term table.
inline bool same_bytes(const char* a, const char* b, size_t n) {
  if (n >= 8) {
    for (size_t i = 0; i + 8 < n; i += 8) {
      if (std::memcmp(a + i, b + i, 8) != 0) return false;
    }
    return std::memcmp(a + n - 8, b + n - 8, 8) == 0;
  }
  if (n >= 4) return std::memcmp(a, b, 4) == 0 && std::memcmp(a + n - 4, b + n - 4, 4) == 0;
  for (size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

struct TermTableView {
  std::span<const TermSlot> slots;  // size is a power of two, or 0 for an empty table
  std::span<const uint32_t> offsets;  // number of strings + 1 entries
  std::span<const char> bytes;

  uint32_t size() const { return offsets.empty() ? 0 : static_cast<uint32_t>(offsets.size() - 1); }
  std::string_view at(uint32_t id) const {
    return {bytes.data() + offsets[id], static_cast<size_t>(offsets[id + 1] - offsets[id])};
  }
  bool equals(uint32_t id, std::string_view s) const {
    const uint32_t b = offsets[id];
    return offsets[id + 1] - b == s.size() && same_bytes(bytes.data() + b, s.data(), s.size());
  }
  // The number of `s`, or kNoTerm.
  uint32_t find(std::string_view s) const { return find(s, hash_term(s)); }
  uint32_t find(std::string_view s, uint64_t h) const {
    if (slots.empty()) return kNoTerm;
    const size_t mask = slots.size() - 1;
    const auto hi = static_cast<uint32_t>(h >> 32);
    for (size_t i = h & mask;; i = (i + 1) & mask) {
      const TermSlot slot = slots[i];
      if (slot.id_plus_one == 0) return kNoTerm;
      if (slot.hash_hi == hi && equals(slot.id_plus_one - 1, s)) return slot.id_plus_one - 1;
    }
  }
};

class TermTable {
 public:
  TermTable() : offsets_{0} {}

  uint32_t size() const { return static_cast<uint32_t>(offsets_.size() - 1); }
  uint64_t byte_size() const { return bytes_.size(); }
  TermTableView view() const { return {slots_, offsets_, bytes_}; }
  uint32_t find(std::string_view s) const { return view().find(s); }

  // The number of `s`, adding it when it is new (`added` says which).
  uint32_t intern(std::string_view s, bool& added) {
    if ((static_cast<size_t>(size()) + 1) * 2 > slots_.size()) grow();
    const uint64_t h = hash_term(s);
    const size_t mask = slots_.size() - 1;
    const auto hi = static_cast<uint32_t>(h >> 32);
    size_t i = h & mask;
    for (;; i = (i + 1) & mask) {
      const TermSlot slot = slots_[i];
      if (slot.id_plus_one == 0) break;
      if (slot.hash_hi == hi && view().equals(slot.id_plus_one - 1, s)) {
        added = false;
        return slot.id_plus_one - 1;
      }
    }
    added = true;
    return insert_at(i, hi, s);
  }

  std::vector<TermSlot>& slots() { return slots_; }
  std::vector<uint32_t>& offsets() { return offsets_; }
  std::vector<char>& bytes() { return bytes_; }

 private:
  void grow();
  uint32_t insert_at(size_t slot, uint32_t hash_hi, std::string_view s);

  std::vector<TermSlot> slots_;
  std::vector<uint32_t> offsets_;
  std::vector<char> bytes_;
};

}  // namespace platform::fts
