// Path settings of the tool catalog and the keys derived from catalog paths.
//
// One process-wide PathConfig, created with the defaults on first use and replaced whole by
// configure(); every accessor copies the record under a shared lock, so readers on any thread
// (with or without the interpreter lock) see either the old or the new record, never a mix.
// The key and home-directory functions are pure apart from reading the settings or the
// environment. Keys always use "/" as separator.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/value.h"
#include "platform/result.h"
#include "platform/settings_record.h"

namespace plenko_tools::paths {

using platform::Result;
namespace json = platform::json;

struct PathConfig {
  std::string json_ext = ".json";
  std::string md_ext = ".md";
  std::string decomposed_prefix = "schemas/decomposed/";
  std::filesystem::path decomposed_root = "schemas/decomposed";
  std::string catalog_prefix = "catalog";
  std::filesystem::path default_catalog_dir = "catalog";
  bool builder_memory_only = false;
  bool write_catalog_prune = true;
};

PathConfig snapshot();
void configure(PathConfig config);
// While one lives, every reading of the settings on its thread gives the pinned value.
using PinnedConfig = platform::SettingsRecord<PathConfig>::Pin;

std::string json_ext();
std::string md_ext();
std::string decomposed_prefix();
std::string catalog_prefix();
std::filesystem::path decomposed_root();
std::filesystem::path default_catalog_dir();
bool builder_memory_only();
bool write_catalog_prune();

// The components of a path as the platform's path type splits it: "/" separates, empty and
// "." components are dropped, a leading "/" is a component of its own, ".." is kept.
std::vector<std::string> components(std::string_view path);

// "schemas/decomposed/..." from the first "schemas", "decomposed" pair of components on.
std::optional<std::string> to_decomposed_key(std::string_view path);
// The same for the pair "skills", "decomposed".
std::optional<std::string> to_skills_decomposed_key(std::string_view path);
// The decomposed key of the tool's root chunk for any chunk path of that tool.
std::optional<std::string> get_root_tool_key(std::string_view path);
// The same under settings the caller read once (for loops over many paths).
std::optional<std::string> get_root_tool_key(std::string_view path, const PathConfig& config);
// The tool id: first component after the decomposed prefix, without the JSON extension.
std::string tool_id_from_decomposed_rel(std::string_view rel_path);
std::string tool_id_from_decomposed_rel(std::string_view rel_path, const PathConfig& config);
// to_decomposed_key and get_root_tool_key of one path together, under settings read once.
struct DecomposedKeys {
  std::optional<std::string> key;
  std::optional<std::string> root_key;
};
DecomposedKeys decomposed_keys(std::string_view path, const PathConfig& config);
// What decomposed_keys and tool_id_from_decomposed_rel of the root key say about a chunk
// path, as views into `path`: for passes over every chunk of a catalog, which would otherwise
// build several strings per item. Answered for plain paths (no backslash, no empty or "."
// part) under settings whose prefix is the root followed by "/" and whose extension has no
// "/"; nullopt means the caller must take the general route above.
struct ChunkPathView {
  enum class Kind : uint8_t { none, root, optional };  // none: no root key
  Kind kind = Kind::none;
  std::string_view tool_id;  // of the root key; empty for none
};
std::optional<ChunkPathView> chunk_path_view(std::string_view path, const PathConfig& config);
// Every "enum" array element of a schema, depth first, object keys in ascending order.
json::Array collect_enums(const json::Value& schema);

Result<std::filesystem::path> home_dir();
Result<std::filesystem::path> expand_home_path(const std::filesystem::path& path);
Result<std::string> shorten_home_path(const std::filesystem::path& path);

}  // namespace plenko_tools::paths
