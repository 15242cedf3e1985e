// The on-disk form of an Index: one file, written whole, never changed afterwards.
//
//   Header (64 bytes, little-endian integers)
//     magic "TVKFTS\r\n"  version (u32)  flags (u32: bit 0 stop words removed, bit 1 English
//     stemming)  num_docs (u32)  num_terms (u32)  slot_count (u32)  reserved (u32, 0)
//     total_tokens (u64)  term_bytes (u64)  num_postings (u64)  checksum (u64)
//   Sections, in this order, each starting at a multiple of 8 bytes (zero padding between):
//     doc_lengths     u32 x num_docs
//     term_offsets    u32 x (num_terms + 1)
//     posting_starts  u32 x (num_terms + 1)
//     slots           (u32 hash_hi, u32 id_plus_one) x slot_count (0 or a power of two)
//     posting_docs    u32 x num_postings
//     posting_freqs   u32 x num_postings
//     term_bytes      bytes x term_bytes
//   The file ends right after term_bytes.
//
// The checksum (hash.h checksum64) covers the header with its checksum field zeroed and then
// every byte after the header, so a torn or altered file is refused when read. A reader
// also checks every offset against the section sizes, so a file that passes can be searched
// without further bounds checks.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::fts::format {

inline constexpr char kMagic[8] = {'T', 'V', 'K', 'F', 'T', 'S', '\r', '\n'};
inline constexpr uint32_t kVersion = 1;
inline constexpr uint32_t kFlagStopWords = 1u << 0;
inline constexpr uint32_t kFlagStemEnglish = 1u << 1;

// The index file inside an index folder.
inline constexpr const char* kFileName = "bm25.tfts";

struct Header {
  char magic[8];
  uint32_t version;
  uint32_t flags;
  uint32_t num_docs;
  uint32_t num_terms;
  uint32_t slot_count;
  uint32_t reserved;
  uint64_t total_tokens;
  uint64_t term_bytes;
  uint64_t num_postings;
  uint64_t checksum;
};
static_assert(sizeof(Header) == 64);

inline constexpr uint64_t align8(uint64_t n) { return (n + 7) & ~uint64_t{7}; }

// Byte offsets of the sections for the counts of a header.
struct Layout {
  uint64_t doc_lengths, term_offsets, posting_starts, slots, posting_docs, posting_freqs, term_bytes, end;

  static Layout of(const Header& h) {
    Layout l{};
    uint64_t at = sizeof(Header);
    l.doc_lengths = at;
    at = align8(at + 4ull * h.num_docs);
    l.term_offsets = at;
    at = align8(at + 4ull * (uint64_t{h.num_terms} + 1));
    l.posting_starts = at;
    at = align8(at + 4ull * (uint64_t{h.num_terms} + 1));
    l.slots = at;
    at = align8(at + 8ull * h.slot_count);
    l.posting_docs = at;
    at = align8(at + 4ull * h.num_postings);
    l.posting_freqs = at;
    at = align8(at + 4ull * h.num_postings);
    l.term_bytes = at;
    l.end = at + h.term_bytes;
    return l;
  }
};

}  // namespace platform::fts::format
