/*
 * Computes SHA-256 digests. Hasher::update gathers bytes into a 64-byte block and passes whole
 * blocks to a compression function. hex_digest pads the tail, compresses the last block or two,
 * and formats the eight state words as hex. compress() chooses the compression function once: the
 * SHA-extension version when the CPU reports support, otherwise the portable one. Both take the
 * state and any number of consecutive blocks. Each Hasher owns its state_, block_, used_ and
 * length_, and hex_digest resets them so the object can start a new digest.
 */
#include "platform/sha256.h"

#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace platform::sha256 {

namespace {

// Round constants, one added per round in both compression functions. They are aligned to 16 bytes
// because the accelerated path reads them four at a time with an aligned load.
alignas(16) constexpr uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// The state words a new digest starts from; reset copies them into state_.
constexpr uint32_t kInitial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                  0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// Right rotation. Every call here uses n between 2 and 25, so neither shift reaches 32.
constexpr uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// Reads four bytes as one big-endian word: bytes 01 02 03 04 give 0x01020304.
uint32_t load_be32(const unsigned char* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

using Compress = void (*)(uint32_t*, const unsigned char*, size_t);

// Chosen once: the CPU does not change under a running process.
Compress compress() {
  // A function-local static is initialised once, even under concurrent first calls, so the CPU
  // check runs only one time.
  static const Compress chosen =
      detail::accelerated_available() ? detail::compress_accelerated : detail::compress_portable;
  return chosen;
}

}  // namespace

namespace detail {

// For each block, expands 16 message words to 64, runs 64 rounds on copies of the state, then adds
// the results back into the state. Blocks are chained, so block k+1 starts from the state block k
// left.
void compress_portable(uint32_t state[8], const unsigned char* data, size_t blocks) {
  for (; blocks != 0; --blocks, data += 64) {
    uint32_t w[64];
    for (int t = 0; t < 16; ++t) w[t] = load_be32(data + 4 * t);
    for (int t = 16; t < 64; ++t) {
      uint32_t s0 = rotr(w[t - 15], 7) ^ rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
      uint32_t s1 = rotr(w[t - 2], 17) ^ rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
      w[t] = w[t - 16] + s0 + w[t - 7] + s1;
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (int t = 0; t < 64; ++t) {
      uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + kRound[t] + w[t];
      uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      // Each round shifts the eight working words down by one; only e and a take new values.
      h = g, g = f, f = e, e = d + t1, d = c, c = b, b = a, a = t1 + t2;
    }
    state[0] += a, state[1] += b, state[2] += c, state[3] += d;
    state[4] += e, state[5] += f, state[6] += g, state[7] += h;
  }
}

#if defined(__x86_64__)

// Requires the leaf-1 SSSE3 and SSE4.1 bits for the byte shuffle and blend, and the leaf-7 SHA
// bit. A CPU that cannot report leaf 7 counts as lacking the extensions.
bool accelerated_available() {
  unsigned eax, ebx, ecx, edx;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx) || !(ecx & bit_SSE4_1) || !(ecx & bit_SSSE3)) return false;
  if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
  return (ebx & bit_SHA) != 0;
}

// The SHA extensions keep the state as two registers, ABEF and CDGH, and run two rounds per
// sha256rnds2; the message schedule advances four words at a time with sha256msg1/msg2.
__attribute__((target("sha,sse4.1,ssse3"))) void compress_accelerated(uint32_t state[8],
                                                                       const unsigned char* data,
                                                                       size_t blocks) {
  const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[0]));
  __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[4]));
  __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
  __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
  // Repacks the state, stored in a..h order, into the ABEF and CDGH registers the SHA instructions
  // work on.
  __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
  __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);

  for (; blocks != 0; --blocks, data += 64) {
    // Kept so they can be added back after the 64 rounds, as the portable path adds a..h into the
    // state.
    const __m128i abef_in = abef, cdgh_in = cdgh;
    __m128i w[4];
    for (int i = 0; i < 4; ++i)
      w[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i)), byte_swap);
