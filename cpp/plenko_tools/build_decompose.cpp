// Schema decomposition; see build_decompose.h.
//
// The walk works in place on one copy of the schema: each node's children are processed
// where they stand and optional properties are moved out into their chunks, so no subtree is
// copied twice. The segment path is one stack shared by the whole walk; a chunk takes a copy.
#include "plenko_tools/build_decompose.h"

#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/json/write.h"

namespace plenko_tools::build {

namespace {

// These three keyword lists set the order in which the walk visits children, and so the order in
// which chunks come out.
constexpr std::string_view kCompositions[] = {"allOf", "anyOf", "oneOf"};
constexpr std::string_view kConditionals[] = {"if", "then", "else"};
constexpr std::string_view kObjectKeywords[] = {"contains", "propertyNames", "additionalProperties"};

// An object of members given in ascending key order, its member list allocated once (the
// walk makes a few small objects per property, so growing each list member by member showed).
template <class... Members>
json::Value sorted_object(Members&&... members) {
  // Callers pass members in ascending key order with no duplicates, as from_sorted_unique expects.
  std::vector<json::Member> list;
  list.reserve(sizeof...(Members));
  (list.push_back(std::forward<Members>(members)), ...);
  return json::Value(json::Object::from_sorted_unique(std::move(list)));
}

json::Value plain_segment(std::string_view kind) {
  return sorted_object(json::Member("type", json::Value(kind)));
}

// For example, ("anyOf", 2) gives {"index":2,"type":"anyOf"}, with "index" before "type" to keep
// the keys sorted.
json::Value index_segment(std::string_view kind, size_t index) {
  return sorted_object(json::Member("index", json::Value(static_cast<uint64_t>(index))),
                       json::Member("type", json::Value(kind)));
}

// A segment with a "name" or "pattern" member ("name" and "pattern" both sort before "type").
json::Value keyed_segment(std::string_view key, std::string_view text, std::string_view kind) {
  return sorted_object(json::Member(std::string(key), json::Value(text)), json::Member("type", json::Value(kind)));
}

json::Value wrap_one(std::string_view key, json::Value inner) {
  return sorted_object(json::Member(std::string(key), std::move(inner)));
}

// Produces {key:[inner]}.
json::Value wrap_in_array(std::string_view key, json::Value inner) {
  json::Array a;
  a.push_back(std::move(inner));
  return wrap_one(key, json::Value(std::move(a)));
}

// Returns an empty view when the member is missing or is not a string. The view points into `v`.
std::string_view string_member(const json::Value& v, std::string_view key) {
  const json::Value* m = v.get(key);
  return m != nullptr && m->is_string() ? std::string_view(m->as_string()) : std::string_view();
}

// Recursive walk over a schema in which path_ always holds the route from the root to the current
// node. Optional properties are moved out through sink_, while required ones stay in place.
class Walker {
 public:
  Walker(std::string_view tool_id, json::Array path, const RawChunkSink& sink)
      : tool_id_(tool_id), path_(std::move(path)), sink_(sink) {
    // Counting starts from the path it is given, so when a walk resumes below earlier properties
    // the depth limit still covers the outer levels.
    for (const json::Value& seg : path_) property_depth_ += string_member(seg, "type") == "properties";
  }

  // Non-objects are skipped. Siblings are handled in a fixed order: compositions, if/then/else,
  // not, items, the object keywords, then properties.
  void node(json::Value& v) {
    json::Object* o = v.if_object();
    if (o == nullptr) return;
    compositions(*o);
    for (std::string_view kw : kConditionals) {
      if (json::Value* child = o->find(kw)) enter(*child, plain_segment(kw));
    }
    if (json::Value* child = o->find("not")) enter(*child, plain_segment("not"));
    // An array of items is the tuple form and each entry gets an index. A single object is one
    // schema, and any other value is left alone.
    if (json::Value* items = o->find("items")) {
      if (json::Array* a = items->if_array()) {
        array_items(*a);
      } else if (items->is_object()) {
        enter(*items, plain_segment("items"));
      }
    }
    miscellaneous(*o);
    properties(*o);
  }

  void compositions(json::Object& o) {
    for (std::string_view kw : kCompositions) {
      json::Value* v = o.find(kw);
      if (v == nullptr || !v->is_array()) continue;
      json::Array& branches = v->as_array();
      for (size_t i = 0; i < branches.size(); ++i) enter(branches[i], index_segment(kw, i));
    }
  }

  void array_items(json::Array& items) {
    for (size_t i = 0; i < items.size(); ++i) enter(items[i], index_segment("items", i));
  }

  void miscellaneous(json::Object& o) {
    for (std::string_view kw : kObjectKeywords) {
      json::Value* v = o.find(kw);
      if (v != nullptr && v->is_object()) enter(*v, plain_segment(kw));
    }
    if (json::Value* patterns = o.find("patternProperties"); patterns != nullptr && patterns->is_object()) {
      for (auto& [pattern, value] : patterns->as_object()) {
        enter(value, keyed_segment("pattern", pattern, "patternProperties"));
      }
    }
  }

