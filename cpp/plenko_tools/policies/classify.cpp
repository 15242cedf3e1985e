/*
 * Sorts catalog items into kinds from their "file_path" member and their "id" or "name". A chunk's
 * path yields its decomposed key and its root tool key: equal keys mark a tool's root chunk,
 * different keys an optional-property chunk. System versus MCP follows whether has_mcp_prefix
 * accepts the tool id, and the combined predicates require both tests. chunk_info gathers a
 * chunk's kind and tool id, trying paths::chunk_path_view first and building the keys as strings
 * only when that route declines. The pass-through functions ask tool_pass_through about each tool
 * id.
 */
#include "plenko_tools/policies/classify.h"

#include <algorithm>

#include "plenko_tools/json_util.h"
#include "plenko_tools/paths.h"

namespace plenko_tools::policies {

namespace {

// The decomposed key and root tool key of a chunk's path; both absent when the item has no
// non-empty path text.
struct ChunkKeys {
  std::optional<std::string> key;
  std::optional<std::string> root;
  bool both() const { return key && root; }
};

ChunkKeys chunk_keys(const json::Value& item) {
  std::optional<std::string> path = chunk_path_text(item);
  // A missing or empty path leaves both keys absent, so every key-based predicate below returns
  // false for that item.
  if (!path || path->empty()) return {};
  return ChunkKeys{paths::to_decomposed_key(*path), paths::get_root_tool_key(*path)};
}

}  // namespace

// A missing member gives ""; a string "x" gives x and the number 3 gives "3".
std::string str_field(const json::Value& value, std::string_view key) {
  const json::Value* member = value.get(key);
  return member ? json_util::value_to_string(*member) : std::string();
}

std::string chunk_tool_id(const json::Value& item) {
  const json::Object* obj = item_object(item);
  if (obj == nullptr) return {};
  // "id" is taken before "name", even when its value is null, which gives the text "null".
  if (const json::Value* id = obj->find("id")) return json_util::value_to_string(*id);
  if (const json::Value* name = obj->find("name")) return json_util::value_to_string(*name);
  return {};
}

std::optional<std::string> chunk_path_text(const json::Value& item) {
  const json::Value* path = item.get("file_path");
  if (path == nullptr) return std::nullopt;
  // A non-string value becomes its display text, so the number 5 gives "5", from which no key
  // follows.
  return json_util::value_to_string(*path);
}

// These two are exact opposites, so each item is one or the other; an item with neither id nor
// name gets "" and falls where has_mcp_prefix("") puts it.
bool is_system_chunk(const json::Value& item) { return !has_mcp_prefix(chunk_tool_id(item)); }
bool is_non_system_chunk(const json::Value& item) { return has_mcp_prefix(chunk_tool_id(item)); }

// With the defaults, "schemas/decomposed/t.json" is its own root, and
// "schemas/decomposed/t/opt.json" has the root "schemas/decomposed/t.json", which makes it an
// optional-property chunk.
bool is_decomposed_tool_root_chunk(const json::Value& item) {
  ChunkKeys keys = chunk_keys(item);
  return keys.both() && *keys.key == *keys.root;
}

bool is_decomposed_optional_property_chunk(const json::Value& item) {
  ChunkKeys keys = chunk_keys(item);
  return keys.both() && *keys.key != *keys.root;
}

bool is_direct_root_optional_property_chunk(const json::Value& item) {
  ChunkKeys keys = chunk_keys(item);
  if (!keys.both() || *keys.key == *keys.root) return false;
  paths::PathConfig cfg = paths::snapshot();
  std::vector<std::string> parts = paths::components(*keys.key);
  std::vector<std::string> root = paths::components(cfg.decomposed_root.string());
  // With the default root, "schemas/decomposed/t/opt.json" is two parts past the root and counts,
  // while "schemas/decomposed/t/a/b.json" is three parts past it and does not.
  if (parts.size() < root.size() || !std::equal(root.begin(), root.end(), parts.begin())) return false;
  // Keys are built from JSON text, which is valid UTF-8, so the component is already text.
  return parts.size() - root.size() == 2 && parts.back().ends_with(cfg.json_ext);
}

bool is_system_root_chunk(const json::Value& item) {
  return is_system_chunk(item) && is_decomposed_tool_root_chunk(item);
}
bool is_mcp_root_chunk(const json::Value& item) {
  return is_non_system_chunk(item) && is_decomposed_tool_root_chunk(item);
}
bool is_system_optional_chunk(const json::Value& item) {
  return is_system_chunk(item) && is_decomposed_optional_property_chunk(item);
}
bool is_mcp_optional_chunk(const json::Value& item) {
  return is_non_system_chunk(item) && is_decomposed_optional_property_chunk(item);
}

std::string root_tool_id_from_chunk(const json::Value& item) {
  if (!item.is_object()) return {};
  std::optional<std::string> path = chunk_path_text(item);
  // A missing path is passed as "", which has no decomposed key, so the id falls back to "id" or
  // "name".
  if (std::optional<std::string> root = paths::get_root_tool_key(path ? *path : std::string())) {
    // An item at "schemas/decomposed/t/opt.json" gives the root "schemas/decomposed/t.json" and
    // the id "t", whatever its own id field says.
    return paths::tool_id_from_decomposed_rel(*root);
  }
  return chunk_tool_id(item);
}

// Takes a snapshot on every call; batches should use chunk_infos with one PathConfig.
ChunkInfo chunk_info(const json::Value& item) { return chunk_info(item, paths::snapshot()); }

ChunkInfo chunk_info(const json::Value& item, const paths::PathConfig& cfg) {
  ChunkInfo info;
  if (!item.is_object()) return info;
  std::optional<paths::DecomposedKeys> keys;
  const json::Value* path = item.get("file_path");
  if (path != nullptr) {
    // A string member is its own display text; only other values need the compact form.
    if (const std::string* text = path->if_string()) {
      // An empty path text skips all key work, so tool_id comes from chunk_tool_id and the kind is
      // left at its default.
      if (!text->empty()) {
        if (std::optional<paths::ChunkPathView> view = paths::chunk_path_view(*text, cfg)) {
          // The common case, answered without building the keys.
          if (view->kind == paths::ChunkPathView::Kind::none) {
            info.tool_id = chunk_tool_id(item);
          } else {
            info.kind = view->kind == paths::ChunkPathView::Kind::root ? ChunkKind::root : ChunkKind::optional;
            info.tool_id = view->tool_id;
          }
          return info;
        }
        // The settings or the path lie outside the view route, so the keys are built as strings.
        keys = paths::decomposed_keys(*text, cfg);
      }
    } else {
      // A non-string path is read through its display text; a number gives its digits, which hold
      // no key pair.
      keys = paths::decomposed_keys(json_util::value_to_string(*path), cfg);
    }
  }
  if (keys && keys->root_key) {
    // A root key exists only where a key does, so this check only guards the dereference.
    if (keys->key) info.kind = *keys->key == *keys->root_key ? ChunkKind::root : ChunkKind::optional;
    info.tool_id = paths::tool_id_from_decomposed_rel(*keys->root_key, cfg);
  } else {
    info.tool_id = chunk_tool_id(item);
  }
  return info;
}

// Every item uses the caller's one PathConfig, so the whole batch agrees even if configure runs
// meanwhile.
std::vector<ChunkInfo> chunk_infos(const json::Array& items, const paths::PathConfig& cfg) {
  std::vector<ChunkInfo> infos;
  infos.reserve(items.size());
  for (const json::Value& item : items) infos.push_back(chunk_info(item, cfg));
  return infos;
}

bool anthropic_tool_is_mcp(const json::Value& tool) {
  const json::Value* name = tool.get("name");
  // A tool whose name is missing is never MCP.
  return name != nullptr && has_mcp_prefix(json_util::value_to_string(*name));
}

bool anthropic_tool_is_system(const json::Value& tool) {
  // A non-object is never system; an object whose name is missing or lacks the prefix is.
  if (!tool.is_object()) return false;
  const json::Value* name = tool.get("name");
  return name == nullptr || !has_mcp_prefix(json_util::value_to_string(*name));
}

// One answer per id, in the same order as the ids.
std::vector<bool> batch_tool_pass_through(const PolicyContext& ctx, const std::vector<std::string>& tool_ids) {
  std::vector<bool> out;
  out.reserve(tool_ids.size());
  for (const std::string& id : tool_ids) out.push_back(tool_pass_through(ctx, id));
  return out;
}

// Non-objects, tools with no name and tools with an empty name text are skipped; the first
// remaining tool that is not passed through makes the answer false, and an empty list gives true.
bool request_pass_through(const PolicyContext& ctx, const json::Array& tools) {
  for (const json::Value& tool : tools) {
    if (!tool.is_object()) continue;
    const json::Value* name = tool.get("name");
    if (name == nullptr) continue;
    std::string text = json_util::value_to_string(*name);
    if (text.empty()) continue;
    if (!tool_pass_through(ctx, text)) return false;
  }
  return true;
}

}  // namespace plenko_tools::policies
