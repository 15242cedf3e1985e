// The catalog index: a tool catalog in memory, as the list of catalog entries plus every file
// of its catalog folder (relative "/"-separated path → whole file text).
//
// build_catalog_index makes one from entries and their enum values: a full-schema file per
// entry ("schemas/full/<id>.json"), one file per distinct enum value shared by every tool that
// lists it ("<decomposed prefix><value>.md"), each entry's root chunk and optional-property
// chunks (build_decompose.h), "tools.json", and the two metadata files (build_metadata.h),
// whose "token_count" stays null until token_enrichment fills it in. No path of a built index
// begins with "/", has a ".." component or holds a NUL byte. The build touches no disk and
// never fails.
//
// Pure functions of their arguments and the path settings (read through their accessors);
// thread-safe, usable with the interpreter lock released.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/json/value.h"
#include "platform/result.h"
#include "plenko_tools/paths.h"

namespace plenko_tools::build {

namespace json = platform::json;

// Relative path → file text, in no defined order; consumers that need an order sort.
using FileMap = std::unordered_map<std::string, std::string>;

// A plain value: an owner that hands it on gives a copy.
struct CatalogIndex {
  json::Array tools;  // the catalog entries in the order the build received them, repeats kept
  FileMap files;
};

CatalogIndex build_catalog_index(json::Array entries, const json::Array& all_enums);

// The build before its metadata files: every file of the entries, the enum values and
// "tools.json". For producers that put the metadata in themselves (token enrichment, which
// writes both metadata files with their counts): attaching the metadata to `index.files`
// gives exactly build_catalog_index's result, and warn_replaced_files() then reports a
// tool's file that a metadata file replaced.
struct CatalogBuild {
  CatalogIndex index;
  // Every text of index.files is this build's pretty JSON of a value, except at these keys
  // (enum-value files whose name happens to end with the JSON extension).
  std::unordered_set<std::string> not_pretty_json;

  void warn_replaced_files() const;

  struct Claim {
    std::string path;
    std::string tool_id;
    std::string text;
  };
  std::vector<Claim> metadata_claims;  // tool files written at a metadata path
};
CatalogBuild build_catalog_files(json::Array entries, const json::Array& all_enums);

// The same build in its parts, for producers that make the files of many entries at once
// (on several threads): each part reads only its arguments, so entries may be turned into
// files in any order and on any thread, and putting the parts into a FileSink in the order
// build_catalog_files puts them (every entry's full-schema file, the enum files, then every
// entry's decomposed files, entries in order; tools.json last) gives its result.
struct BuiltFile {
  std::string path;
  std::string text;
  bool pretty_json = true;  // the text is this build's pretty JSON of a value
};
struct EntryFiles {
  std::string id;
  std::vector<BuiltFile> full;        // the full-schema file, when the entry has "full_schema"
  std::vector<BuiltFile> decomposed;  // the root chunk's file, then each chunk's in production order
};
// `scratch` is a buffer the caller reuses between calls.
EntryFiles build_entry_files(const json::Value& entry, const paths::PathConfig& cfg, std::string& scratch);
std::vector<BuiltFile> build_enum_files(const json::Array& all_enums, const paths::PathConfig& cfg);

// Puts files into a build as build_catalog_files does: skips paths outside the catalog
// folder, keeps track of which texts are pretty JSON, and remembers which tool wrote a file
// at a metadata path. Returns the file's entry in the map (nullptr when skipped) and whether
// the path is new to the map.
class FileSink {
 public:
  FileSink(CatalogBuild& build, std::string_view json_ext) : build_(build), json_ext_(json_ext) {}
  std::pair<const FileMap::value_type*, bool> put(std::string path, std::string text, bool pretty_json,
                                                  std::string_view tool_id = {});

 private:
  CatalogBuild& build_;
  std::string_view json_ext_;
};

// The distinct values (by compact JSON text, first kept), sorted by that text.
json::Array dedupe_enums(const json::Array& values);

// "tools" when an array (else empty) and the string members of the "files" object; nothing
// else is read and no metadata is added. Never fails.
CatalogIndex catalog_index_from_value(const json::Value& value);
CatalogIndex catalog_index_from_value(json::Value&& value);

// Number of tools of a catalog dict: the length of a non-empty "tools", else the distinct tool
// ids of the "json" items (from "file_path", else "id", else "name"); 0 for anything else.
uint64_t catalog_tool_count(const json::Value& data);

// A tool's id names its root chunk and the folder of its property chunks, and a catalog reads
// a tool's id back from the first folder of a chunk's path: the files of an id holding "/"
// would lie in another tool's folder, or in one that reads back as another id. Every call
// that makes catalog files from tools or entries refuses such an id, before it makes or
// writes anything: "tool id must not hold \"/\": <id>".
platform::Result<void> check_tool_id(std::string_view id);
// The same for the id of every entry (its "id" when that is a string, as the build reads it);
// the first refused id is the error.
platform::Result<void> check_tool_ids(std::span<const json::Value> entries);

// False for a path that begins with "/" or has a ".." component: such a file would land
// outside the catalog folder it is written to. False too for a path holding a NUL byte, which
// the system would read as a shorter path (an enum value or a name can hold one).
bool is_inside_catalog(std::string_view path);

}  // namespace plenko_tools::build
