/*
 * Writes an Index's arrays into one buffer laid out by format::Layout, checksums it, and stores it
 * under a per-writer temporary name that is then renamed over the target. Reading loads the whole
 * file into 8-byte words. It checks the header, the exact size, the checksum and then every
 * offset, slot and posting. Only after all of these pass does it give spans into that storage,
 * along with the storage itself, to Index. The header counts must be filled before Layout::of
 * runs, because every section offset is derived from them.
 */
#include "platform/fts/index_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/fts/hash.h"
#include "platform/fts/index_format.h"

namespace platform::fts {

// Integers are copied to and from the file with raw memcpy, so host byte order must match the
// file's.
static_assert(std::endian::native == std::endian::little, "index files are little-endian");

namespace {

using format::Header;
using format::Layout;

// Hashes the header with its checksum field zeroed and uses that result to seed the body's hash,
// so the stored checksum is never part of its own input; writer and reader get the same value.
uint64_t file_checksum(const Header& header, const unsigned char* body, size_t body_size) {
  Header h = header;
  h.checksum = 0;
  return checksum64(body, body_size, checksum64(&h, sizeof h));
}

// write may accept fewer bytes than asked, so this loops until all are written; EINTR is retried,
// and any other error ends the loop with its text.
Result<void> write_all(int fd, const char* data, size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    data += w;
    n -= static_cast<size_t>(w);
  }
  return {};
}

// An empty span's data() may be null, and memcpy with a null pointer is undefined even for zero
// bytes, hence the guard.
template <class T>
void put(std::vector<unsigned char>& buf, uint64_t at, std::span<const T> items) {
  if (!items.empty()) std::memcpy(buf.data() + at, items.data(), items.size_bytes());
}

Result<Index> corrupt(const std::string& path, const char* why) {
  return fail("corrupt index file " + path + ": " + why);
}

}  // namespace

std::string os_error_text(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

Result<void> write_index_file(const Index& index, const std::string& path) {
  const IndexArrays& a = index.arrays();
  Header h{};
  std::memcpy(h.magic, format::kMagic, sizeof h.magic);
  h.version = format::kVersion;
  h.flags = (index.analyzer_options().remove_stop_words ? format::kFlagStopWords : 0) |
            (index.analyzer_options().stem_english ? format::kFlagStemEnglish : 0);
  h.num_docs = a.num_docs;
  h.num_terms = a.terms.size();
  h.slot_count = static_cast<uint32_t>(a.terms.slots.size());
  h.total_tokens = a.total_tokens;
  h.term_bytes = a.terms.bytes.size();
  h.num_postings = a.posting_docs.size();
  const Layout l = Layout::of(h);

  // Zero-filled, so the padding between sections, the checksum field, and the single 0 offsets of
  // a term-less index are already in place.
  std::vector<unsigned char> buf(l.end, 0);
  put(buf, l.doc_lengths, a.doc_lengths);
  // An index of no terms has no offset arrays in memory; the file still holds the single 0.
  if (h.num_terms > 0) {
    put(buf, l.term_offsets, a.terms.offsets);
    put(buf, l.posting_starts, a.posting_starts);
  }
  put(buf, l.slots, a.terms.slots);
  put(buf, l.posting_docs, a.posting_docs);
  put(buf, l.posting_freqs, a.posting_freqs);
  put(buf, l.term_bytes, a.terms.bytes);
  // Computed only after every section is in the buffer; the header is copied in afterwards so the
  // checksum field carries the result.
  h.checksum = file_checksum(h, buf.data() + sizeof h, buf.size() - sizeof h);
  std::memcpy(buf.data(), &h, sizeof h);

  static std::atomic<uint64_t> counter{0};
  // The process id and the shared counter give each concurrent writer of one path its own
  // temporary file, across threads and processes.
  const std::string tmp = path + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter++);
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return fail(os_error_text(errno));
  auto written = write_all(fd, reinterpret_cast<const char*>(buf.data()), buf.size());
  // A close failure is reported only when writing succeeded, so the first error is the one
  // returned.
  if (::close(fd) != 0 && written) written = fail(os_error_text(errno));
  if (written && ::rename(tmp.c_str(), path.c_str()) != 0) written = fail(os_error_text(errno));
  // Any failure removes the temporary file; the target is untouched unless rename succeeded.
  if (!written) ::unlink(tmp.c_str());
  return written;
}

