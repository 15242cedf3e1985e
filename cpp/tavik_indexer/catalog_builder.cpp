// The incremental catalog builder; see catalog_builder.h.
#include "tavik_indexer/catalog_builder.h"

#include "plenko_tools/catalog_io.h"
#include "tavik_indexer/paths.h"
#include "tavik_indexer/token_enrichment.h"

namespace tavik_indexer {

namespace json = platform::json;
namespace build = plenko_tools::build;

namespace {

// A missing member, or one that is not text, gives "", so such entries are filed under the empty
// name.
std::string text_member(const json::Value& v, std::string_view key) {
  const json::Value* m = v.get(key);
  return m != nullptr && m->is_string() ? m->as_string() : std::string();
}

}  // namespace

CatalogBuilder CatalogBuilder::new_with_options(std::optional<bool> memory_only, std::optional<std::string> output_dir) {
  CatalogBuilder b;
  b.memory_only_ = memory_only ? *memory_only : paths::snapshot().builder_memory_only;
  b.output_dir_ = std::move(output_dir);
  return b;
}

platform::Result<void> CatalogBuilder::add_tool(json::Value entry) {
  // The check runs before any state changes, so a refused entry leaves positions_, enum_values_
  // and entries_ untouched.
  if (auto ok = build::check_tool_ids({&entry, 1}); !ok) return ok;
  // The pair now points at the new position. An older entry under the same pair stays in entries_
  // and still takes part in builds.
  positions_[{text_member(entry, "server"), text_member(entry, "tool")}] = entries_.size();
  if (const json::Value* full = entry.get("full_schema")) {
    if (const json::Value* schema = full->get("inputSchema")) {
      // Enum values build up across all entries, in the order they were added, and feed the
      // enriched build.
      for (json::Value& v : paths::collect_enums(*schema)) enum_values_.push_back(std::move(v));
    }
  }
  entries_.push_back(std::move(entry));
  // A held index no longer matches once an entry is added.
  built_.reset();
  return {};
}

const json::Value* CatalogBuilder::get_tool_info(std::string_view server_name, std::string_view tool_name) const {
  auto it = positions_.find(std::pair<std::string, std::string>(server_name, tool_name));
  if (it == positions_.end() || it->second >= entries_.size()) return nullptr;
  return &entries_[it->second];
}

const build::CatalogIndex& CatalogBuilder::built_index() {
  // The index is built only when none is held, and kept until the next add_tool.
  if (!built_) built_ = token_enrichment::build_enriched_catalog_index(entries_, enum_values_);
  return *built_;
}

platform::Result<const build::CatalogIndex*> CatalogBuilder::write_catalog() {
  const build::CatalogIndex& index = built_index();
  // A memory-only builder returns the index without touching the disk.
  if (memory_only_) return &index;
  if (auto r = plenko_tools::catalog_io::write_catalog_index_resolved(index, output_dir_, std::nullopt); !r) {
    return platform::fail(r.error());
  }
  return &index;
}

json::Value CatalogBuilder::to_catalog_dict(std::optional<std::string> catalog_prefix) {
  const build::CatalogIndex& index = built_index();
  // The configured prefix is read here, at call time, not at construction.
  std::string prefix = catalog_prefix ? std::move(*catalog_prefix) : paths::catalog_prefix();
  return token_enrichment::catalog_dict_with_tokens(index.files, index.tools, prefix);
}

}  // namespace tavik_indexer
