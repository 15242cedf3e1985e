/*
 * Reads a PageIndexConfig from loosely typed JSON and writes it back as index parameters.
 * from_value starts from the struct's defaults and overrides only the keys that are present,
 * passing each one through parse_bool with that field's own default as the fallback.
 * to_index_params_value emits the four fields in alphabetical key order.
 */
#include "tavik_indexer/pageindex/config.h"

#include <string>

namespace tavik_indexer::pageindex {

namespace config {

bool parse_bool(const json::Value& value, bool fallback) {
  if (const bool* b = value.if_bool()) return *b;
  if (const std::string* s = value.if_string()) {
    std::string lower = *s;
    for (char& c : lower) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    // A string never yields the fallback: "TRUE" and "Yes" give true, while "on", "0" or "" give
    // false.
    return lower == "1" || lower == "yes" || lower == "true";
  }
  return fallback;
}

}  // namespace config

PageIndexConfig PageIndexConfig::from_value(const json::Value& value) {
  PageIndexConfig out;
  const json::Object* o = value.if_object();
  // A value that is not an object, such as null or an array, leaves every field at its default.
  if (o == nullptr) return out;
  if (const json::Value* v = o->find("if_add_node_id")) out.if_add_node_id = config::parse_bool(*v, true);
  if (const json::Value* v = o->find("if_add_node_text")) out.if_add_node_text = config::parse_bool(*v, false);
  if (const json::Value* v = o->find("enable_bm25_chunking")) {
    out.enable_bm25_chunking = config::parse_bool(*v, true);
  }
  // Top-level chunker keys count only when the object names chunker settings at all.
  if (o->contains("bm25_cohesion") || o->contains("chunk_size")) {
    // from_partial receives the whole config value, not a nested section, so it reads the same
    // top-level keys.
    out.bm25_cohesion = bm25_cohesion::Bm25CohesionConfig::from_partial(value);
  }
  return out;
}

json::Value PageIndexConfig::to_index_params_value() const {
  json::Object o;
  // Keys are added in alphabetical order.
  o.push_back_sorted("bm25_cohesion", bm25_cohesion.to_value());
  o.push_back_sorted("enable_bm25_chunking", enable_bm25_chunking);
  o.push_back_sorted("if_add_node_id", if_add_node_id);
  o.push_back_sorted("if_add_node_text", if_add_node_text);
  return o;
}

}  // namespace tavik_indexer::pageindex
