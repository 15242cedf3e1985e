// Token counting with the configured encoding, loading it on first use.
//
// Thread-safe: counts read the settings and the loaded encoder through their records
// (config.h) and run without holding either lock, so any number run in parallel, from any
// thread, with or without the interpreter.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/value.h"
#include "platform/result.h"

namespace tavik_indexer::tiktoken {

// Tokens of `text` (0 for the empty text). Fails when the configured encoding is unsupported
// and none was loaded before, or for text that is not valid UTF-8.
platform::Result<size_t> count_tokens(std::string_view text);

// Tokens of the value's compact JSON text (sorted keys, no white space).
platform::Result<size_t> count_json_tokens(const platform::json::Value& value);

// Counts in input order; the first error ends the batch.
platform::Result<std::vector<size_t>> count_tokens_batch(std::span<const std::string> texts);

}  // namespace tavik_indexer::tiktoken
