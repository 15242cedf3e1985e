// The incremental catalog builder: collects catalog entries one at a time, answers lookups by
// (server, tool), and on demand builds, token-counts, writes and converts the catalog.
//
// The built index is held between calls and dropped by every add, so build, write and the
// catalog dict after one another build and count once. memory_only and output_dir are fixed
// at construction; the default folder, the prune flag and the catalog prefix are read from
// the path settings at each call.
//
// Not synchronised: one owner at a time (the Python class guards its instances with borrow
// checks under the interpreter lock).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/json/value.h"
#include "platform/result.h"
#include "plenko_tools/build_index.h"

namespace tavik_indexer {

class CatalogBuilder {
 public:
  // An absent memory_only takes the path setting builder_memory_only.
  static CatalogBuilder new_with_options(std::optional<bool> memory_only, std::optional<std::string> output_dir);

  // Any JSON value is taken; "server" and "tool" file it (missing or not text: ""). An entry
  // whose id cannot name its files is refused (build::check_tool_id) and nothing changes, so
  // the builder never holds an entry that its builds would have to refuse.
  platform::Result<void> add_tool(platform::json::Value entry);
  // The newest entry added under the pair, or none.
  const platform::json::Value* get_tool_info(std::string_view server_name, std::string_view tool_name) const;

  // The built, token-counted index (built now when none is held).
  const plenko_tools::build::CatalogIndex& built_index();
  // Builds when needed, writes unless memory-only, and returns the built index or the write's
  // error text; the built index is kept either way.
  platform::Result<const plenko_tools::build::CatalogIndex*> write_catalog();
  // The catalog dict of the built index under `catalog_prefix`, or the configured prefix.
  platform::json::Value to_catalog_dict(std::optional<std::string> catalog_prefix = std::nullopt);

  bool memory_only() const { return memory_only_; }

 private:
  platform::json::Array entries_;
  platform::json::Array enum_values_;
  std::map<std::pair<std::string, std::string>, size_t, std::less<>> positions_;
  std::optional<plenko_tools::build::CatalogIndex> built_;
  bool memory_only_ = false;
  std::optional<std::string> output_dir_;
};

}  // namespace tavik_indexer
