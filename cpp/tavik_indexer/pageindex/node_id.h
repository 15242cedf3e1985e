// Node ids of the node tree: parsing an id given as text and reading one from a node's
// "node_id" member. Pure and thread-safe.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/json/value.h"
#include "platform/result.h"

namespace tavik_indexer::pageindex::node_id {

namespace json = platform::json;

// The trimmed token as an optional "+" and decimal digits, at most 4294967295; otherwise
// "invalid node_id '<token as given>'".
platform::Result<uint32_t> parse_node_id_token(std::string_view token);

// A node's id: absent, malformed or out of range gives 0; a string is parsed as a token.
uint32_t node_id_from_value(const json::Value* value);
// The "node_id" member of a node object (0 for anything else).
uint32_t of_node(const json::Value& node);

// A node's "line_num" when it is a non-negative integer below 2^32, else 0.
uint32_t line_num_of_node(const json::Value& node);

// A JSON value as u32 when it is a non-negative integer below 2^32.
bool u32_of(const json::Value& value, uint32_t& out);

}  // namespace tavik_indexer::pageindex::node_id
