// Runtime defaults of the pruning pipeline: score thresholds, fallback count, default policies.
//
// One process-wide record, created with the defaults on first use and replaced whole by
// configure() without validation (any number, any policy text). Accessors copy the record
// under a shared lock and return one field, so they are safe from any thread.
#pragma once

#include <cstdint>
#include <string>

#include "platform/settings_record.h"

namespace plenko_tools::runtime_config {

struct RuntimeConfig {
  double decomposed_score = 0.5;
  double enum_score = 0.2;
  double rerank_score = 0.003;
  uint64_t empty_optional_fallback_k = 3;
  std::string default_system_policy = "prune_optional";
  std::string default_mcp_policy = "prune_all";
};

RuntimeConfig snapshot();
void configure(RuntimeConfig config);
// While one lives, every reading of the defaults on its thread gives the pinned value.
using PinnedConfig = platform::SettingsRecord<RuntimeConfig>::Pin;

double decomposed_score();
double enum_score();
double rerank_score();
uint64_t empty_optional_fallback_k();
std::string default_system_policy();
std::string default_mcp_policy();

}  // namespace plenko_tools::runtime_config