 private:
  // Pushing before the recursion and popping after it keeps path_ equal to the route of the node
  // being visited.
  void enter(json::Value& child, json::Value seg) {
    path_.push_back(std::move(seg));
    node(child);
    path_.pop_back();
  }

  // The required names are views into the "required" array, which stays in `o` while "properties"
  // is rebuilt below.
  void properties(json::Object& o) {
    json::Value* props = o.find("properties");
    if (props == nullptr || !props->is_object()) return;
    std::unordered_set<std::string_view> required;
    if (const json::Value* req = o.find("required"); req != nullptr && req->is_array()) {
      for (const json::Value& r : req->as_array()) {
        if (r.is_string()) required.insert(r.as_string());
      }
    }
    std::vector<json::Member> kept;
    for (auto& [name, value] : props->as_object()) {
      // The property's own subtree is walked first, so its nested optional properties are already
      // split off before the property itself is kept or sent on.
      path_.push_back(keyed_segment("name", name, "properties"));
      // At the limit the property's schema stays whole in its chunk (or inline, when required).
      if (++property_depth_ < kMaxPropertyDepth) node(value);
      // Properties are visited in the object's sorted key order, so `kept` stays sorted and unique
      // for from_sorted_unique. Values moved to the sink leave moved-from entries behind, and
      // these are dropped when the object is replaced.
      if (required.contains(name)) {
        kept.emplace_back(std::move(name), std::move(value));
      } else {
        sink_(path_, std::move(value));
      }
      // The pop and the decrement come after the sink call, so the sink sees the path including
      // this property's own segment.
      path_.pop_back();
      --property_depth_;
    }
    *props = json::Value(json::Object::from_sorted_unique(std::move(kept)));
  }

