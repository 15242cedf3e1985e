// SHA-256 digests as 64 lower-case hex characters, computed by OpenSSL (hardware
// accelerated where the CPU allows).
//
// sha256::hex is stateless and thread-safe. A Hasher is one running digest: use it from
// one thread at a time.
#pragma once

#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace platform::sha256 {

// The digest of `bytes` in lower-case hex.
std::string hex(std::string_view bytes);

// Incremental form: update() any number of times, then hex_digest() once.
class Hasher {
 public:
  Hasher();
  ~Hasher();
  Hasher(const Hasher&) = delete;
  Hasher& operator=(const Hasher&) = delete;

  void update(std::string_view bytes);
  // The digest of everything given so far; the hasher starts over afterwards.
  std::string hex_digest();

 private:
  evp_md_ctx_st* ctx_;
};

}  // namespace platform::sha256
