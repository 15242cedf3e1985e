/*
 * Implements the layered chunk store: each catalog holds owned values in map_ and references in
 * borrowed_, and may sit over a read-only base. Lookups walk the layers from the top and check
 * owned before borrowed in each layer, so the first layer holding a key answers. Writes go only to
 * the top layer, and each write first removes the other store's entry under that key, so map_ and
 * borrowed_ never share a key. Entries come from chunk files, catalog "json" items, whole maps or
 * another catalog's contents.
 */
#include "plenko_tools/retrieve/decomposed_catalog.h"

#include "platform/json/parse.h"
#include "plenko_tools/paths.h"

namespace plenko_tools::retrieve {

void DecomposedCatalog::add_chunk_file(const ChunkFileRule& rule, std::string_view path, std::string_view text) {
  // The prefix and extension checks are byte-exact and run before parsing, so files that are not
  // chunks are never parsed.
  if (!path.starts_with(rule.prefix) || !path.ends_with(rule.ext)) return;
  // Only objects are chunks: metadata arrays and broken files are not schema parts.
  auto parsed = json::parse(text);
  if (!parsed || !parsed->is_object()) return;
  // A later file with the same path replaces the earlier one.
  map_.insert_or_assign(std::string(path), std::move(*parsed));
}

namespace {

// Calls add(key, content) for each "json" item of catalog data that holds a chunk.
template <class Add>
void for_each_chunk_item(const json::Value& data, Add&& add) {
  const json::Value* items = data.get("json");
  if (items == nullptr || !items->is_array()) return;
  for (const json::Value& item : items->as_array()) {
    const json::Value* path = item.get("file_path");
    const json::Value* content = item.get("content");
    if (path == nullptr || !path->is_string() || content == nullptr || !content->is_object()) continue;
    // Items whose path has no decomposed key are skipped; when a key repeats, the last content
    // wins.
    if (std::optional<std::string> key = paths::to_decomposed_key(path->as_string())) add(std::move(*key), *content);
  }
}

}  // namespace

DecomposedCatalog DecomposedCatalog::from_catalog_dict(const json::Value& data) {
  DecomposedCatalog catalog;
  for_each_chunk_item(data, [&](std::string key, const json::Value& content) {
    catalog.map_.insert_or_assign(std::move(key), content);
  });
  return catalog;
}

void DecomposedCatalog::insert_from_catalog_dict(const json::Value& data) {
  for_each_chunk_item(data, [&](std::string key, const json::Value& content) { insert_copy(key, content); });
}

void DecomposedCatalog::forget_borrowed(std::string_view key) {
  if (auto b = borrowed_.find(key); b != borrowed_.end()) borrowed_.erase(b);
}

void DecomposedCatalog::insert_copy(std::string_view key, const json::Value& value) {
  forget_borrowed(key);
  auto it = map_.find(key);
  if (it != map_.end()) {
    // Assigning only on a difference spares a copy when the survivor equals what is held.
    if (!(it->second == value)) it->second = value;
    return;
  }
  // The base is read only: an equal value there needs no entry of its own.
  if (base_ != nullptr) {
    // Returning leaves the key unset in this layer, so find still reaches the equal base value.
    if (const Entry below = base_->find(key); below.value != nullptr && *below.value == value) return;
  }
  map_.emplace(std::string(key), value);
}

void DecomposedCatalog::insert_borrowed(std::string_view key, const json::Value& value) {
  // Erasing the owned entry keeps borrowed_ free of any key that map_ holds.
  if (auto it = map_.find(key); it != map_.end()) map_.erase(it);
  if (auto b = borrowed_.find(key); b != borrowed_.end()) {
    b->second = &value;
    return;
  }
  borrowed_.emplace(std::string(key), &value);
}

DecomposedCatalog::Entry DecomposedCatalog::find(std::string_view key) const {
  for (const DecomposedCatalog* layer = this; layer != nullptr; layer = layer->base_) {
    if (auto it = layer->map_.find(key); it != layer->map_.end()) return Entry{&it->first, &it->second};
    if (auto b = layer->borrowed_.find(key); b != layer->borrowed_.end()) return Entry{&b->first, b->second};
  }
  return Entry{};
}

size_t DecomposedCatalog::size() const {
  // Without a base nothing is hidden and the two stores never share a key, so their sizes add
  // directly; with a base, shadowed base keys must not count twice, so the entries are walked.
  if (base_ == nullptr) return map_.size() + borrowed_.size();
  size_t n = 0;
  for_each_entry([&](const std::string&, const json::Value&) { ++n; });
  return n;
}

std::optional<std::string_view> DecomposedCatalog::resolve_key(std::string_view path) const {
  // An empty catalog, base included, answers none without computing the decomposed key.
  if (map_.empty() && borrowed_.empty() && (base_ == nullptr || base_->empty())) return std::nullopt;
  if (std::optional<std::string> key = paths::to_decomposed_key(path)) {
    if (const Entry entry = find(*key); entry.key != nullptr) return std::string_view(*entry.key);
  }
  // The raw path is tried second, so when a path's decomposed key is stored, that key wins.
  if (const Entry entry = find(path); entry.key != nullptr) return std::string_view(*entry.key);
  return std::nullopt;
}

const json::Value* DecomposedCatalog::get_json(std::string_view key) const { return find(key).value; }

void DecomposedCatalog::insert(std::string key, json::Value value) {
  forget_borrowed(key);
  map_.insert_or_assign(std::move(key), std::move(value));
}

void DecomposedCatalog::take_all(DecomposedCatalog&& other) {
  while (!other.map_.empty()) {
    // Extracting the node moves the key and value without copying them; if the key already exists
    // here, insert hands the node back and its value replaces the held one.
    auto node = other.map_.extract(other.map_.begin());
    forget_borrowed(node.key());
    auto moved = map_.insert(std::move(node));
    if (!moved.inserted) moved.position->second = std::move(moved.node.mapped());
  }
  // Borrowed entries stay references, so their values must outlive this catalog as well.
  for (const auto& [key, value] : other.borrowed_) insert_borrowed(key, *value);
  other.borrowed_.clear();
}

}  // namespace plenko_tools::retrieve