  std::string_view tool_id_;
  json::Array path_;
  // How many "properties" segments path_ holds.
  size_t property_depth_ = 0;
  // Held by reference, so the sink must outlive the Walker; every caller here builds it on its own
  // stack.
  const RawChunkSink& sink_;
};

// Captures `chunks` by reference and tool_id as a view, so both must outlive the sink. Each chunk
// copies the segment path.
RawChunkSink collect_into(std::string_view tool_id, std::vector<PropertyChunk>& chunks) {
  return [tool_id, &chunks](const json::Array& segments, json::Value processed) {
    chunks.push_back(PropertyChunk{segments, build_property_file(tool_id, segments, std::move(processed))});
  };
}

// One level of the wrapping around a chunk's schema: an object with one member `key`, whose
// value is the next level, or an array holding it when `in_array`.
struct Layer {
  std::string_view key;
  bool in_array;
};

// Each level indents by two spaces.
void newline_indent(int level, std::string& out) {
  out += '\n';
  out.append(static_cast<size_t>(level) * 2, ' ');
}

}  // namespace

// "type" is set first. An extra member with the key "type" then replaces `kind`.
json::Value segment(std::string_view kind, const json::Object& extra) {
  json::Object o;
  o.push_back_sorted("type", json::Value(kind));
  for (const auto& [key, value] : extra) o.insert_or_assign(key, value);
  return json::Value(std::move(o));
}

// Wraps from the innermost level out by reading the segments in reverse. For [properties "a",
// anyOf 1] around schema S, the result is {"properties":{"a":{"anyOf":[S]}}}. The branch index is
// not kept, and segment kinds not listed here add no level.
json::Value build_property_file(std::string_view tool_id, const json::Array& segments, json::Value processed) {
  json::Value inner = std::move(processed);
  for (auto it = segments.rbegin(); it != segments.rend(); ++it) {
    const json::Value& seg = *it;
    std::string_view kind = string_member(seg, "type");
    if (kind == "allOf" || kind == "anyOf" || kind == "oneOf") {
      inner = wrap_in_array(kind, std::move(inner));
    } else if (kind == "if" || kind == "then" || kind == "else" || kind == "not" || kind == "contains" ||
               kind == "propertyNames" || kind == "additionalProperties") {
      inner = wrap_one(kind, std::move(inner));
    } else if (kind == "items") {
      // Tuple items carry an index and wrap in an array, while single-schema items wrap in an
      // object.
      inner = seg.get("index") != nullptr ? wrap_in_array(kind, std::move(inner)) : wrap_one(kind, std::move(inner));
    } else if (kind == "patternProperties") {
      inner = wrap_one(kind, wrap_one(string_member(seg, "pattern"), std::move(inner)));
    } else if (kind == "properties") {
      inner = wrap_one(kind, wrap_one(string_member(seg, "name"), std::move(inner)));
    }
  }
  // The three members are given in sorted key order.
  return sorted_object(json::Member("id", json::Value(tool_id)), json::Member("inputSchema", std::move(inner)),
                       json::Member("name", json::Value(tool_id)));
}

// Takes the node by value, walks it, and returns it with its optional properties moved out into
// `chunks`.
json::Value process_node(json::Value node, std::string_view tool_id, const json::Array& segments,
                         std::vector<PropertyChunk>& chunks) {
  // The sink lives until the end of this function, which is longer than the temporary Walker it
  // serves.
  RawChunkSink sink = collect_into(tool_id, chunks);
  Walker(tool_id, segments, sink).node(node);
  return node;
}

void handle_logical_compositions(json::Object& node, std::string_view tool_id, const json::Array& segments,
                                 std::vector<PropertyChunk>& chunks) {
  RawChunkSink sink = collect_into(tool_id, chunks);
  // Runs only the compositions step, starting from `segments` as the path.
  Walker(tool_id, segments, sink).compositions(node);
}

void handle_array_properties(json::Array& items, std::string_view tool_id, const json::Array& segments,
                             std::vector<PropertyChunk>& chunks) {
  RawChunkSink sink = collect_into(tool_id, chunks);
  Walker(tool_id, segments, sink).array_items(items);
}

void handle_miscellaneous_keywords(json::Object& node, std::string_view tool_id, const json::Array& segments,
                                   std::vector<PropertyChunk>& chunks) {
  RawChunkSink sink = collect_into(tool_id, chunks);
  Walker(tool_id, segments, sink).miscellaneous(node);
}

// Writes the same document as build_property_file, but as indented text, without building the
// wrapper values.
void append_property_file_pretty(std::string_view tool_id, const json::Array& segments, const json::Value& processed,
                                 std::string& out) {
  // The levels from the outside in, as build_property_file wraps from the inside out.
  std::vector<Layer> layers;
  for (const json::Value& seg : segments) {
    std::string_view kind = string_member(seg, "type");
    if (kind == "allOf" || kind == "anyOf" || kind == "oneOf") {
      layers.push_back(Layer{kind, true});
    } else if (kind == "if" || kind == "then" || kind == "else" || kind == "not" || kind == "contains" ||
               kind == "propertyNames" || kind == "additionalProperties") {
      layers.push_back(Layer{kind, false});
    } else if (kind == "items") {
      layers.push_back(Layer{kind, seg.get("index") != nullptr});
    } else if (kind == "patternProperties") {
      layers.push_back(Layer{kind, false});
      layers.push_back(Layer{string_member(seg, "pattern"), false});
    } else if (kind == "properties") {
      layers.push_back(Layer{kind, false});
      layers.push_back(Layer{string_member(seg, "name"), false});
    }
  }
  out += "{\n  \"id\": ";
  json::append_quoted(tool_id, out);
  out += ",\n  \"inputSchema\": ";
  // Level 1 is the indent of the "inputSchema" member. Each layer opens a brace and puts its key
  // one level deeper. With one "properties" layer named "a", `processed` is written at level 3
  // after "a": .
  int level = 1;
  for (const Layer& l : layers) {
    out += '{';
    newline_indent(level + 1, out);
    json::append_quoted(l.key, out);
    out += ": ";
    ++level;
    if (l.in_array) {
      out += '[';
      newline_indent(level + 1, out);
      ++level;
    }
  }
  json::append_pretty(processed, out, level);
  // Closes in reverse order, with an array's bracket before the brace of the object that holds it,
  // and each closer placed one level out.
  for (auto it = layers.rbegin(); it != layers.rend(); ++it) {
    if (it->in_array) {
      --level;
      newline_indent(level, out);
      out += ']';
    }
    --level;
    newline_indent(level, out);
    out += '}';
  }
  out += ",\n  \"name\": ";
  json::append_quoted(tool_id, out);
  out += "\n}";
}

// Chunks reach the sink as complete property files. tool_id is copied into this frame and lives
// through the whole walk.
json::Value decompose_tool_schema_into(const json::Value& entry, const ChunkSink& sink) {
  std::string tool_id(string_member(entry, "id"));
  return decompose_tool_schema_raw(entry, [&](const json::Array& segments, json::Value processed) {
    sink(segments, build_property_file(tool_id, segments, std::move(processed)));
  });
}

json::Value decompose_tool_schema_raw(const json::Value& entry, const RawChunkSink& sink) {
  std::string tool_id(string_member(entry, "id"));
  // The schema is copied out of the entry, so the walk changes only the copy. When full_schema or
  // its inputSchema is missing, the description stays empty and the walk is skipped.
  const json::Value* full = entry.get("full_schema");
  std::string description;
  json::Value schema;
  if (full != nullptr && full->is_object()) {
    description = string_member(*full, "description");
    if (const json::Value* s = full->get("inputSchema")) schema = *s;
  }
  // The walk starts with an empty path, so the property depth starts at 0.
  if (schema.is_object()) Walker(tool_id, json::Array(), sink).node(schema);
  return sorted_object(json::Member("description", json::Value(std::move(description))),
                       json::Member("id", json::Value(tool_id)), json::Member("inputSchema", std::move(schema)),
                       json::Member("name", json::Value(tool_id)));
}

Decomposition decompose_tool_schema(const json::Value& entry) {
  Decomposition out;
  // The id view passed to collect_into points into `entry`, which outlives the call.
  out.root = decompose_tool_schema_raw(entry, collect_into(string_member(entry, "id"), out.chunks));
  return out;
}

}  // namespace plenko_tools::build
