// SHA-256 digests (FIPS 180-4) as 64 lower-case hex characters. Our own code, so the module
// carries no crypto library: a portable compression function, and the x86 SHA extensions
// where the CPU has them (chosen once at run time; both give the same digests).
//
// sha256::hex is stateless and thread-safe. A Hasher is one running digest: use it from
// one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform::sha256 {

// The digest of `bytes` in lower-case hex.
std::string hex(std::string_view bytes);

// Incremental form: update() any number of times, then hex_digest() once.
class Hasher {
 public:
  Hasher();
  Hasher(const Hasher&) = delete;
  Hasher& operator=(const Hasher&) = delete;

  void update(std::string_view bytes);
  // The digest of everything given so far; the hasher starts over afterwards.
  std::string hex_digest();

 private:
  void reset();

  uint32_t state_[8];
  unsigned char block_[64];  // the pending partial block
  size_t used_;              // bytes pending in block_, always < 64
  uint64_t length_;          // bytes given since the last reset
};

// The compression functions, exposed so tests can hold both paths to the same results.
namespace detail {
// Runs `blocks` 64-byte blocks of `data` through `state`.
void compress_portable(uint32_t state[8], const unsigned char* data, size_t blocks);
// True when this CPU has the SHA extensions (and SSE4.1) that compress_accelerated needs.
bool accelerated_available();
// Same contract as compress_portable; call only when accelerated_available().
void compress_accelerated(uint32_t state[8], const unsigned char* data, size_t blocks);
}  // namespace detail

}  // namespace platform::sha256