#pragma GCC unroll 16
    // Sixteen groups of four rounds. The first four groups use the block's own words; each later
    // group builds its words from the four held in w, overwriting the oldest.
    for (int g = 0; g < 16; ++g) {
      if (g >= 4) {
        // w[g % 4] holds words 4(g-4)..; it becomes words 4g.. of the schedule.
        __m128i x = _mm_sha256msg1_epu32(w[g % 4], w[(g + 1) % 4]);
        x = _mm_add_epi32(x, _mm_alignr_epi8(w[(g + 3) % 4], w[(g + 2) % 4], 4));
        w[g % 4] = _mm_sha256msg2_epu32(x, w[(g + 3) % 4]);
      }
      __m128i msg = _mm_add_epi32(w[g % 4], _mm_load_si128(reinterpret_cast<const __m128i*>(&kRound[4 * g])));
      cdgh = _mm_sha256rnds2_epu32(cdgh, abef, msg);
      // Each sha256rnds2 runs two rounds using the low two words of msg. The shuffle moves the
      // upper two words down for the next two rounds.
      abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(msg, 0x0E));
    }
    abef = _mm_add_epi32(abef, abef_in);
    cdgh = _mm_add_epi32(cdgh, cdgh_in);
  }

  // Undoes the repacking so state is back in a..h order, both for the next call and for
  // hex_digest.
  __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
  __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[0]), _mm_blend_epi16(feba, dchg, 0xF0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[4]), _mm_alignr_epi8(dchg, feba, 8));
}

#else

bool accelerated_available() { return false; }
void compress_accelerated(uint32_t state[8], const unsigned char* data, size_t blocks) {
  compress_portable(state, data, blocks);
}

#endif

}  // namespace detail

std::string hex(std::string_view bytes) {
  Hasher h;
  h.update(bytes);
  return h.hex_digest();
}

Hasher::Hasher() { reset(); }

void Hasher::reset() {
  std::memcpy(state_, kInitial, sizeof state_);
  used_ = 0;
  length_ = 0;
}

// A partial block is topped up first and compressed only once it is full. For example, with used_
// = 60 and 100 new bytes: 4 bytes complete the block, one block of 64 goes straight from the
// input, and the last 32 are kept, leaving used_ = 32.
void Hasher::update(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t n = bytes.size();
  length_ += n;
  if (used_ != 0) {
    size_t take = n < 64 - used_ ? n : 64 - used_;
    std::memcpy(block_ + used_, p, take);
    used_ += take, p += take, n -= take;
    if (used_ < 64) return;
    compress()(state_, block_, 1);
    used_ = 0;
  }
  // Whole blocks are compressed directly from the caller's buffer, without copying into block_.
  if (n >= 64) {
    compress()(state_, p, n / 64);
    p += n / 64 * 64;
    n %= 64;
  }
  if (n != 0) std::memcpy(block_, p, n);
  used_ = n;
}

std::string Hasher::hex_digest() {
  // Padding: one 1 bit, zeros up to 56 bytes into a block, then the bit length big-endian.
  const uint64_t bits = length_ * 8;
  // used_ is below 64 here, so the marker byte always fits. If it lands past byte 56, the length
  // no longer fits: with 60 bytes pending, the marker makes 61, the rest is zeroed and compressed,
  // and the length goes into a fresh block of zeros.
  block_[used_++] = 0x80;
  if (used_ > 56) {
    std::memset(block_ + used_, 0, 64 - used_);
    compress()(state_, block_, 1);
    used_ = 0;
  }
  std::memset(block_ + used_, 0, 56 - used_);
  // The most significant byte of the bit count goes to block_[56].
  for (int i = 0; i < 8; ++i) block_[56 + i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
  compress()(state_, block_, 1);

  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(64, '\0');
  for (int i = 0; i < 32; ++i) {
    // Each state word gives four bytes, most significant first; for example, i = 5 takes bits
    // 16..23 of state_[1].
    unsigned char byte = static_cast<unsigned char>(state_[i / 4] >> (24 - 8 * (i % 4)));
    out[2 * i] = kHex[byte >> 4];
    out[2 * i + 1] = kHex[byte & 0xF];
  }
  // After the reset, a second hex_digest with no update in between gives the digest of empty
  // input.
  reset();
  return out;
}

}  // namespace platform::sha256
