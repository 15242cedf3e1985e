/*
 * Holds the two out-of-line steps of TermTable::intern. insert_at appends the new string and
 * claims the empty slot where intern's probe stopped. grow rebuilds the slot array at double size
 * whenever intern finds the table would pass half full.
 */
#include "platform/fts/term_table.h"

namespace platform::fts {

uint32_t TermTable::insert_at(size_t slot, uint32_t hash_hi, std::string_view s) {
  const uint32_t id = size();
  bytes_.insert(bytes_.end(), s.begin(), s.end());
  offsets_.push_back(static_cast<uint32_t>(bytes_.size()));
  slots_[slot] = TermSlot{hash_hi, id + 1};
  return id;
}

void TermTable::grow() {
  // The first grow makes 64 slots. Each rehash recomputes hashes from the stored bytes, and ids
  // keep their numbers because only slots move.
  const size_t n = slots_.empty() ? 64 : slots_.size() * 2;
  std::vector<TermSlot> fresh(n);
  const size_t mask = n - 1;
  const TermTableView v = view();
  for (uint32_t id = 0; id < size(); ++id) {
    const uint64_t h = hash_term(v.at(id));
    size_t i = h & mask;
    while (fresh[i].id_plus_one != 0) i = (i + 1) & mask;
    fresh[i] = TermSlot{static_cast<uint32_t>(h >> 32), id + 1};
  }
  slots_ = std::move(fresh);
}

}  // namespace platform::fts
