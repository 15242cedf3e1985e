// A byte-pair encoder for one of the published encodings: split pattern, rank table,
// merge loop and special tokens.
//
// Encoding follows the reference tokenizer exactly: the text is cut at special tokens (when
// they are allowed), each segment is split with the pattern, a piece that is itself a token
// is one token, and any other piece is merged byte by byte (merge.h).
//
// An Encoder is immutable once loaded; share it (e.g. through shared_ptr<const Encoder>)
// and call count/encode from any number of threads.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bpe/embedded.h"
#include "platform/bpe/pretokenizer.h"
#include "platform/bpe/rank_table.h"
#include "platform/result.h"

namespace platform::bpe {

class Encoder {
 public:
  // Builds the encoder of an embedded encoding by exact name ("cl100k_base", "o200k_base",
  // "p50k_base", "r50k_base"); parses its rank table, so call it once and keep the result.
  static Result<std::shared_ptr<const Encoder>> load(std::string_view name);

  // Builds an encoder from its parts (tests use small hand-made tables).
  static Result<std::shared_ptr<const Encoder>> build(std::string name, std::string_view pattern,
                                                     RankTable ranks,
                                                     std::vector<SpecialToken> special_tokens);

  // Number of tokens of `text`. With `allow_special`, every special token of the encoding
  // found in the text is one token; otherwise such text is encoded as ordinary text.
  // Fails only for text that is not valid UTF-8.
  Result<size_t> count(std::string_view text, bool allow_special) const;

  // The token ids, same rules.
  Result<std::vector<uint32_t>> encode(std::string_view text, bool allow_special) const;

  const std::string& name() const { return name_; }
  const RankTable& ranks() const { return ranks_; }

 private:
  Encoder() = default;
  template <class Sink>
  Result<void> run(std::string_view text, bool allow_special, Sink& sink) const;

  std::string name_;
  Pretokenizer pretokenizer_;
  RankTable ranks_;
  std::vector<std::string> special_text_;  // owns the bytes of special_
  std::vector<SpecialToken> special_;
};

}  // namespace platform::bpe
