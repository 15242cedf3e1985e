/*
 * Splits a catalog's "json" chunk list and its "md" list into a processed part and a pinned part,
 * and joins them back afterwards. partition_refs does the split on pointers. When no tool's
 * effective policy prunes only optional parts, everything is processed. Otherwise the object root
 * chunks of such tools are pinned, along with the md items whose whole content text equals one of
 * the enum values found in those roots. partition_catalog copies the pointed-to items into two
 * objects, merge_catalog appends the pinned lists back, and the readers at the end turn the sorted
 * required-enum lists back into sets. Any `infos` span must line up index for index with
 * data["json"].
 */
#include "plenko_tools/policies/partition.h"

#include <algorithm>
#include <vector>

#include "plenko_tools/json_util.h"
#include "plenko_tools/paths.h"
#include "plenko_tools/policies/classify.h"

namespace plenko_tools::policies {

namespace {

// Compares the policy as scoring_policy maps it, so any policy that it maps to prune_optional
// counts here too.
bool prunes_optional_only(ToolPolicy policy) { return scoring_policy(policy) == ToolPolicy::prune_optional; }

// These five members are rebuilt by partition_catalog, so they are left out when the other members
// of data are copied into the processed part; merge_catalog restores the three enum members from
// the pinned part.
bool is_partition_key(std::string_view key) {
  return key == "json" || key == "md" || key == kSystemRequiredEnumValues || key == kMcpRequiredEnumValues ||
         key == kRequiredEnumValuesByTool;
}

// Copies the set into a vector and sorts it, so the output order does not depend on hash-set
// iteration; for example {"b","a"} becomes ["a","b"].
json::Array sorted_texts(const TextSet& set) {
  std::vector<std::string> texts(set.begin(), set.end());
  std::sort(texts.begin(), texts.end());
  json::Array out;
  out.reserve(texts.size());
  for (std::string& t : texts) out.emplace_back(std::move(t));
  return out;
}

// The display text of each element of data[key]; a missing or non-array member gives an empty set,
// and equal texts collapse into one entry.
TextSet texts_of_list(const json::Value& data, std::string_view key) {
  TextSet out;
  if (const json::Array* list = array_member(data, key)) {
    for (const json::Value& v : *list) out.insert(json_util::value_to_string(v));
  }
  return out;
}

// Stands in for a missing "json" or "md" array, so the loops in partition_refs need no null
// checks.
const json::Array& kEmpty = *new json::Array();  // never destroyed: threads may still use it at exit

// Adds every enum value that paths::collect_enums finds anywhere under the item's "content"; an
// item without "content" adds nothing.
void add_enum_values(const json::Value& item, TextSet& out) {
  const json::Value* content = item.get("content");
  if (content == nullptr) return;
  for (const json::Value& v : paths::collect_enums(*content)) out.insert(json_util::value_to_string(v));
}

}  // namespace

// A missing member and a non-array member both give nullptr, which every caller in this file
// treats as an empty list.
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

// Looks only at the two side policies; per-tool entries and the tool kind are checked by
// catalog_needs_partition.
bool needs_partition(const PolicyContext& ctx) {
  return prunes_optional_only(ctx.system_policy) || prunes_optional_only(ctx.mcp_policy);
}

// Computes chunk infos, from a fresh path-config snapshot, only when the context alone does not
// decide and a "json" list exists.
bool catalog_needs_partition(const json::Value& data, const PolicyContext& ctx) {
  if (needs_partition(ctx)) return true;
  const json::Array* items = array_member(data, "json");
  if (items == nullptr) return false;
  return catalog_needs_partition(data, ctx, chunk_infos(*items, paths::snapshot()));
}

// infos[i] must exist for every index of data["json"]. `tested` holds views into `infos`, so each
// tool id's effective policy is checked once. The function stops at the first tool that prunes
// only optional parts, and non-object items are skipped.
bool catalog_needs_partition(const json::Value& data, const PolicyContext& ctx, std::span<const ChunkInfo> infos) {
  if (needs_partition(ctx)) return true;
  const json::Array* items = array_member(data, "json");
  if (items == nullptr) return false;
  std::unordered_set<std::string_view> tested;
  for (size_t i = 0; i < items->size(); ++i) {
    if (!(*items)[i].is_object()) continue;
    const std::string& id = infos[i].tool_id;
    if (!tested.insert(id).second) continue;
    if (prunes_optional_only(effective_policy(ctx, id))) return true;
  }
  return false;
}

TextSet collect_enum_values_from_chunks(const json::Array& items) {
  TextSet out;
  for (const json::Value& item : items) add_enum_values(item, out);
  return out;
}

PartitionRefs partition_refs(const json::Value& data, const PolicyContext& ctx, std::span<const ChunkInfo> infos) {
  PartitionRefs out;
  const json::Array* json_items = array_member(data, "json");
  const json::Array* md_items = array_member(data, "md");
  // Without a partition, every element (non-objects too) goes to processed in its original order,
  // and the three enum values stay default-constructed.
  if (!catalog_needs_partition(data, ctx, infos)) {
    if (json_items != nullptr) {
      out.processed_json.reserve(json_items->size());
      for (const json::Value& item : *json_items) out.processed_json.push_back(&item);
    }
    if (md_items != nullptr) {
      out.processed_md.reserve(md_items->size());
      for (const json::Value& item : *md_items) out.processed_md.push_back(&item);
    }
    return out;
  }
  out.partitioned = true;
  // Needed because needs_partition(ctx) can force a partition even when the catalog has no lists.
  if (json_items == nullptr) json_items = &kEmpty;
  if (md_items == nullptr) md_items = &kEmpty;

  TextSetsByTool by_tool;
  TextSet system_values, mcp_values;
  for (size_t i = 0; i < json_items->size(); ++i) {
    const json::Value& item = (*json_items)[i];
    if (!item.is_object()) continue;
    // Only root chunks are pinned, and only for a tool whose effective policy prunes only optional
    // parts; that tool's other chunks and all other tools' roots stay processed.
    if (const ChunkInfo& info = infos[i]; info.kind == ChunkKind::root) {
      const std::string& id = info.tool_id;
      if (prunes_optional_only(effective_policy(ctx, id))) {
        out.pinned_json.push_back(&item);
        TextSet values;
        add_enum_values(item, values);
        // The side comes from counts_as_mcp, not from the policy that applied: with no kind set,
        // "mcp__x" goes to mcp_values even when a per-tool entry gave it its policy.
        TextSet& side = counts_as_mcp(ctx, id) ? mcp_values : system_values;
        side.insert(values.begin(), values.end());
        // The values were already copied into the side set above, so merge can move them; a second
        // root of the same tool adds to the same set.
        by_tool[id].merge(values);
        continue;
      }
    }
    out.processed_json.push_back(&item);
  }

  // The union over all tools, which equals the union of the system and MCP sets.
  TextSet all_values;
  for (const auto& [id, values] : by_tool) all_values.insert(values.begin(), values.end());
  for (const json::Value& item : *md_items) {
    if (!item.is_object()) continue;
    // With no collected values, "content" is not read and every md item stays processed. Otherwise
    // the whole content text must match: with values {"red"}, content "red" is pinned and "red
    // car" is not.
    const json::Value* content = all_values.empty() ? nullptr : item.get("content");
    if (content != nullptr && all_values.contains(json_util::value_to_string(*content))) {
      out.pinned_md.push_back(&item);
    } else {
      out.processed_md.push_back(&item);
    }
  }

  std::vector<json::Member> by_tool_members;
  by_tool_members.reserve(by_tool.size());
  // Each tool maps to its values as a sorted list; from_unsorted takes the members in hash-map
  // order.
  for (const auto& [id, values] : by_tool) by_tool_members.emplace_back(id, sorted_texts(values));
  out.by_tool = json::Value(json::Object::from_unsorted(std::move(by_tool_members)));
  out.system_required = json::Value(sorted_texts(system_values));
  out.mcp_required = json::Value(sorted_texts(mcp_values));
  return out;
}

// The infos are computed once here and shared by the partition check and the split; with no
// partition the result is a copy of data and an empty pinned object.
Partition partition_catalog(const json::Value& data, const PolicyContext& ctx) {
  const json::Array* json_items = array_member(data, "json");
  const std::vector<ChunkInfo> infos = json_items != nullptr ? chunk_infos(*json_items, paths::snapshot())
                                                             : std::vector<ChunkInfo>();
  PartitionRefs refs = partition_refs(data, ctx, infos);
  if (!refs.partitioned) return Partition{data, json::Value(json::Object())};

  // Copies each referenced item in order, since the pointers reach into `data`.
  auto copies = [](const std::vector<const json::Value*>& items) {
    json::Array list;
    list.reserve(items.size());
    for (const json::Value* item : items) list.push_back(*item);
    return list;
  };
  json::Object processed;
  // For a non-object `data`, processed ends up holding only "json" and "md".
  if (const json::Object* obj = data.if_object()) {
    for (const auto& [key, value] : *obj) {
      if (!is_partition_key(key)) processed.push_back_sorted(key, value);
    }
  }
  processed.insert_or_assign("json", copies(refs.processed_json));
  processed.insert_or_assign("md", copies(refs.processed_md));

  // With a partition, the pinned object always has all five members, even when its lists are
  // empty.
  json::Object pinned;
  pinned.insert_or_assign("json", copies(refs.pinned_json));
  pinned.insert_or_assign(std::string(kMcpRequiredEnumValues), std::move(refs.mcp_required));
  pinned.insert_or_assign("md", copies(refs.pinned_md));
  pinned.insert_or_assign(std::string(kRequiredEnumValuesByTool), std::move(refs.by_tool));
  pinned.insert_or_assign(std::string(kSystemRequiredEnumValues), std::move(refs.system_required));
  return Partition{json::Value(std::move(processed)), json::Value(std::move(pinned))};
}

// Copies `processed` and hands it to the overload that takes ownership.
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
    // A missing list is created empty before the pinned items are appended. If the member exists
    // but is not an array, the pinned items for that key are left out.
    if (target == nullptr) target = &((*out)[list_key] = json::Array());
    if (json::Array* list = target->if_array()) list->insert(list->end(), extra->begin(), extra->end());
  }
  // Pinned values replace any that processed already had; a key missing from pinned leaves
  // processed's value as it was.
  for (std::string_view key : {kSystemRequiredEnumValues, kMcpRequiredEnumValues, kRequiredEnumValuesByTool}) {
    if (const json::Value* v = pinned.get(key)) out->insert_or_assign(std::string(key), *v);
  }
  return merged;
}

// Both readers go through texts_of_list, so a missing or non-list member gives an empty set.
TextSet system_required_enum_values(const json::Value& data) { return texts_of_list(data, kSystemRequiredEnumValues); }
TextSet mcp_required_enum_values(const json::Value& data) { return texts_of_list(data, kMcpRequiredEnumValues); }

// Tools whose value is not an array are skipped; an empty array still creates an empty set for
// that tool.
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
