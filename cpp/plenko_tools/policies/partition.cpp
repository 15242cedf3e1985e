#include "plenko_tools/policies/partition.h"

#include <algorithm>
#include <vector>

#include "plenko_tools/json_util.h"
#include "plenko_tools/paths.h"
#include "plenko_tools/policies/classify.h"

namespace plenko_tools::policies {

namespace {

bool prunes_optional_only(ToolPolicy policy) { return scoring_policy(policy) == ToolPolicy::prune_optional; }

bool is_partition_key(std::string_view key) {
  return key == "json" || key == "md" || key == kSystemRequiredEnumValues || key == kMcpRequiredEnumValues ||
         key == kRequiredEnumValuesByTool;
}

json::Array sorted_texts(const TextSet& set) {
  std::vector<std::string> texts(set.begin(), set.end());
  std::sort(texts.begin(), texts.end());
  json::Array out;
  out.reserve(texts.size());
  for (std::string& t : texts) out.emplace_back(std::move(t));
  return out;
}

TextSet texts_of_list(const json::Value& data, std::string_view key) {
  TextSet out;
  if (const json::Array* list = array_member(data, key)) {
    for (const json::Value& v : *list) out.insert(json_util::value_to_string(v));
  }
  return out;
}

const json::Array kEmpty;

void add_enum_values(const json::Value& item, TextSet& out) {
  const json::Value* content = item.get("content");
  if (content == nullptr) return;
  for (const json::Value& v : paths::collect_enums(*content)) out.insert(json_util::value_to_string(v));
}

}  // namespace

const json::Array* array_member(const json::Value& data, std::string_view key) {
  const json::Value* v = data.get(key);
  return v ? v->if_array() : nullptr;
}

json::Array copy_dict_list(const json::Array& items) {
  json::Array out;
  out.reserve(items.size());
  for (const json::Value& item : items) {
    if (item.is_object()) out.push_back(item);
  }
  return out;
}

bool needs_partition(const PolicyContext& ctx) {
  return prunes_optional_only(ctx.system_policy) || prunes_optional_only(ctx.mcp_policy);
}

bool catalog_needs_partition(const json::Value& data, const PolicyContext& ctx) {
  const paths::PathConfig cfg = paths::snapshot();
  if (needs_partition(ctx)) return true;
  const json::Array* items = array_member(data, "json");
  if (items == nullptr) return false;
  TextSet tested;
  for (const json::Value& item : *items) {
    if (!item.is_object()) continue;
    std::string id = chunk_info(item, cfg).tool_id;
    if (tested.contains(id)) continue;
    if (prunes_optional_only(effective_policy(ctx, id))) return true;
    tested.insert(std::move(id));
  }
  return false;
}

TextSet collect_enum_values_from_chunks(const json::Array& items) {
  TextSet out;
  for (const json::Value& item : items) add_enum_values(item, out);
  return out;
}

Partition partition_catalog(const json::Value& data, const PolicyContext& ctx) {
  if (!catalog_needs_partition(data, ctx)) return Partition{data, json::Value(json::Object())};

  const json::Array* json_items = array_member(data, "json");
  const json::Array* md_items = array_member(data, "md");
  if (json_items == nullptr) json_items = &kEmpty;
  if (md_items == nullptr) md_items = &kEmpty;

  json::Object processed;
  if (const json::Object* obj = data.if_object()) {
    for (const auto& [key, value] : *obj) {
      if (!is_partition_key(key)) processed.push_back_sorted(key, value);
    }
  }

  TextSetsByTool by_tool;
  TextSet system_values, mcp_values;
  json::Array pinned_json, processed_json, pinned_md, processed_md;

  const paths::PathConfig cfg = paths::snapshot();
  for (const json::Value& item : *json_items) {
    if (!item.is_object()) continue;
    if (ChunkInfo info = chunk_info(item, cfg); info.kind == ChunkKind::root) {
      std::string& id = info.tool_id;
      if (prunes_optional_only(effective_policy(ctx, id))) {
        pinned_json.push_back(item);
        TextSet values;
        add_enum_values(item, values);
        TextSet& side = counts_as_mcp(ctx, id) ? mcp_values : system_values;
        side.insert(values.begin(), values.end());
        by_tool[id].merge(values);
        continue;
      }
    }
    processed_json.push_back(item);
  }

  TextSet all_values;
  for (const auto& [id, values] : by_tool) all_values.insert(values.begin(), values.end());
  for (const json::Value& item : *md_items) {
    if (!item.is_object()) continue;
    const json::Value* content = all_values.empty() ? nullptr : item.get("content");
    if (content != nullptr && all_values.contains(json_util::value_to_string(*content))) {
      pinned_md.push_back(item);
    } else {
      processed_md.push_back(item);
    }
  }

  processed.insert_or_assign("json", std::move(processed_json));
  processed.insert_or_assign("md", std::move(processed_md));

  std::vector<json::Member> by_tool_members;
  by_tool_members.reserve(by_tool.size());
  for (const auto& [id, values] : by_tool) by_tool_members.emplace_back(id, sorted_texts(values));
  json::Object by_tool_obj = json::Object::from_unsorted(std::move(by_tool_members));
  json::Object pinned;
  pinned.insert_or_assign("json", std::move(pinned_json));
  pinned.insert_or_assign(std::string(kMcpRequiredEnumValues), sorted_texts(mcp_values));
  pinned.insert_or_assign("md", std::move(pinned_md));
  pinned.insert_or_assign(std::string(kRequiredEnumValuesByTool), std::move(by_tool_obj));
  pinned.insert_or_assign(std::string(kSystemRequiredEnumValues), sorted_texts(system_values));
  return Partition{json::Value(std::move(processed)), json::Value(std::move(pinned))};
}

json::Value merge_catalog(const json::Value& processed, const json::Value& pinned) {
  return merge_catalog(json::Value(processed), pinned);
}

json::Value merge_catalog(json::Value&& processed, const json::Value& pinned) {
  json::Value merged = std::move(processed);
  json::Object* out = merged.if_object();
  if (out == nullptr) return merged;
  for (std::string_view list_key : {"json", "md"}) {
    const json::Array* extra = array_member(pinned, list_key);
    if (extra == nullptr) continue;
    json::Value* target = out->find(list_key);
    if (target == nullptr) target = &((*out)[list_key] = json::Array());
    if (json::Array* list = target->if_array()) list->insert(list->end(), extra->begin(), extra->end());
  }
  for (std::string_view key : {kSystemRequiredEnumValues, kMcpRequiredEnumValues, kRequiredEnumValuesByTool}) {
    if (const json::Value* v = pinned.get(key)) out->insert_or_assign(std::string(key), *v);
  }
  return merged;
}

TextSet system_required_enum_values(const json::Value& data) { return texts_of_list(data, kSystemRequiredEnumValues); }
TextSet mcp_required_enum_values(const json::Value& data) { return texts_of_list(data, kMcpRequiredEnumValues); }

TextSetsByTool required_enum_values_by_tool(const json::Value& data) {
  TextSetsByTool out;
  const json::Value* map = data.get(kRequiredEnumValuesByTool);
  if (map == nullptr || !map->is_object()) return out;
  for (const auto& [id, list] : map->as_object()) {
    const json::Array* items = list.if_array();
    if (items == nullptr) continue;
    TextSet& set = out[id];
    for (const json::Value& v : *items) set.insert(json_util::value_to_string(v));
  }
  return out;
}

}  // namespace plenko_tools::policies
