// The two metadata files of a catalog index and their format.
//
// "schemas/full/metadata.json" lists every "schemas/full/*<json ext>" file but itself: one
// entry gives the entry object alone, two or more {"files": [entries]}; none, no file.
// "schemas/decomposed/metadata.json" lists every file under the decomposed prefix that ends
// with the JSON or Markdown extension, but itself, as a bare array (also for one entry); none,
// no file. Entries are {"file_path", "token_count"} (plus "type": "enum" | "property" |
// "tool" in the decomposed list), sorted by "file_path"; the text is pretty JSON plus "\n".
//
// Pure functions of their arguments and the path settings; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/value.h"
#include "plenko_tools/build_index.h"
#include "plenko_tools/paths.h"

namespace plenko_tools::build {

inline constexpr std::string_view kFullPrefix = "schemas/full/";
inline constexpr std::string_view kFullMetadataPath = "schemas/full/metadata.json";
inline constexpr std::string_view kDecomposedMetadataPath = "schemas/decomposed/metadata.json";
inline constexpr std::string_view kToolsPath = "tools.json";

// Pretty JSON text followed by one "\n".
std::string serialize_metadata_json(const json::Value& value);

// "enum" for a Markdown path, "property" when the path below the decomposed prefix has a "/",
// else "tool".
std::string decomposed_metadata_entry_type(std::string_view path);
std::string_view decomposed_metadata_entry_type(std::string_view path, const paths::PathConfig& cfg);

// The files each metadata file lists, in ascending byte order of their paths (pointers into
// the map, valid while those entries stay in it).
using ListedFile = const FileMap::value_type*;
std::vector<ListedFile> full_metadata_files(const FileMap& files, const paths::PathConfig& cfg);
std::vector<ListedFile> decomposed_metadata_files(const FileMap& files, const paths::PathConfig& cfg);

// One listed file: its path, its count (null when absent) and, in the decomposed list, its type.
struct MetadataEntry {
  std::string_view file_path;
  std::optional<uint64_t> token_count;
  std::string_view type;  // empty in the full list
};
// The metadata texts of non-empty entry lists, in their file shapes; the same text as
// serialize_metadata_json of the values, written straight from the entries.
std::string full_metadata_text(std::span<const MetadataEntry> entries);
std::string decomposed_metadata_text(std::span<const MetadataEntry> entries);

// Adds both metadata files with "token_count" null (full first, decomposed from the map after it).
void attach_tool_schema_metadata(FileMap& files);

// {"decomposed": parsed decomposed metadata or null, "full": parsed full metadata or null}.
json::Value tool_schema_metadata_from_files(const FileMap& files);

}  // namespace plenko_tools::build
