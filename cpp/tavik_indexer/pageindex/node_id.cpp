/*
 * Reads node ids and line numbers from node JSON and parses ids given as text. Any value that is
 * missing, of the wrong kind or above UINT32_MAX reads as 0.
 */
#include "tavik_indexer/pageindex/node_id.h"

#include <string>

#include "platform/number_text.h"
#include "platform/text.h"

namespace tavik_indexer::pageindex::node_id {

platform::Result<uint32_t> parse_node_id_token(std::string_view token) {
  // The error quotes the token as given, untrimmed.
  if (auto v = platform::number_text::parse_u32(platform::text::trim(token))) return *v;
  return platform::fail("invalid node_id '" + std::string(token) + "'");
}

bool u32_of(const json::Value& value, uint32_t& out) {
  // Only the unsigned-integer kind is accepted; 4294967296 gives false and leaves `out` unchanged.
  if (value.kind() != json::Value::Kind::UInt || value.as_u64() > UINT32_MAX) return false;
  out = static_cast<uint32_t>(value.as_u64());
  return true;
}

uint32_t node_id_from_value(const json::Value* value) {
  if (value == nullptr) return 0;
  // A string that fails to parse gives 0, the same as a missing id.
  if (const std::string* s = value->if_string()) return parse_node_id_token(*s).value_or(0);
  uint32_t id = 0;
  return u32_of(*value, id) ? id : 0;
}

uint32_t of_node(const json::Value& node) { return node_id_from_value(node.get("node_id")); }

uint32_t line_num_of_node(const json::Value& node) {
  uint32_t line = 0;
  const json::Value* v = node.get("line_num");
  return v != nullptr && u32_of(*v, line) ? line : 0;
}

}  // namespace tavik_indexer::pageindex::node_id
