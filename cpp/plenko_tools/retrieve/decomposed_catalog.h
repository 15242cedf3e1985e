// The decomposed catalog: the chunks a tool schema is recomposed from, keyed by decomposed key
// ("schemas/decomposed/t.json" for a tool's root chunk, "schemas/decomposed/t/a/b.json" for
// an optional-property chunk).
//
// Built from the chunk files of a catalog index or from the "json" items of catalog data;
// both keep JSON objects only, while a map handed in whole may hold any JSON value. Lookups
// by key are exact; only resolve_key turns a path into a key. A plain value without a lock
// of its own: share it between threads for reading only.
//
// A catalog may lie over a base catalog that it only reads (one shared between requests): it
// then answers as the base with its own entries put in on top, and the base is never changed.
// An entry may also be borrowed: the catalog then holds a reference to a value that lives
// elsewhere (a request's own items) instead of a copy.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/json/value.h"
#include "plenko_tools/build_index.h"
#include "plenko_tools/paths.h"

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
  // Empty over `base`, which must outlive this catalog and stay unchanged while it is read.
  explicit DecomposedCatalog(const DecomposedCatalog* base) : base_(base) {}

  // The chunk files of a catalog's file map (path -> text pairs, in any order): a file is
  // kept when its path starts with the configured decomposed prefix and ends with the JSON
  // extension (exact bytes) and its text parses as a JSON object; its path is the key.
  template <class Files>
  static DecomposedCatalog from_files(const Files& files) {
    return from_files(files, paths::snapshot());
  }
  // The same under path settings the caller read.
  template <class Files>
  static DecomposedCatalog from_files(const Files& files, const paths::PathConfig& cfg) {
    DecomposedCatalog catalog;
    const ChunkFileRule rule{cfg.decomposed_prefix, cfg.json_ext};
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
  // Stores a reference to `value` under `key`, replacing any value held there: no copy and no
  // comparison. `value` must outlive this catalog and stay unchanged while it is read.
  void insert_borrowed(std::string_view key, const json::Value& value);
  // insert_copy of every chunk from_catalog_dict(data) would hold, in the same order.
  void insert_from_catalog_dict(const json::Value& data);
  // Moves every entry of `other` in (borrowed ones stay borrowed), replacing values held under
  // the same keys (the entries of other's base, if any, are not taken).
  void take_all(DecomposedCatalog&& other);

  // Calls visit(key, value) for every entry: its own, then the base's it does not hide.
  template <class Visit>
  void for_each_entry(Visit&& visit) const {
    for (const DecomposedCatalog* layer = this; layer != nullptr; layer = layer->base_) {
      for (const auto& [key, value] : layer->map_) {
        if (!hidden_above(layer, key)) visit(key, value);
      }
      for (const auto& [key, value] : layer->borrowed_) {
        if (!hidden_above(layer, key)) visit(key, *value);
      }
    }
  }
  size_t size() const;
  bool empty() const { return size() == 0; }

 private:
  // Which files of a file map are chunk files; the settings are read once per build.
  struct ChunkFileRule {
    std::string prefix;
    std::string ext;
  };
  void add_chunk_file(const ChunkFileRule& rule, std::string_view path, std::string_view text);

  // Whether a layer from this one down to (not including) `layer` holds `key`.
  bool hidden_above(const DecomposedCatalog* layer, const std::string& key) const {
    for (const DecomposedCatalog* above = this; above != layer; above = above->base_) {
      if (above->holds(key)) return true;
    }
    return false;
  }
  bool holds(std::string_view key) const { return map_.contains(key) || borrowed_.contains(key); }
  // The entry under `key` in this catalog or its base, own first: its stored key and value,
  // or nulls.
  struct Entry {
    const std::string* key = nullptr;
    const json::Value* value = nullptr;
  };
  Entry find(std::string_view key) const;
  // Drops the borrowed entry under `key`, if any (an owned one is about to take its place).
  void forget_borrowed(std::string_view key);

  Map map_;
  // Never holds a key that map_ holds.
  KeyMap<const json::Value*> borrowed_;
  const DecomposedCatalog* base_ = nullptr;
};

}  // namespace plenko_tools::retrieve
