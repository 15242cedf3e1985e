/*
 * Keeps the process-wide memory-cache settings in a SettingsRecord. The record is filled from the
 * TAVIK_CACHE_* variables on first use, copied out by memory_cache_config, and replaced whole by
 * configure_memory_cache, which starts again from the environment and lays the JSON settings over
 * it. Environment values go through env_text, which checks UTF-8 and trims, before they are read
 * as a switch or a count. JSON members count only when they are of the right kind; anything else
 * leaves the earlier value. cache_policy_from_str maps a word to a CachePolicy.
 */
#include "tavik_indexer/cache/memory_config.h"

#include <stdlib.h>

#include <string>

#include "platform/number_text.h"
#include "platform/settings_record.h"
#include "platform/text.h"
#include "platform/utf8.h"

namespace tavik_indexer::cache {

namespace json = platform::json;

namespace {

// Created from the environment on first use.
platform::SettingsRecord<MemoryCacheConfig>& record() {
  // The lambda runs only once, on the first call from any thread, because a function-local static
  // is initialised once; every later call returns the same record.
  static auto& r = []() -> platform::SettingsRecord<MemoryCacheConfig>& {
    auto* made = new platform::SettingsRecord<MemoryCacheConfig>();  // never destroyed: threads may still use it at exit
    made->store(MemoryCacheConfig::from_env());
    return *made;
  }();
  return r;
}

// The variable's value with white space trimmed, when it is set and valid UTF-8.
std::optional<std::string_view> env_text(const char* name) {
  const char* raw = ::getenv(name);
  if (raw == nullptr) return std::nullopt;
  const std::string_view value(raw);
  // A value that is not valid UTF-8 is treated as unset, so the caller falls back.
  if (!platform::utf8::is_valid(value)) return std::nullopt;
  return platform::text::trim(value);
}

// Only the exact texts "1", "true" and "yes" turn a switch on. Any other set value, such as "no"
// or "TRUE", turns it off rather than keeping `fallback`.
bool env_switch(const char* name, bool fallback) {
  const auto text = env_text(name);
  if (!text) return fallback;
  return *text == "1" || *text == "true" || *text == "yes";
}

// The capacity a member gives when it is a non-negative JSON integer.
void read_count(const json::Object& object, std::string_view key, uint64_t& field) {
  const json::Value* v = object.find(key);
  // Only a value of unsigned-integer kind is taken; a string, a boolean or any other kind leaves
  // `field` as it was.
  if (v != nullptr && v->kind() == json::Value::Kind::UInt) field = v->as_u64();
}

void read_switch(const json::Object& object, std::string_view key, bool& field) {
  const json::Value* v = object.find(key);
  if (v != nullptr && v->is_bool()) field = v->as_bool();
}

}  // namespace

uint64_t env_usize(const char* name, uint64_t fallback) {
  const auto text = env_text(name);
  if (!text) return fallback;
  // Text that does not parse as a count gives `fallback`, as an unset variable does.
  return platform::number_text::parse_u64(*text).value_or(fallback);
}

MemoryCacheConfig MemoryCacheConfig::from_env() {
  MemoryCacheConfig c;
  c.lazy_registry = env_switch("TAVIK_CACHE_LAZY_REGISTRY", c.lazy_registry);
  c.async_disk_writes = env_switch("TAVIK_CACHE_ASYNC_DISK", c.async_disk_writes);
  c.lru_chunk_bodies = env_usize("TAVIK_CACHE_LRU_CHUNK_BODIES", c.lru_chunk_bodies);
  c.lru_merged_documents = env_usize("TAVIK_CACHE_LRU_MERGED_DOCUMENTS", c.lru_merged_documents);
  c.lru_skills_index = env_usize("TAVIK_CACHE_LRU_SKILLS_INDEX", c.lru_skills_index);
  c.lru_search_indexes = env_usize("TAVIK_CACHE_LRU_SEARCH_INDEXES", c.lru_search_indexes);
  c.lru_tool_catalogs = env_usize("TAVIK_CACHE_LRU_TOOL_CATALOGS", c.lru_tool_catalogs);
  return c;
}

MemoryCacheConfig memory_cache_config() { return record().snapshot(); }

void configure_memory_cache(const json::Value& config) {
  // Starts from the environment, not from the current record, so settings from an earlier call are
  // not carried over.
  MemoryCacheConfig c = MemoryCacheConfig::from_env();
  if (const json::Object* o = config.if_object()) {
    read_switch(*o, "lazy_registry", c.lazy_registry);
    read_switch(*o, "async_disk_writes", c.async_disk_writes);
    read_count(*o, "lru_chunk_bodies", c.lru_chunk_bodies);
    read_count(*o, "lru_merged_documents", c.lru_merged_documents);
    read_count(*o, "lru_skills_index", c.lru_skills_index);
    read_count(*o, "lru_search_indexes", c.lru_search_indexes);
    read_count(*o, "lru_tool_catalogs", c.lru_tool_catalogs);
    const json::Value* lru = o->find("lru");
    // The nested "lru" object is read after the flat members, so it wins: lru_chunk_bodies 10 with
    // lru.chunk_bodies 20 ends as 20.
    if (const json::Object* n = lru == nullptr ? nullptr : lru->if_object()) {
      read_count(*n, "chunk_bodies", c.lru_chunk_bodies);
      read_count(*n, "merged_documents", c.lru_merged_documents);
      read_count(*n, "skills_index", c.lru_skills_index);
      read_count(*n, "search_indexes", c.lru_search_indexes);
      read_count(*n, "tool_catalogs", c.lru_tool_catalogs);
    }
  }
  record().store(c);
}

CachePolicy cache_policy_from_str(std::optional<std::string_view> word) {
  if (!word) return CachePolicy::Auto;
  std::string w(platform::text::trim(*word));
  for (char& ch : w) {
    // Only ASCII letters are lowered, so " Force_Disk " becomes "force_disk" and gives ForceDisk.
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  if (w == "memory" || w == "force_memory") return CachePolicy::ForceMemory;
  if (w == "disk" || w == "force_disk") return CachePolicy::ForceDisk;
  return CachePolicy::Auto;
}

}  // namespace tavik_indexer::cache
