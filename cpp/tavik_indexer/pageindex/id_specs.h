// Id specs: comma lists of numbers and inclusive ranges ("3,8", "5-7", "12") that select line
// numbers, node ids or chunk ids of a skill document, parsed into sorted unique lists, with
// each kind's own error texts.
//
// Ranges are expanded into explicit ids, so one call (a parse of one spec or a merge of
// several) expands to at most kMaxSpecIds ids; beyond that it fails with the kind's range
// error ("...: too many ids"). Pure and thread-safe.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/value.h"
#include "platform/result.h"

namespace tavik_indexer::pageindex {

inline constexpr uint64_t kMaxSpecIds = 1'000'000;

namespace chunk_id {

// The trimmed token as a number; "empty chunk_id" or "invalid chunk_id '<token>'".
platform::Result<uint32_t> parse_chunk_id_token(std::string_view token);
platform::Result<std::vector<uint32_t>> parse_chunk_ids(std::string_view spec);
// A chunk reference's id: an integer below 2^32, or a string of digits (untrimmed); else 0.
uint32_t chunk_id_from_value(const platform::json::Value* value);

}  // namespace chunk_id

namespace retrieve {

platform::Result<std::vector<uint32_t>> parse_node_ids(std::string_view spec);
// Union of the specs' results, sorted, each once; the first failing spec's error unchanged.
platform::Result<std::vector<uint32_t>> merge_node_id_specs(std::span<const std::string> specs);
platform::Result<std::vector<uint32_t>> merge_chunk_id_specs(std::span<const std::string> specs);
platform::Result<std::vector<uint32_t>> merge_line_num_specs(std::span<const std::string> specs);

}  // namespace retrieve

}  // namespace tavik_indexer::pageindex
