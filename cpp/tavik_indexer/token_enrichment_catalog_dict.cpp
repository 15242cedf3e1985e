// The catalog dict of a file map; see token_enrichment.h.
#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "platform/json/parse.h"
#include "platform/path.h"
#include "tavik_indexer/paths.h"
#include "tavik_indexer/token_enrichment.h"

namespace tavik_indexer::token_enrichment {

namespace json = platform::json;
namespace build = plenko_tools::build;

namespace {

// file path → count, from the decomposed metadata; a listed file without a stored count is
// counted from its text, one that is not in the map counts 0; a later entry for a path
// replaces an earlier one. Looked up in ascending key order, as the catalog dict walks its
// keys, so one forward pass over the sorted entries serves every lookup.
class TokenCounts {
 public:
  explicit TokenCounts(const FileMap& files) {
    if (files.empty()) return;
    auto meta = files.find(std::string(build::kDecomposedMetadataPath));
    if (meta == files.end()) return;
    auto parsed = json::parse(meta->second);
    if (!parsed) return;
    metadata_ = std::move(*parsed);
    const json::Array* entries = metadata_.if_array();
    if (entries == nullptr) {
      const json::Value* inner = metadata_.get("files");
      if (inner != nullptr) entries = inner->if_array();
    }
    if (entries == nullptr) return;
    for (const json::Value& entry : *entries) {
      const json::Object* o = entry.if_object();
      if (o == nullptr || o->empty()) continue;
      const json::Value* fp = o->find("file_path");
      if (fp == nullptr || !fp->is_string()) continue;
      uint64_t count = 0;
      if (const json::Value* stored = o->find("token_count"); stored != nullptr && stored->kind() == json::Value::Kind::UInt) {
        count = stored->as_u64();
      } else if (auto file = files.find(fp->as_string()); file != files.end()) {
        count = catalog_file_token_count(file->first, file->second);
      }
      counts_.emplace_back(fp->as_string(), count);
    }
    // Stable, so the last of equal paths is the entry that counts.
    std::stable_sort(counts_.begin(), counts_.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  }

  // The count of `key`; keys must come in ascending order from one call to the next.
  std::optional<uint64_t> next(std::string_view key) {
    while (cursor_ < counts_.size() && counts_[cursor_].first < key) ++cursor_;
    std::optional<uint64_t> found;
    while (cursor_ < counts_.size() && counts_[cursor_].first == key) found = counts_[cursor_++].second;
    return found;
  }

 private:
  json::Value metadata_;  // owns the path texts that counts_ views
  std::vector<std::pair<std::string_view, uint64_t>> counts_;
  size_t cursor_ = 0;
};

// Lines of a text: every "\n" ends one, a last line without "\n" counts, "" has none.
uint64_t line_count(std::string_view text) {
  uint64_t n = static_cast<uint64_t>(std::count(text.begin(), text.end(), '\n'));
  if (!text.empty() && text.back() != '\n') ++n;
  return n;
}

void add_token_count(json::Object& item, TokenCounts& counts, const std::string& key) {
  if (auto n = counts.next(key)) item.push_back_sorted("token_count", json::Value(*n));
}

}  // namespace

json::Value catalog_dict_with_tokens(const FileMap& files, const json::Array& tools, std::string_view catalog_prefix) {
  paths::PathConfig cfg = paths::snapshot();
  TokenCounts counts(files);

  std::vector<const std::string*> keys;
  for (const auto& [key, text] : files) {
    if (key.starts_with(cfg.decomposed_prefix)) keys.push_back(&key);
  }
  std::sort(keys.begin(), keys.end(), [](const std::string* a, const std::string* b) { return *a < *b; });

  json::Array json_items;
  json::Array md_items;
  for (const std::string* key : keys) {
    const std::string& text = files.at(*key);
    std::string file_path(catalog_prefix);
    file_path += '/';
    file_path += *key;
    json::Object item;
    if (key->ends_with(cfg.md_ext)) {
      item.push_back_sorted("content", json::Value(text));
      item.push_back_sorted("end_line", json::Value(uint64_t{1}));
      item.push_back_sorted("file_path", json::Value(std::move(file_path)));
      item.push_back_sorted("id", json::Value(platform::path::file_stem(*key).value_or("")));
      item.push_back_sorted("language", json::Value("markdown"));
      item.push_back_sorted("score", json::Value(1.0));
      item.push_back_sorted("start_line", json::Value(uint64_t{1}));
      add_token_count(item, counts, *key);
      md_items.emplace_back(std::move(item));
    } else if (key->ends_with(cfg.json_ext)) {
      auto parsed = json::parse(text);
      if (!parsed || !parsed->is_object()) continue;
      const json::Value* chunk_id = parsed->get("id");
      json::Value id = chunk_id != nullptr ? *chunk_id : json::Value(paths::tool_id_from_decomposed_rel(*key));
      item.push_back_sorted("content", std::move(*parsed));
      item.push_back_sorted("end_line", json::Value(line_count(text)));
      item.push_back_sorted("file_path", json::Value(std::move(file_path)));
      item.push_back_sorted("id", id);
      item.push_back_sorted("language", json::Value("json"));
      item.push_back_sorted("name", std::move(id));
      item.push_back_sorted("score", json::Value(1.0));
      item.push_back_sorted("start_line", json::Value(uint64_t{1}));
      add_token_count(item, counts, *key);
      json_items.emplace_back(std::move(item));
    }
  }

  json::Object dict;
  dict.push_back_sorted("json", json::Value(std::move(json_items)));
  dict.push_back_sorted("md", json::Value(std::move(md_items)));
  dict.push_back_sorted("tools", json::Value(tools));
  return json::Value(std::move(dict));
}

}  // namespace tavik_indexer::token_enrichment
