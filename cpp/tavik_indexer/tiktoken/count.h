// Token counting with the configured encoding, loading it on first use.
//
// Thread-safe: counts read the settings and the loaded encoder through their records
// (config.h) and run without holding either lock, so any number run in parallel, from any
// thread, with or without the interpreter.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bpe/encoder.h"
#include "platform/json/value.h"
#include "platform/result.h"

namespace platform::bpe {
class Encoder;
}

namespace tavik_indexer::tiktoken {

// Tokens of `text` (0 for the empty text). Fails when the configured encoding is unsupported
// and none was loaded before, or for text that is not valid UTF-8.
platform::Result<size_t> count_tokens(std::string_view text);

// Tokens of the value's compact JSON text (sorted keys, no white space).
platform::Result<size_t> count_json_tokens(const platform::json::Value& value);

// One snapshot of the settings and the loaded encoder, for counting many texts alike without
// reading the records again per text. Immutable once made, so it may be shared by threads.
class TokenCounter {
 public:
  // Tokens of `text` (0 for the empty text), as count_tokens counts them with this snapshot.
  platform::Result<size_t> count(std::string_view text) const;

 private:
  friend platform::Result<TokenCounter> token_counter();
  std::shared_ptr<const platform::bpe::Encoder> encoder_;
  bool allow_special_ = false;
};

// The snapshot count_tokens takes, loading the encoder when none is loaded yet; fails as
// count_tokens does when no encoder can be loaded.
platform::Result<TokenCounter> token_counter();

// Counts in input order; the first error ends the batch.
platform::Result<std::vector<size_t>> count_tokens_batch(std::span<const std::string> texts);

// What a count depends on besides the text: the loaded encoder (by identity: every load is a
// new encoder, even of the same encoding) and whether special tokens count as one. Counts
// made under equal bases are equal, so a count stored with its basis can be reused while the
// basis stays current. The encoder is held weakly: a stored basis keeps no encoder alive, and
// one that was replaced never compares equal to its successor.
struct CountBasis {
  std::weak_ptr<const platform::bpe::Encoder> encoder;  // empty when none could be loaded
  bool ordinary_only = false;

  bool operator==(const CountBasis& other) const {
    return ordinary_only == other.ordinary_only && !encoder.owner_before(other.encoder) &&
           !other.encoder.owner_before(encoder);
  }
};

// The basis counts are made under now (the configured encoding is loaded first when none is).
CountBasis count_basis();

}  // namespace tavik_indexer::tiktoken
