// Splits text into the pieces that the byte-pair merge works on, with an encoding's
// published split pattern.
//
// The pattern is compiled with PCRE2 (UTF, Unicode properties, JIT). One rewrite keeps the
// matching identical to the published tokenizers: `\s` and `\S` become explicit classes of
// the Unicode White_Space characters, because PCRE2's Unicode `\s` also takes U+180E; and
// `\p{N}` also takes the numbers that PCRE2's older Unicode tables lack.
//
// The compiled pattern is immutable and shared; match state is kept per thread, so any
// number of threads may split text with one Pretokenizer at once.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace platform::bpe {

struct Span {
  size_t begin;
  size_t end;
};

class Pretokenizer {
 public:
  static Result<Pretokenizer> compile(std::string_view pattern);

  // Appends the pieces of `text` (which must be valid UTF-8, see is_valid_utf8) in order.
  // Every character of the text falls into exactly one piece for the published patterns.
  Result<void> split(std::string_view text, std::vector<Span>& out) const;

  // The pattern after the White_Space rewrite (for tests).
  static std::string rewrite_pattern(std::string_view pattern);

 private:
  struct Code;
  std::shared_ptr<const Code> code_;
};

bool is_valid_utf8(std::string_view s);

}  // namespace platform::bpe
