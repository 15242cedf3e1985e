/*
 * Rebuilds tool definitions from decomposed chunks. Each retrieve_core variant first adds the
 * survivors to the store. recompose then reads the input paths and scores from the data and hands
 * them to recompose_files. That function groups the files by root tool key and starts each tool
 * from its root chunk or a bare shell. It merges in every other chunk together with its enclosing
 * chunks, settles the name and filters the enums. The keys that group_files returns point into the
 * store, so the store must not change between grouping and merging.
 */
#include "plenko_tools/retrieve/recompose.h"

#include <cstdio>
#include <unordered_map>

#include "platform/path.h"
#include "plenko_tools/paths.h"
#include "plenko_tools/retrieve/deep_merge.h"
#include "plenko_tools/retrieve/score.h"
#include "plenko_tools/runtime_config.h"

namespace plenko_tools::retrieve {

namespace path = platform::path;

namespace {

void warn_file_not_found(std::string_view file) {
  std::string line = "Warning: File not found: ";
  line.append(file);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
}

// An item without a string "file_path" contributes nothing.
void append_file_path(const json::Value& item, std::vector<std::string>& out) {
  const json::Value* p = item.get("file_path");
  if (p != nullptr && p->is_string()) out.push_back(p->as_string());
}

// Compares by path::starts_with in both directions rather than by text.
bool same_components(std::string_view a, std::string_view b) { return path::starts_with(a, b) && path::starts_with(b, a); }

std::string file_stem_text(std::string_view key) {
  std::optional<std::string_view> stem = path::file_stem(key);
  return stem ? std::string(*stem) : std::string();
}

const json::Value* non_empty_name(const json::Value& tool) {
  const json::Value* name = tool.get("name");
  return name != nullptr && name->is_string() && !name->as_string().empty() ? name : nullptr;
}

// The score filter limits only which files are recomposed; scores are read from every item.
json::Array recompose(const json::Value& data, const DecomposedCatalog& store, const RetrieveOptions& options) {
  return recompose_files(extract_input_files(data, options.apply_decomposed_score_filter), extract_scores(data), store,
                         options);
}

}  // namespace

json::Array recompose_files(const std::vector<std::string>& files, const ScoreMap& scores,
                            const DecomposedCatalog& store, const RetrieveOptions& options) {
  FileGroups grouped = group_files(files, store);

  json::Array tools;
  tools.reserve(grouped.groups.size());
  for (auto& [root_key, keys] : grouped.groups) {
    const json::Value* root = store.get_json(root_key);
    // The root chunk is copied, so the store's value is never changed by merging.
    json::Value tool = root != nullptr ? *root : tool_shell_from_root_key(root_key);
    std::string remembered;
    // The root's name is kept in case the merged tool ends with no non-empty name. The order is
    // then: the merged name, the root's name, and finally the file stem of the root key.
    if (const json::Value* name = non_empty_name(tool)) remembered = name->as_string();

    for (std::string_view key : keys) {
      // A root file is already the base, so merging it again is skipped.
      if (grouped.root_files.contains(key)) continue;
      merge_into(tool, climb_and_merge(key, store));
    }

    std::string name;
    if (const json::Value* now = non_empty_name(tool)) name = now->as_string();
    else if (!remembered.empty()) name = std::move(remembered);
    else name = file_stem_text(root_key);

    // "id" is removed, so every object tool carries its settled "name" and no id.
    if (json::Object* o = tool.if_object()) {
      o->insert_or_assign("name", json::Value(name));
      o->erase("id");
    }
    // Without scores the enum lists are left untouched. A null from required_for means the tool
    // has no required values.
    if (!scores.empty()) filter_and_sort_enums(tool, scores, options.required_for(name));
    tools.push_back(std::move(tool));
  }
  return tools;
}

std::vector<std::string> extract_input_files(const json::Value& data, bool apply_decomposed_score_filter) {
  std::vector<std::string> out;
  if (const json::Array* items = data.if_array()) {
    for (const json::Value& item : *items) append_file_path(item, out);
    return out;
  }
  const json::Object* sections = data.if_object();
  if (sections == nullptr) return out;
  // The runtime value is read once per call and only when the filter is on.
  const double threshold = apply_decomposed_score_filter ? runtime_config::decomposed_score() : 0.0;
  for (const auto& [key, value] : *sections) {
    // "md" items never name input files, though they still supply scores.
    if (key == "md") continue;
    if (value.is_object()) {
      append_file_path(value, out);
    } else if (const json::Array* items = value.if_array()) {
      // Only the "json" section is filtered; other array sections pass every object item.
      const bool filter = apply_decomposed_score_filter && key == "json";
      for (const json::Value& item : *items) {
        if (!item.is_object()) continue;
        if (filter && !passes_decomposed_filter(item, threshold)) continue;
        append_file_path(item, out);
      }
    }
  }
  return out;
}

ScoreMap extract_scores(const json::Value& data) {
  ScoreMap scores;
  if (!data.is_object()) return scores;
  // insert_or_assign lets a "json" item replace the score of an "md" item that has the same text.
  auto add_section = [&](std::string_view section, std::string_view text_key) {
    const json::Value* items = data.get(section);
    if (items == nullptr || !items->is_array()) return;
    for (const json::Value& item : items->as_array()) {
      const json::Value* text = item.get(text_key);
      if (text == nullptr || !text->is_string()) continue;
      if (std::optional<double> score = item_score(item)) scores.insert_or_assign(text->as_string(), *score);
    }
  };
  add_section("md", "content");
  add_section("json", "file_path");
  return scores;
}

FileGroups group_files(const std::vector<std::string>& files, const DecomposedCatalog& store) {
  const paths::PathConfig cfg = paths::snapshot();
  const std::string root = cfg.decomposed_root.string();
  FileGroups out;
  std::unordered_map<std::string, size_t> group_of;
  for (const std::string& file : files) {
    std::optional<std::string_view> key = store.resolve_key(file);
    if (!key) {
      warn_file_not_found(file);
      continue;
    }
    // A key outside the decomposed root is used whole.
    std::string_view rel = path::strip_prefix(*key, root).value_or(*key);
    std::vector<path::Component> parts = path::components(rel);
    // A root file sits directly in the root as one component ending in json_ext. Such a key is
    // still grouped below.
    if (parts.size() == 1 && parts.front().text.ends_with(cfg.json_ext)) out.root_files.insert(*key);

    // A key with no root tool key is dropped without a warning.
    std::optional<std::string> root_key = paths::get_root_tool_key(*key, cfg);
    if (!root_key) continue;
    // group_of maps each root key to its index, so groups keep the order of first appearance. A
    // repeated key is pushed into its group again.
    auto [it, added] = group_of.try_emplace(*root_key, out.groups.size());
    if (added) out.groups.emplace_back(std::move(*root_key), std::vector<std::string_view>());
    out.groups[it->second].second.push_back(*key);
  }
  return out;
}

json::Value tool_shell_from_root_key(std::string_view root_key) {
  json::Object schema;
  schema.push_back_sorted("properties", json::Value(json::Object()));
  schema.push_back_sorted("type", json::Value("object"));
  json::Object shell;
  shell.push_back_sorted("inputSchema", json::Value(std::move(schema)));
  shell.push_back_sorted("name", json::Value(file_stem_text(root_key)));
  return json::Value(std::move(shell));
}

json::Value climb_and_merge(std::string_view file, const DecomposedCatalog& store) {
  std::string key;
  // An unknown path is turned into a decomposed key, and used as given when that fails.
  if (std::optional<std::string_view> stored = store.resolve_key(file)) key = *stored;
  else key = paths::to_decomposed_key(file).value_or(std::string(file));
  const json::Value* chunk = store.get_json(key);
  if (chunk == nullptr) return json::Value(json::Object());
  json::Value value = *chunk;

  const paths::PathConfig cfg = paths::snapshot();
  const std::string root = cfg.decomposed_root.string();
  // Trace with root R and key "R/t/p/q.json": the first step merges "R/t/p.json". The next step's
  // parent is R itself, so the loop stops and the root chunk "R/t.json" is never merged.
  std::optional<std::string_view> current = path::parent(key);
  std::string parent_key;
  while (current) {
    std::optional<std::string_view> parent = path::parent(*current);
    // The climb also stops at the top of the path and at anything outside the root.
    if (!parent || same_components(*parent, root) || !path::starts_with(*parent, root)) break;
    parent_key.assign(*parent);
    parent_key += '/';
    parent_key += path::file_name(*current).value_or(std::string_view());
    parent_key += cfg.json_ext;
    if (const json::Value* enclosing = store.get_json(parent_key)) {
      // The enclosing chunk is the base and the deeper value is merged into it, so the deeper
      // chunk wins on a conflict.
      json::Value merged = *enclosing;
      merge_into(merged, std::move(value));
      value = std::move(merged);
    }
    current = parent;
  }
  return value;
}

json::Array retrieve_core(const json::Value& data, DecomposedCatalog& store, const DecomposedCatalog& survivors,
                          const RetrieveOptions& options) {
  // Entries are copied and stay in the store after the call; the survivors are left as they were.
  survivors.for_each_entry([&](const std::string& key, const json::Value& value) { store.insert_copy(key, value); });
  return recompose(data, store, options);
}

json::Array retrieve_core(const json::Value& data, DecomposedCatalog& store, DecomposedCatalog&& survivors,
                          const RetrieveOptions& options) {
  store.take_all(std::move(survivors));
  return recompose(data, store, options);
}

json::Array retrieve_core_with_data_survivors(const json::Value& data, DecomposedCatalog& store,
                                              const RetrieveOptions& options) {
  // The survivors are read from data["json"] itself.
  store.insert_from_catalog_dict(data);
  return recompose(data, store, options);
}

}  // namespace plenko_tools::retrieve
