// Catalog entries; see tool_entries.h.
#include "tavik_indexer/tool_entries.h"

#include "tavik_indexer/paths.h"
#include "tavik_indexer/tiktoken/truncate.h"
#include "tavik_indexer/token_enrichment.h"

namespace tavik_indexer::tool_entries {

namespace json = platform::json;

// Keys go in with push_back_sorted in alphabetical order, so each object stays sorted by key. The
// tool's name fills "id", "name" and "tool" alike. The summary is the description passed through
// truncate_description_or_passthrough with a budget of kSummaryTokens (60).
json::Value prepare_tool_entry(std::string_view server_name, std::string_view name, std::string_view description,
                               const json::Value& input_schema) {
  json::Object full;
  full.push_back_sorted("description", json::Value(description));
  full.push_back_sorted("id", json::Value(name));
  full.push_back_sorted("inputSchema", input_schema);
  full.push_back_sorted("name", json::Value(name));

  json::Object entry;
  entry.push_back_sorted("full_schema", json::Value(std::move(full)));
  entry.push_back_sorted("id", json::Value(name));
  entry.push_back_sorted("server", json::Value(server_name));
  entry.push_back_sorted("summary",
                         json::Value(tiktoken::truncate_description_or_passthrough(description, kSummaryTokens)));
  entry.push_back_sorted("tool", json::Value(name));
  return json::Value(std::move(entry));
}

// The result is empty when the tool is not an object, or when "name" is missing, not a string, or
// empty. Every other tool gives an entry.
std::optional<json::Value> anthropic_tool_to_catalog_entry(const json::Value& tool) {
  const json::Object* obj = tool.if_object();
  if (obj == nullptr) return std::nullopt;
  const json::Value* name = obj->find("name");
  if (name == nullptr || !name->is_string() || name->as_string().empty()) return std::nullopt;

  const json::Value* desc = obj->find("description");
  // A missing or non-string "description" becomes the empty string, which then also becomes the
  // summary.
  std::string_view description = desc != nullptr && desc->is_string() ? std::string_view(desc->as_string()) : "";

  // The first key present wins, whatever its value (null included).
  const json::Value* schema = obj->find("input_schema");
  if (schema == nullptr) schema = obj->find("inputSchema");
  if (schema == nullptr) schema = obj->find("parameters");
  // Never destroyed: threads may still use it at exit.
  static const json::Value& kEmptySchema = *new json::Value(json::Object());
  // Tools in this format carry no server, so "server" is the empty string. A tool with no schema
  // key at all gets an empty object as its inputSchema.
  return prepare_tool_entry("", name->as_string(), description, schema != nullptr ? *schema : kEmptySchema);
}

// Entries keep the input order. The enums of each tool's schema are appended in the same order,
// and repeats across tools are kept.
EntriesAndEnums anthropic_tools_to_catalog_entries(const json::Array& tools) {
  EntriesAndEnums out;
  for (const json::Value& tool : tools) {
    std::optional<json::Value> entry = anthropic_tool_to_catalog_entry(tool);
    if (!entry) continue;
    // Every entry made here has "/full_schema/inputSchema".
    const json::Value* schema = entry->get("full_schema")->get("inputSchema");
    for (json::Value& v : paths::collect_enums(*schema)) out.enums.push_back(std::move(v));
    out.entries.push_back(std::move(*entry));
  }
  return out;
}

// Finished entries and Anthropic tools can be mixed in one list. Items that can be neither are
// dropped silently, and only the id check can make the call fail.
platform::Result<plenko_tools::build::CatalogIndex> build_catalog_from_tools(const json::Array& items) {
  json::Array entries;
  json::Array enums;
  for (const json::Value& item : items) {
    const json::Value* id = item.get("id");
    const json::Value* full = item.get("full_schema");
    std::optional<json::Value> entry;
    if (id != nullptr && id->is_string() && !id->as_string().empty() && full != nullptr && full->is_object()) {
      // A finished entry is taken whole, as it stands; none of its fields is rebuilt.
      entry = item;
    } else {
      entry = anthropic_tool_to_catalog_entry(item);
      if (!entry) continue;
    }
    // A finished entry need not have an inputSchema, so this lookup is checked, unlike the one for
    // converted tools. "full_schema" is always an object here, by the test above or by
    // construction.
    if (const json::Value* schema = entry->get("full_schema")->get("inputSchema")) {
      for (json::Value& v : paths::collect_enums(*schema)) enums.push_back(std::move(v));
    }
    entries.push_back(std::move(*entry));
  }
  // Every id is checked before any file is built. The first refusal ends the call with that error,
  // and no index is returned.
  if (auto ok = plenko_tools::build::check_tool_ids(entries); !ok) return platform::fail(ok.error());
  // The two-argument overload passes 0 threads, so the build picks its thread count from the
  // number of entries.
  return token_enrichment::build_enriched_catalog_index(std::move(entries), enums);
}

}  // namespace tavik_indexer::tool_entries
