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

struct TermTableView {
  std::span<const TermSlot> slots;  // size is a power of two, or 0 for an empty table
  std::span<const uint32_t> offsets;  // number of strings + 1 entries
  std::span<const char> bytes;

  uint32_t size() const { return offsets.empty() ? 0 : static_cast<uint32_t>(offsets.size() - 1); }
  std::string_view at(uint32_t id) const {
    return {bytes.data() + offsets[id], static_cast<size_t>(offsets[id + 1] - offsets[id])};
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
      if (slot.hash_hi == hi && at(slot.id_plus_one - 1) == s) return slot.id_plus_one - 1;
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
  uint32_t intern(std::string_view s, bool& added);

  std::vector<TermSlot>& slots() { return slots_; }
  std::vector<uint32_t>& offsets() { return offsets_; }
  std::vector<char>& bytes() { return bytes_; }

 private:
  void grow();

  std::vector<TermSlot> slots_;
  std::vector<uint32_t> offsets_;
  std::vector<char> bytes_;
};

}  // namespace platform::fts
