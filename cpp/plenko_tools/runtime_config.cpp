#include "plenko_tools/runtime_config.h"

#include <mutex>
#include <shared_mutex>

namespace plenko_tools::runtime_config {

namespace {

struct Record {
  std::shared_mutex lock;
  RuntimeConfig config;
};

Record& record() {
  static Record r;
  return r;
}

}  // namespace

RuntimeConfig snapshot() {
  Record& r = record();
  std::shared_lock lock(r.lock);
  return r.config;
}

void configure(RuntimeConfig config) {
  Record& r = record();
  std::unique_lock lock(r.lock);
  r.config = std::move(config);
}

double decomposed_score() { return snapshot().decomposed_score; }
double enum_score() { return snapshot().enum_score; }
double rerank_score() { return snapshot().rerank_score; }
uint64_t empty_optional_fallback_k() { return snapshot().empty_optional_fallback_k; }
std::string default_system_policy() { return snapshot().default_system_policy; }
std::string default_mcp_policy() { return snapshot().default_mcp_policy; }

}  // namespace plenko_tools::runtime_config
