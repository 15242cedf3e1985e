#include "plenko_tools/policies/descriptions.h"

#include <unordered_map>
#include <vector>

#include "plenko_tools/paths.h"
#include "plenko_tools/policies/classify.h"
#include "plenko_tools/policies/partition.h"
#include "plenko_tools/policies/recompose_selection.h"

namespace plenko_tools::policies {

namespace {

// Keywords whose object value maps names (of properties or definitions) to schemas or lists.
bool is_name_map(std::string_view key) {
  return key == "properties" || key == "patternProperties" || key == "$defs" || key == "definitions" ||
         key == "dependentSchemas" || key == "dependentRequired" || key == "dependencies";
}

// Keywords whose values are instance data, not schemas.
bool is_data(std::string_view key) { return key == "enum" || key == "const" || key == "default" || key == "examples"; }

const json::Array& kNoItems = *new json::Array();  // never destroyed: threads may still use it at exit

const json::Array& json_list(const json::Value& data) {
  const json::Array* list = array_member(data, "json");
  return list ? *list : kNoItems;
}

}  // namespace

bool needs_description_reinstate(const PolicyContext& ctx) {
  if (is_description_policy(ctx.system_policy) || is_description_policy(ctx.mcp_policy)) return true;
  for (const auto& [tool_id, policy] : ctx.per_tool) {
    if (is_description_policy(policy)) return true;
  }
  return false;
}

void strip_description_key(json::Value& value) {
  if (json::Array* list = value.if_array()) {
    for (json::Value& item : *list) strip_description_key(item);
    return;
  }
  json::Object* obj = value.if_object();
  if (obj == nullptr) return;
  obj->erase("description");
  for (auto& [key, member] : *obj) {
    if (is_data(key)) continue;
    if (json::Object* names = is_name_map(key) ? member.if_object() : nullptr) {
      for (auto& [name, schema] : *names) strip_description_key(schema);
    } else {
      strip_description_key(member);
    }
  }
}

void strip_descriptions_in_chunk_content(json::Value& entry) {
  json::Object* obj = entry.if_object();
  if (obj == nullptr) return;
  if (json::Value* content = obj->find("content")) strip_description_key(*content);
}

json::Array removed_optional_chunks_for_tool(const json::Value& catalog, std::string_view tool_id,
                                             const std::unordered_set<std::string>& survivor_keys) {
  const paths::PathConfig cfg = paths::snapshot();
  json::Array out;
  for (const json::Value& item : json_list(catalog)) {
    ChunkInfo info = chunk_info(item, cfg);
    if (info.kind != ChunkKind::optional || info.tool_id != tool_id) continue;
    std::optional<std::string> key = chunk_survivor_key_from_entry(item);
    if (key && !survivor_keys.contains(*key)) out.push_back(item);
  }
  return out;
}

json::Array append_description_reinstate_entries(const PolicyContext& ctx, const json::Array& entries,
                                                  const json::Value& build_catalog) {
  const paths::PathConfig cfg = paths::snapshot();
  if (!needs_description_reinstate(ctx)) return entries;
  json::Array out = entries;
  SeenPaths seen;
  for (const json::Value& item : out) {
    if (std::optional<std::string> path = chunk_path_text(item)) seen.insert(std::move(*path));
  }
  // Appends a reinstated chunk unless its path is empty or already present.
  auto append = [&](json::Value chunk) {
    std::optional<std::string> path = chunk_path_text(chunk);
    if (!path || path->empty() || !seen.insert(*path).second) return;
    out.push_back(std::move(chunk));
  };

  // Each list is analysed once, instead of once per tool: the build catalog's first root per
  // tool (tools in the order first met) and its optional chunks per tool, the tools whose root
  // is among the entries, and the entries' survivor keys.
  const json::Array& catalog = json_list(build_catalog);
  std::vector<std::string> tools;
  std::unordered_map<std::string, const json::Value*> catalog_root;
  std::unordered_map<std::string, std::vector<const json::Value*>> catalog_optional;
  for (const json::Value& item : catalog) {
    ChunkInfo info = chunk_info(item, cfg);
    if (info.kind == ChunkKind::optional) {
      catalog_optional[info.tool_id].push_back(&item);
    } else if (info.kind == ChunkKind::root && catalog_root.try_emplace(info.tool_id, &item).second) {
      tools.push_back(std::move(info.tool_id));
    }
  }
  std::unordered_set<std::string> root_survived;
  std::unordered_set<std::string> survivor_keys;
  for (const json::Value& item : entries) {
    ChunkInfo info = chunk_info(item, cfg);
    if (info.kind == ChunkKind::root) root_survived.insert(std::move(info.tool_id));
    if (std::optional<std::string> key = chunk_survivor_key_from_entry(item)) survivor_keys.insert(std::move(*key));
  }

  // Tools whose optional chunks leave the list; removed in one pass at the end, which is the
  // same as removing them tool by tool, since nothing appended later belongs to such a tool.
  std::unordered_set<std::string> drop_optional;
  for (const std::string& tool_id : tools) {
    ToolPolicy policy = effective_policy(ctx, tool_id);
    if (!is_description_policy(policy)) continue;
    bool prune_all = policy == ToolPolicy::prune_all_descriptions;
    if (!root_survived.contains(tool_id)) {
      json::Value root = *catalog_root.at(tool_id);
      if (prune_all) strip_descriptions_in_chunk_content(root);
      append(std::move(root));
      if (prune_all) {
        drop_optional.insert(tool_id);
        continue;
      }
    }
    auto chunks = catalog_optional.find(tool_id);
    if (chunks == catalog_optional.end()) continue;
    for (const json::Value* item : chunks->second) {
      std::optional<std::string> key = chunk_survivor_key_from_entry(*item);
      if (!key || survivor_keys.contains(*key)) continue;
      json::Value chunk = *item;
      strip_descriptions_in_chunk_content(chunk);
      append(std::move(chunk));
    }
  }
  if (!drop_optional.empty()) {
    std::erase_if(out, [&](const json::Value& item) {
      ChunkInfo info = chunk_info(item, cfg);
      return info.kind == ChunkKind::optional && drop_optional.contains(info.tool_id);
    });
  }
  return out;
}

}  // namespace plenko_tools::policies
