// The two metadata files of a catalog index; see build_metadata.h.
#include "plenko_tools/build_metadata.h"

#include <algorithm>
#include <utility>

#include "platform/json/parse.h"
#include "platform/json/write.h"

namespace plenko_tools::build {

namespace {

json::Value parsed_or_null(const FileMap& files, std::string_view key) {
  auto it = files.find(std::string(key));
  if (it == files.end()) return json::Value();
  auto parsed = json::parse(it->second);
  return parsed ? std::move(*parsed) : json::Value();
}

}  // namespace

std::string serialize_metadata_json(const json::Value& value) {
  std::string out = json::write_pretty(value);
  out += '\n';
  return out;
}

std::string_view decomposed_metadata_entry_type(std::string_view path, const paths::PathConfig& cfg) {
  if (path.ends_with(cfg.md_ext)) return "enum";
  std::string_view rest = path;
  if (rest.starts_with(cfg.decomposed_prefix)) rest.remove_prefix(cfg.decomposed_prefix.size());
  return rest.find('/') != std::string_view::npos ? "property" : "tool";
}

std::string decomposed_metadata_entry_type(std::string_view path) {
  return std::string(decomposed_metadata_entry_type(path, paths::snapshot()));
}

std::vector<std::string> full_metadata_paths(const FileMap& files, const paths::PathConfig& cfg) {
  std::vector<std::string> out;
  for (const auto& [path, text] : files) {
    if (path.starts_with(kFullPrefix) && path.ends_with(cfg.json_ext) && path != kFullMetadataPath) {
      out.push_back(path);
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> decomposed_metadata_paths(const FileMap& files, const paths::PathConfig& cfg) {
  std::vector<std::string> out;
  for (const auto& [path, text] : files) {
    if (path.starts_with(cfg.decomposed_prefix) && (path.ends_with(cfg.json_ext) || path.ends_with(cfg.md_ext)) &&
        path != kDecomposedMetadataPath) {
      out.push_back(path);
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

json::Value full_metadata_value(json::Array entries) {
  if (entries.size() == 1) return std::move(entries.front());
  json::Object o;
  o.push_back_sorted("files", json::Value(std::move(entries)));
  return json::Value(std::move(o));
}

void attach_tool_schema_metadata(FileMap& files) {
  paths::PathConfig cfg = paths::snapshot();
  json::Array full;
  for (std::string& path : full_metadata_paths(files, cfg)) {
    json::Object e;
    e.push_back_sorted("file_path", json::Value(std::move(path)));
    e.push_back_sorted("token_count", json::Value());
    full.emplace_back(std::move(e));
  }
  if (!full.empty()) files[std::string(kFullMetadataPath)] = serialize_metadata_json(full_metadata_value(std::move(full)));

  json::Array decomposed;
  for (std::string& path : decomposed_metadata_paths(files, cfg)) {
    std::string_view type = decomposed_metadata_entry_type(path, cfg);
    json::Object e;
    e.push_back_sorted("file_path", json::Value(std::move(path)));
    e.push_back_sorted("token_count", json::Value());
    e.push_back_sorted("type", json::Value(type));
    decomposed.emplace_back(std::move(e));
  }
  if (!decomposed.empty()) {
    files[std::string(kDecomposedMetadataPath)] = serialize_metadata_json(json::Value(std::move(decomposed)));
  }
}

json::Value tool_schema_metadata_from_files(const FileMap& files) {
  json::Object o;
  o.push_back_sorted("decomposed", parsed_or_null(files, kDecomposedMetadataPath));
  o.push_back_sorted("full", parsed_or_null(files, kFullMetadataPath));
  return json::Value(std::move(o));
}

}  // namespace plenko_tools::build
