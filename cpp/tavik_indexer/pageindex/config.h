// PageIndexConfig: the options of one page-index build (node ids, stored node texts, chunking)
// with the cohesion-chunker settings that cut and count node texts, read leniently from JSON
// and written back as the index parameters each chunk variant records.
//
// Reading never fails: a malformed value falls back to the defaults field by field; the
// chunker validates its own settings when it is built. Plain values, pure functions,
// thread-safe.
#pragma once

#include "platform/json/value.h"
#include "tavik_indexer/bm25_cohesion/config.h"

namespace tavik_indexer::pageindex {

namespace json = platform::json;

struct PageIndexConfig {
  bool if_add_node_id = true;      // header nodes get "node_id" 2, 3, ...
  bool if_add_node_text = false;   // stored structures keep each node's "text"
  bool enable_bm25_chunking = true;  // false: each non-blank node text is one chunk
  bm25_cohesion::Bm25CohesionConfig bm25_cohesion = bm25_cohesion::Bm25CohesionConfig::defaults();

  static PageIndexConfig from_value(const json::Value& value);
  // {"bm25_cohesion", "enable_bm25_chunking", "if_add_node_id", "if_add_node_text"}.
  json::Value to_index_params_value() const;
};

namespace config {
// A boolean as itself; a string is true when, ASCII-lowercased, it is exactly "1", "yes" or
// "true" (else false); any other value gives `fallback`.
bool parse_bool(const json::Value& value, bool fallback);
}  // namespace config

}  // namespace tavik_indexer::pageindex
