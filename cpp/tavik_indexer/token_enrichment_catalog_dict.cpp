// The catalog dict of a file map; see token_enrichment.h.
#include <algorithm>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/json/parse.h"
#include "tavik_indexer/paths.h"
#include "tavik_indexer/token_enrichment.h"

namespace tavik_indexer::token_enrichment {

namespace json = platform::json;
namespace build = plenko_tools::build;

namespace {

using TokenCounts = std::unordered_map<std::string, uint64_t>;

// file path → count, from the decomposed metadata; a listed file without a stored count is
// counted from its text, one that is not in the map counts 0.
TokenCounts token_counts_from_metadata(const FileMap& files) {
  TokenCounts counts;
  if (files.empty()) return counts;
  auto meta = files.find(std::string(build::kDecomposedMetadataPath));
  if (meta == files.end()) return counts;
  auto parsed = json::parse(meta->second);
  if (!parsed) return counts;
  const json::Array* entries = parsed->if_array();
  if (entries == nullptr) {
    const json::Value* inner = parsed->get("files");
    if (inner != nullptr) entries = inner->if_array();
  }
  if (entries == nullptr) return counts;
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
    counts.insert_or_assign(fp->as_string(), count);
  }
  return counts;
}

// Lines of a text: every "\n" ends one, a last line without "\n" counts, "" has none.
uint64_t line_count(std::string_view text) {
  uint64_t n = static_cast<uint64_t>(std::count(text.begin(), text.end(), '\n'));
  if (!text.empty() && text.back() != '\n') ++n;
  return n;
}

// The last path component without its last extension; a name whose only dot leads stays whole.
std::string file_stem(std::string_view key) {
  std::vector<std::string> parts = paths::components(key);
  if (parts.empty() || parts.back() == ".." || parts.back() == "/") return "";
  std::string& name = parts.back();
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return name;
  return name.substr(0, dot);
}

void add_token_count(json::Object& item, const TokenCounts& counts, const std::string& key) {
  if (auto it = counts.find(key); it != counts.end()) item.push_back_sorted("token_count", json::Value(it->second));
}

}  // namespace

json::Value catalog_dict_with_tokens(const FileMap& files, const json::Array& tools, std::string_view catalog_prefix) {
  paths::PathConfig cfg = paths::snapshot();
  TokenCounts counts = token_counts_from_metadata(files);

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
      item.push_back_sorted("id", json::Value(file_stem(*key)));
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
