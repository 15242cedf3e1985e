// Schema decomposition: one catalog entry's input schema cut into a root chunk and one chunk
// per optional property, so that scoring can rank optional properties one by one and a pruned
// schema can be rebuilt from the chunks that survive.
//
// A property that its own node's "required" lists stays inline; every other property leaves
// its node and becomes a chunk whose content wraps the property's schema in the path of
// keywords that leads to it ({"properties": {name: ...}}, {"anyOf": [...]}, ...). The walk
// enters compositions, conditionals, "not", "items", "contains", "propertyNames",
// "additionalProperties", "patternProperties" and "properties"; nothing else ($ref, $defs)
// is touched. Nothing fails and the entry is never changed.
//
// The walk goes down at most kMaxPropertyDepth nested properties (counted as the "properties"
// segments of a path): a property at that depth is not entered, so its schema stays whole
// inside its chunk. Each chunk repeats the path above it, so without a bound the files of a
// deeply nested schema grow with the cube of its depth.
//
// Pure functions; thread-safe.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/value.h"

namespace plenko_tools::build {

namespace json = platform::json;

// One optional property: the segments from the schema root down to and including the
// property's own "properties" segment, and the chunk content {"id", "inputSchema", "name"}.
inline constexpr size_t kMaxPropertyDepth = 32;

struct PropertyChunk {
  json::Array segments;
  json::Value content;
};

struct Decomposition {
  json::Value root;                    // {"description", "id", "inputSchema", "name"}
  std::vector<PropertyChunk> chunks;   // in production order (depth first)
};

Decomposition decompose_tool_schema(const json::Value& entry);

// The same walk, handing each chunk to `sink` as it is produced (its segments are valid for
// the call only) instead of collecting them; returns the root chunk. For callers that turn
// chunks into files at once and need no copy of each chunk's path.
using ChunkSink = std::function<void(const json::Array& segments, json::Value content)>;
json::Value decompose_tool_schema_into(const json::Value& entry, const ChunkSink& sink);
// The same, handing each chunk over before it is wrapped: the processed schema of the
// property alone (build_property_file makes the content from it).
using RawChunkSink = std::function<void(const json::Array& segments, json::Value processed)>;
json::Value decompose_tool_schema_raw(const json::Value& entry, const RawChunkSink& sink);

// The processed node; appends the node's optional-property chunks to `chunks`. `segments`
// is the path from the schema root down to this node.
json::Value process_node(json::Value node, std::string_view tool_id, const json::Array& segments,
                         std::vector<PropertyChunk>& chunks);

// The per-keyword steps of process_node, for a node object changed in place.
void handle_logical_compositions(json::Object& node, std::string_view tool_id, const json::Array& segments,
                                 std::vector<PropertyChunk>& chunks);
void handle_array_properties(json::Array& items, std::string_view tool_id, const json::Array& segments,
                             std::vector<PropertyChunk>& chunks);
void handle_miscellaneous_keywords(json::Object& node, std::string_view tool_id, const json::Array& segments,
                                   std::vector<PropertyChunk>& chunks);

// {"id": tool_id, "inputSchema": the schema wrapped by the segments, "name": tool_id}.
json::Value build_property_file(std::string_view tool_id, const json::Array& segments, json::Value processed);

// Appends the pretty text of build_property_file(tool_id, segments, processed) without
// building the wrapped value.
void append_property_file_pretty(std::string_view tool_id, const json::Array& segments, const json::Value& processed,
                                 std::string& out);

// {"type": kind} plus the members of `extra`.
json::Value segment(std::string_view kind, const json::Object& extra);

}  // namespace plenko_tools::build
