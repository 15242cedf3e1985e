// SHA-256: the standard test vectors, the padding boundaries, split updates, and the
// accelerated compression path against the portable one.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/sha256.h"

namespace sha = platform::sha256;

namespace {

// Bytes i*7+3 mod 256: not all one value, so a misplaced byte changes the digest.
std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + 3) % 256);
  return s;
}

struct Vector {
  std::string input;
  const char* digest;
};

std::vector<Vector> vectors() {
  return {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      // Around the padding boundaries: the length field fits in the last block at 55 bytes,
      // needs one more block at 56, and 64 / 128 end exactly on a block.
      {pattern(55), "e7313d333c272e639f790978283f9eb392e843d0f29b7016828bb1daa4aac70b"},
      {pattern(56), "4324d65f3c103567f5589c710bc08f8523f929a9272e3af36fc968e52abc6c27"},
      {pattern(63), "81c80242132f230c3bd41b3e63bbcff16107339549214a99614ff26664625055"},
      {pattern(64), "39e3d7b6b5d075d37d053ad89b24b41bef4f3c29760c84447cab3f3be1882241"},
      {pattern(65), "aacca6ff74fdbb296d165a45cecfa04e5127bc008770fbbdd48006f2d2fae95e"},
      {pattern(119), "9ce7368e4daf32341631b492e80359dc9f594b48453cd0dd5bf0b19279cc177e"},
      {pattern(120), "7836b787757e95e58b3ca5aec90b1b004e8deba1e50e9675af9cabf1a13a04b5"},
      {pattern(127), "a8d23e75d936f303d248888d9b165ee543f4cbafcad3c9dd2a79bd84faa11d07"},
      {pattern(128), "d2742f1f4ac6bb7ca2b239ee18402ba8b3f9f8e652d2a72973c2b9ba11c08cf6"},
  };
}

TEST(Sha256Test, StandardVectorsAndPaddingBoundaries) {
  for (const auto& v : vectors()) {
    EXPECT_EQ(sha::hex(v.input), v.digest) << "length " << v.input.size();
  }
}

TEST(Sha256Test, UpdatesSplitAnywhereGiveTheSameDigest) {
  // Pieces of 1, 3, 63, 64 and 65 bytes straddle the pending block in every way.
  for (const auto& v : vectors()) {
    if (v.input.size() > 1000) continue;
    for (size_t piece : {1, 3, 63, 64, 65}) {
      sha::Hasher h;
      for (size_t at = 0; at < v.input.size(); at += piece) h.update(std::string_view(v.input).substr(at, piece));
      EXPECT_EQ(h.hex_digest(), v.digest) << "length " << v.input.size() << " in pieces of " << piece;
    }
  }
  sha::Hasher h;
  h.update("abc");
  EXPECT_EQ(h.hex_digest(), sha::hex("abc"));
  h.update("abc");  // starts over after a digest
  EXPECT_EQ(h.hex_digest(), sha::hex("abc"));
}

TEST(Sha256Test, AcceleratedPathMatchesPortable) {
  if (!sha::detail::accelerated_available()) GTEST_SKIP() << "no SHA extensions on this CPU";
  const std::string data = pattern(64 * 37);
  for (size_t blocks : {1, 2, 37}) {
    uint32_t portable[8], accelerated[8];
    for (int i = 0; i < 8; ++i) portable[i] = accelerated[i] = 0x01234567u * (i + 1);
    sha::detail::compress_portable(portable, reinterpret_cast<const unsigned char*>(data.data()), blocks);
    sha::detail::compress_accelerated(accelerated, reinterpret_cast<const unsigned char*>(data.data()), blocks);
    EXPECT_EQ(0, std::memcmp(portable, accelerated, sizeof portable)) << blocks << " blocks";
  }
}

}  // namespace
