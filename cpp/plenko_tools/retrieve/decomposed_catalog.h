// The decomposed catalog: the chunks a tool schema is recomposed from, keyed by decomposed key
// ("schemas/decomposed/t.json" for a tool's root chunk, "schemas/decomposed/t/a/b.json" for
// an optional-property chunk).
//
// Built from the chunk files of a catalog index or from the "json" items of catalog data;
// both keep JSON objects only, while a map handed in whole may hold any JSON value. Lookups
// by key are exact; only resolve_key turns a path into a key. A plain value without a lock
// of its own: share it between threads for reading only.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/json/value.h"
#include "plenko_tools/build_index.h"

namespace plenko_tools::retrieve {

namespace json = platform::json;

// Looked up by string_view without building a key string.
struct KeyHash {
  using is_transparent = void;
  size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};
template <class V>
using KeyMap = std::unordered_map<std::string, V, KeyHash, std::equal_to<>>;

class DecomposedCatalog {
 public:
  using Map = KeyMap<json::Value>;

  DecomposedCatalog() = default;
  explicit DecomposedCatalog(Map map) : map_(std::move(map)) {}

  // The chunk files of a catalog's file map (path -> text pairs, in any order): a file is
  // kept when its path starts with the configured decomposed prefix and ends with the JSON
  // extension (exact bytes) and its text parses as a JSON object; its path is the key.
  template <class Files>
  static DecomposedCatalog from_files(const Files& files) {
    DecomposedCatalog catalog;
    ChunkFileRule rule = ChunkFileRule::configured();
    for (const auto& [path, text] : files) catalog.add_chunk_file(rule, path, text);
    return catalog;
  }
  // Every chunk file of a catalog index.
  static DecomposedCatalog from_catalog_index(const build::CatalogIndex& index) { return from_files(index.files); }
  // Every object "content" of data["json"] under the decomposed key of its "file_path".
  static DecomposedCatalog from_catalog_dict(const json::Value& data);

  // The stored key for a path: its decomposed key when stored, else the path itself when
  // stored, else none. The view points at the map's own key and lives as long as it does.
  std::optional<std::string_view> resolve_key(std::string_view path) const;
  const json::Value* get_json(std::string_view key) const;
  bool has_json(std::string_view key) const { return get_json(key) != nullptr; }

  // Stores `value` under `key`, replacing any value held there.
  void insert(std::string key, json::Value value);
  // The same with a copy of `value`, made only when the value held there differs (survivors
  // of a request are mostly the store's own chunks, and comparing costs less than copying).
  void insert_copy(std::string_view key, const json::Value& value);
  // insert_copy of every chunk from_catalog_dict(data) would hold, in the same order.
  void insert_from_catalog_dict(const json::Value& data);
  // Moves every entry of `other` in, replacing values held under the same keys.
  void take_all(DecomposedCatalog&& other);

  const Map& entries() const { return map_; }
  size_t size() const { return map_.size(); }
  bool empty() const { return map_.empty(); }

 private:
  // Which files of a file map are chunk files; the settings are read once per build.
  struct ChunkFileRule {
    std::string prefix;
    std::string ext;
    static ChunkFileRule configured();
  };
  void add_chunk_file(const ChunkFileRule& rule, std::string_view path, std::string_view text);

  Map map_;
};

}  // namespace plenko_tools::retrieve