Result<Index> read_index_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(os_error_text(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return fail(os_error_text(err));
  }
  const auto size = static_cast<uint64_t>(st.st_size);
  // Words of 8 bytes, so every section (at a multiple of 8) is aligned for its element type.
  auto storage = std::make_shared<std::vector<uint64_t>>((size + 7) / 8);
  auto* bytes = reinterpret_cast<unsigned char*>(storage->data());
  uint64_t got = 0;
  // read may return short counts; 0 means end of file, which the size check below treats as the
  // file having shrunk.
  while (got < size) {
    const ssize_t r = ::read(fd, bytes + got, size - got);
    if (r < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return fail(os_error_text(err));
    }
    if (r == 0) break;
    got += static_cast<uint64_t>(r);
  }
  ::close(fd);
  if (got != size) return corrupt(path, "file shrank while being read");

  if (size < sizeof(Header)) return corrupt(path, "too short");
  Header h;
  std::memcpy(&h, bytes, sizeof h);
  if (std::memcmp(h.magic, format::kMagic, sizeof h.magic) != 0) return corrupt(path, "not an index file");
  if (h.version != format::kVersion) {
    return fail("unsupported index file version " + std::to_string(h.version) + " in " + path);
  }
  // Reserved must be zero and no unknown flag bits may be set.
  if ((h.flags & ~(format::kFlagStopWords | format::kFlagStemEnglish)) != 0 || h.reserved != 0) {
    return corrupt(path, "unknown flags");
  }
  // Bounding these 64-bit counts by the file size keeps the sums in Layout::of from wrapping; for
  // example, 4 × num_postings can be at most 4 × size.
  if (h.num_postings > size || h.term_bytes > size || h.slot_count > size) return corrupt(path, "bad counts");
  const Layout l = Layout::of(h);
  if (l.end != size) return corrupt(path, "size does not match its counts");
  // The checksum is verified before any array content is trusted for the structural checks below.
  if (file_checksum(h, bytes + sizeof h, size - sizeof h) != h.checksum) return corrupt(path, "checksum mismatch");

  auto u32s = [&](uint64_t at, uint64_t n) {
    return std::span<const uint32_t>(reinterpret_cast<const uint32_t*>(bytes + at), n);
  };
  IndexArrays a;
  a.num_docs = h.num_docs;
  a.total_tokens = h.total_tokens;
  a.doc_lengths = u32s(l.doc_lengths, h.num_docs);
  // Always num_terms + 1 entries, even for zero terms; widening to 64 bits avoids wrapping when
  // num_terms is UINT32_MAX.
  const auto term_offsets = u32s(l.term_offsets, uint64_t{h.num_terms} + 1);
  const auto posting_starts = u32s(l.posting_starts, uint64_t{h.num_terms} + 1);
  const std::span<const TermSlot> slots(reinterpret_cast<const TermSlot*>(bytes + l.slots), h.slot_count);
  a.posting_docs = u32s(l.posting_docs, h.num_postings);
  a.posting_freqs = u32s(l.posting_freqs, h.num_postings);
  const std::span<const char> term_bytes(reinterpret_cast<const char*>(bytes + l.term_bytes), h.term_bytes);

  // Structural checks, so that searching needs no bounds checks of its own.
  uint64_t length_sum = 0;
  // The sum cannot overflow: at most 2^32 documents of fewer than 2^32 tokens each.
  for (uint32_t len : a.doc_lengths) length_sum += len;
  if (length_sum != h.total_tokens) return corrupt(path, "document lengths do not add up");
  // Offsets start at 0, never decrease and end at the section sizes. For example, with 2 terms,
  // term_offsets {0,3,5} requires term_bytes to be 5, so every at(id) and posting range stays
  // inside its section.
  if (term_offsets[0] != 0 || posting_starts[0] != 0) return corrupt(path, "bad offsets");
  for (uint32_t t = 0; t < h.num_terms; ++t) {
    if (term_offsets[t + 1] < term_offsets[t] || posting_starts[t + 1] < posting_starts[t]) {
      return corrupt(path, "bad offsets");
    }
  }
  if (term_offsets[h.num_terms] != h.term_bytes || posting_starts[h.num_terms] != h.num_postings) {
    return corrupt(path, "bad offsets");
  }
  // At least one slot must stay empty, or TermTableView::find's linear probe, which stops only at
  // an empty slot or a match, would never end on a missing term.
  if (h.slot_count != 0 && (!std::has_single_bit(h.slot_count) || h.slot_count <= h.num_terms)) {
    return corrupt(path, "bad term slots");
  }
  if (h.slot_count == 0 && h.num_terms != 0) return corrupt(path, "bad term slots");
  uint64_t used = 0;
  // Every used slot must name an existing term id, and the number of used slots must equal
  // num_terms.
  for (const TermSlot& s : slots) {
    if (s.id_plus_one > h.num_terms) return corrupt(path, "bad term slots");
    used += s.id_plus_one != 0;
  }
  if (used != h.num_terms) return corrupt(path, "bad term slots");
  // Each posting must point at an existing document and carry a non-zero frequency.
  for (uint64_t p = 0; p < h.num_postings; ++p) {
    if (a.posting_docs[p] >= h.num_docs || a.posting_freqs[p] == 0) return corrupt(path, "bad postings");
  }

  // With zero terms, the term table and posting_starts keep their IndexArrays defaults, matching
  // an in-memory index of no terms.
  if (h.num_terms > 0) a.terms = TermTableView{slots, term_offsets, term_bytes};
  if (h.num_terms > 0) a.posting_starts = posting_starts;
  AnalyzerOptions options{(h.flags & format::kFlagStopWords) != 0, (h.flags & format::kFlagStemEnglish) != 0};
  return Index(std::move(storage), a, options);
}

}  // namespace platform::fts
