/*
 * Finds which items of a full catalog were pruned. removed_chunks builds one key set per section
 * from the surviving data with chunk_survivor_key. removed_section then copies each full item
 * whose key is missing from its section's set. Items are matched only by key, never by content or
 * score.
 */
#include "plenko_tools/retrieve/removed_chunks.h"

#include "plenko_tools/paths.h"
#include "plenko_tools/retrieve/score.h"
#include "plenko_tools/runtime_config.h"

namespace plenko_tools::retrieve {

namespace {

const json::Array* section_items(const json::Value& data, std::string_view section) {
  const json::Value* items = data.get(section);
  return items != nullptr ? items->if_array() : nullptr;
}

}  // namespace

std::optional<std::string> chunk_survivor_key(const json::Value& item, std::string_view section) {
  if (!item.is_object()) return std::nullopt;
  // A string "file_path" takes precedence over content. A path with no decomposed key is keyed by
  // its own text, so full and surviving items with the same path still match.
  if (const json::Value* p = item.get("file_path"); p != nullptr && p->is_string()) {
    if (std::optional<std::string> key = paths::to_decomposed_key(p->as_string())) return key;
    return p->as_string();
  }
  if (section == "md") {
    // The prefix keeps content keys apart from path keys.
    if (const json::Value* c = item.get("content"); c != nullptr && c->is_string()) return "md:content:" + c->as_string();
  }
  return std::nullopt;
}

json::Array removed_section(const json::Value& full, std::string_view section, const TextSet& survivor_keys) {
  json::Array removed;
  const json::Array* items = section_items(full, section);
  if (items == nullptr) return removed;
  for (const json::Value& item : *items) {
    std::optional<std::string> key = chunk_survivor_key(item, section);
    if (!key || !survivor_keys.contains(*key)) removed.push_back(item);
  }
  return removed;
}

json::Value removed_chunks(const json::Value& full, const json::Value& surviving, bool apply_decomposed_score_filter) {
  TextSet json_keys;
  if (const json::Array* items = section_items(surviving, "json")) {
    const double threshold = apply_decomposed_score_filter ? runtime_config::decomposed_score() : 0.0;
    for (const json::Value& item : *items) {
      if (!item.is_object()) continue;
      // A survivor dropped by the filter makes its full counterpart count as removed.
      if (apply_decomposed_score_filter && !passes_decomposed_filter(item, threshold)) continue;
      if (std::optional<std::string> key = chunk_survivor_key(item, "json")) json_keys.insert(std::move(*key));
    }
  }
  TextSet md_keys;
  if (const json::Array* items = section_items(surviving, "md")) {
    for (const json::Value& item : *items) {
      if (std::optional<std::string> key = chunk_survivor_key(item, "md")) md_keys.insert(std::move(*key));
    }
  }
  json::Object result;
  result.push_back_sorted("json", json::Value(removed_section(full, "json", json_keys)));
  result.push_back_sorted("md", json::Value(removed_section(full, "md", md_keys)));
  return json::Value(std::move(result));
}

}  // namespace plenko_tools::retrieve
