// Tokenizer settings and loaded-encoder records; see config.h.
#include "tavik_indexer/tiktoken/config.h"

namespace tavik_indexer::tiktoken {

namespace {

// The accepted names, exact and case-sensitive, and the embedded encoding each loads.
const char* embedded_name(const std::string& name) {
  if (name == "cl100k_base" || name == "o200k_base" || name == "p50k_base" || name == "r50k_base") {
    return name.c_str();
  }
  if (name == "gpt2") return "r50k_base";
  return nullptr;
}

}  // namespace

platform::SettingsRecord<TiktokenConfig>& config_lock() {
  // Never destroyed: threads may still use it at exit.
  static auto& record = *new platform::SettingsRecord<TiktokenConfig>();
  return record;
}

platform::SettingsRecord<EncoderPtr>& bpe_lock() {
  // Never destroyed: threads may still use it at exit.
  static auto& record = *new platform::SettingsRecord<EncoderPtr>();
  return record;
}

TiktokenConfig config_snapshot() { return config_lock().snapshot(); }

EncoderPtr loaded_encoder() { return bpe_lock().snapshot(); }

platform::Result<void> refresh_bpe_cache() {
  std::string name = config_snapshot().encoding;
  const char* embedded = embedded_name(name);
  if (embedded == nullptr) return platform::fail("unsupported tiktoken encoding: " + name);
  auto encoder = platform::bpe::Encoder::load(embedded);
  if (!encoder) return platform::fail(encoder.error());
  bpe_lock().store(std::move(*encoder));
  return {};
}

void configure_and_refresh(TiktokenConfig config) {
  config_lock().store(std::move(config));
  (void)refresh_bpe_cache();
}

}  // namespace tavik_indexer::tiktoken
