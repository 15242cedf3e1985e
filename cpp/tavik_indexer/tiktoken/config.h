// The process-wide tokenizer settings and the one loaded byte-pair encoder.
//
// Two settings records (platform/settings_record.h), each a function-local static behind its
// own reader-writer lock, created on first use: the settings (`config_lock`, defaults
// cl100k_base with special tokens recognised) and the loaded encoder (`bpe_lock`, empty until
// the first count or configuration). Readers copy under the shared lock (the encoder as a
// shared_ptr, so counting runs without holding any lock, and a reload never waits for running
// counts); the two locks are never held together, and no lock is held while an encoding loads.
#pragma once

#include <memory>
#include <string>

#include "platform/bpe/encoder.h"
#include "platform/result.h"
#include "platform/settings_record.h"

namespace tavik_indexer::tiktoken {

struct TiktokenConfig {
  std::string encoding = "cl100k_base";
  // true: text that looks like a special token is ordinary text; false: every special token
  // of the encoding in the text counts as one token.
  bool ordinary_only = false;
};

using EncoderPtr = std::shared_ptr<const platform::bpe::Encoder>;

platform::SettingsRecord<TiktokenConfig>& config_lock();
platform::SettingsRecord<EncoderPtr>& bpe_lock();

TiktokenConfig config_snapshot();
// The loaded encoder, or null when none has been loaded yet.
EncoderPtr loaded_encoder();

// Loads the configured encoding anew and swaps it in. An unsupported name fails with
// "unsupported tiktoken encoding: <name>" and leaves the loaded encoder as it was.
platform::Result<void> refresh_bpe_cache();

// Replaces the settings, then refreshes (its failure is discarded: a bad name is stored but
// loads nothing, so an encoder loaded before stays in use).
void configure_and_refresh(TiktokenConfig config);

}  // namespace tavik_indexer::tiktoken
