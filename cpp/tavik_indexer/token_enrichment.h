// Token counts of a catalog index, and the catalog dict that scoring and retrieval read.
//
// enrich_tool_schema_metadata rewrites the two metadata files of a file map (see
// plenko_tools/build_metadata.h) with the real token count of every file they list; every
// producer of a catalog index runs it right after the build. A JSON file is counted by the
// compact JSON text of its parsed value (not the stored pretty text); anything else, or JSON
// that cannot be counted, by its own text with a minimum of 1; a file the tokenizer refuses
// counts 1.
//
// The catalog dict turns a file map into {"json": chunk items, "md": enum items, "tools"},
// one item per decomposed file in ascending key order; items carry "token_count" from the
// decomposed metadata (counted from the file text where the metadata has no usable count).
//
// Pure functions of their arguments, the path settings and the process-wide tokenizer, which
// take their own locks; thread-safe, usable with the interpreter lock released. Enrichment
// changes only the map it is given, which the caller holds exclusively.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/json/value.h"
#include "plenko_tools/build_index.h"
#include "plenko_tools/build_metadata.h"

namespace tavik_indexer::token_enrichment {

using plenko_tools::build::CatalogIndex;
using plenko_tools::build::FileMap;
using plenko_tools::build::decomposed_metadata_entry_type;
using plenko_tools::build::serialize_metadata_json;

void enrich_tool_schema_metadata(FileMap& files);
// The same, taking the count of a listed file from `known_count` where it gives one (the
// caller vouches that it is the count of that file's current text).
using KnownCount = std::function<std::optional<uint64_t>(const std::string& path)>;
void enrich_tool_schema_metadata(FileMap& files, const KnownCount& known_count);

// build::build_catalog_index followed by enrich_tool_schema_metadata, with the same result;
// it skips the metadata with null counts and reads the compact text of the JSON files it
// wrote straight from their pretty text instead of parsing them again.
//
// The tools' files and counts are made on up to `threads` threads (0: a few, by the number of
// tools and of processors; 1: this thread only); the result does not depend on the number.
CatalogIndex build_enriched_catalog_index(platform::json::Array entries, const platform::json::Array& all_enums);
CatalogIndex build_enriched_catalog_index(platform::json::Array entries, const platform::json::Array& all_enums,
                                          unsigned threads);
// The files of that index alone, the entries only read.
FileMap build_enriched_catalog_files(const platform::json::Array& entries, const platform::json::Array& all_enums,
                                     unsigned threads = 0);

// The same build in steps, for a caller that puts the files into a map of its own while the
// listing and the metadata are still being made on another thread:
//   EnrichedCatalogBuild b(entries, enums);   // every file of the tools and enums, counted
//   b.finish();                               // tools.json and the metadata (one thread) ...
//   b.visit_files(put);                       // ... while another hands the files over
//   after both: b.report_replaced_files(), then b.closing_files() go in last.
// Putting the visited files and then the closing files into a map in turn, a later one at a
// path replacing an earlier one, gives build_enriched_catalog_files. finish() reads only the
// paths and counts of the visited files, visit_files() only their paths and texts.
class EnrichedCatalogBuild {
 public:
  EnrichedCatalogBuild(const platform::json::Array& entries, const platform::json::Array& all_enums,
                       unsigned threads = 0);
  ~EnrichedCatalogBuild();
  EnrichedCatalogBuild(EnrichedCatalogBuild&&) noexcept;
  EnrichedCatalogBuild& operator=(EnrichedCatalogBuild&&) noexcept;

  void finish();
  // The files of the tools and the enum values inside the catalog folder, in put order; `put`
  // may take the text (it is not read again).
  void visit_files(const std::function<void(const std::string& path, std::string& text)>& put);
  // After both: warns about tool files that a metadata file replaced (build_index.h).
  void report_replaced_files() const;
  // tools.json and the metadata files, after finish(); taken out of the build, so after the
  // report.
  std::vector<std::pair<std::string, std::string>> closing_files();

 private:
  struct State;
  // The metadata texts (of non-empty lists); `tools_text` when the listing counts tools.json.
  void write_metadata(const std::string* tools_text, std::optional<std::string>& full_text,
                      std::optional<std::string>& decomposed_text);

  std::unique_ptr<State> state_;
};

uint64_t catalog_file_token_count(std::string_view path, std::string_view text);

// Sets "token_count" on an object (replacing any earlier value); other values are left alone.
void json_insert_token_count(platform::json::Value& value, uint64_t count);

// The catalog dict of a file map and tool list; item "file_path"s are catalog_prefix + "/" + key.
platform::json::Value catalog_dict_with_tokens(const FileMap& files, const platform::json::Array& tools,
                                               std::string_view catalog_prefix);

}  // namespace tavik_indexer::token_enrichment
