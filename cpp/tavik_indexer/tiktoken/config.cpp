// Tokenizer settings and loaded-encoder records; see config.h.
#include "tavik_indexer/tiktoken/config.h"

#include <mutex>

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

Locked<TiktokenConfig>& config_lock() {
  static Locked<TiktokenConfig> record;
  return record;
}

Locked<EncoderPtr>& bpe_lock() {
  static Locked<EncoderPtr> record;
  return record;
}

TiktokenConfig config_snapshot() {
  auto& rec = config_lock();
  std::shared_lock lock(rec.mutex);
  return rec.value;
}

EncoderPtr loaded_encoder() {
  auto& rec = bpe_lock();
  std::shared_lock lock(rec.mutex);
  return rec.value;
}

platform::Result<void> refresh_bpe_cache() {
  std::string name = config_snapshot().encoding;
  const char* embedded = embedded_name(name);
  if (embedded == nullptr) return platform::fail("unsupported tiktoken encoding: " + name);
  auto encoder = platform::bpe::Encoder::load(embedded);
  if (!encoder) return platform::fail(encoder.error());
  auto& rec = bpe_lock();
  std::unique_lock lock(rec.mutex);
  rec.value = std::move(*encoder);
  return {};
}

void configure_and_refresh(TiktokenConfig config) {
  {
    auto& rec = config_lock();
    std::unique_lock lock(rec.mutex);
    rec.value = std::move(config);
  }
  (void)refresh_bpe_cache();
}

}  // namespace tavik_indexer::tiktoken
