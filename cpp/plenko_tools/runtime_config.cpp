/*
 * Keeps the runtime defaults in one process-wide settings record: snapshot copies it whole,
 * configure replaces it whole, and each single-field accessor takes its own snapshot.
 */
#include "plenko_tools/runtime_config.h"

#include "platform/settings_record.h"

namespace plenko_tools::runtime_config {

namespace {

platform::SettingsRecord<RuntimeConfig>& record() {
  static auto& r = *new platform::SettingsRecord<RuntimeConfig>();  // never destroyed: threads may still use it at exit
  return r;
}

}  // namespace

RuntimeConfig snapshot() { return record().snapshot(); }

void configure(RuntimeConfig config) { record().store(std::move(config)); }

// Each accessor copies the whole record, so two accessor calls can see different configurations if
// configure runs between them; snapshot() reads several fields consistently.
double decomposed_score() { return snapshot().decomposed_score; }
double enum_score() { return snapshot().enum_score; }
double rerank_score() { return snapshot().rerank_score; }
uint64_t empty_optional_fallback_k() { return snapshot().empty_optional_fallback_k; }
std::string default_system_policy() { return snapshot().default_system_policy; }
std::string default_mcp_policy() { return snapshot().default_mcp_policy; }

}  // namespace plenko_tools::runtime_config
