// The catalog index build; see build_index.h.
#include "plenko_tools/build_index.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/json/write.h"
#include "platform/path.h"
#include "plenko_tools/build_decompose.h"
#include "plenko_tools/build_metadata.h"
#include "plenko_tools/json_util.h"
#include "plenko_tools/paths.h"

namespace plenko_tools::build {

namespace {

// Gives the text of a string value; a null pointer or a value of any other kind gives "", so an
// entry without a string "id" builds its files under the empty id.
std::string string_or_empty(const json::Value* v) {
  return v != nullptr && v->is_string() ? v->as_string() : std::string();
}

// The chunk's path: the prefix without trailing "/", the id, the names and patterns of the
// segments above the property, then the property's name with the JSON extension.
std::string property_chunk_path(std::string_view prefix, std::string_view id, const json::Array& segments,
                                std::string_view json_ext) {
  while (prefix.ends_with('/')) prefix.remove_suffix(1);
  // Example: prefix "schemas/decomposed//", id "t", ext ".json" and segments [properties "a",
  // anyOf, patternProperties "^x", properties "b"] give "schemas/decomposed/t/a/^x/b.json";
  // composition segments add no folder.
  std::string path(prefix);
  path += '/';
  path += id;
  // The last segment is left out of the loop because its name becomes the file name below,
  // whatever its type.
  for (size_t i = 0; i + 1 < segments.size(); ++i) {
    const json::Value* type = segments[i].get("type");
    if (type == nullptr || !type->is_string()) continue;
    const json::Value* part = nullptr;
    if (type->as_string() == "properties") {
      part = segments[i].get("name");
    } else if (type->as_string() == "patternProperties") {
      part = segments[i].get("pattern");
    }
    if (part != nullptr && part->is_string()) {
      path += '/';
      path += part->as_string();
    }
  }
  path += '/';
  // With no segments the path ends in "/" plus the extension alone, e.g.
  // "schemas/decomposed/t/.json".
  if (!segments.empty()) path += string_or_empty(segments.back().get("name"));
  path += json_ext;
  return path;
}

// The pretty text of a value, written into a buffer the build reuses and copied out at its
// exact size: one allocation per file instead of the doublings of a text grown from empty.
std::string pretty_text(const json::Value& v, std::string& scratch) {
  // clear() keeps the capacity, so the buffer only grows to the largest text seen so far and later
  // files reuse it.
  scratch.clear();
  json::append_pretty(v, scratch);
  return scratch;
}

}  // namespace

platform::Result<void> check_tool_id(std::string_view id) {
  // An empty id passes, and so do ids such as ".."; their paths are dropped later by
  // is_inside_catalog when put into a FileSink.
  if (id.find('/') == std::string_view::npos) return {};
  return platform::fail("tool id must not hold \"/\": " + std::string(id));
}

platform::Result<void> check_tool_ids(std::span<const json::Value> entries) {
  for (const json::Value& entry : entries) {
    const json::Value* id = entry.get("id");
    // An entry whose "id" is missing or not a string is not refused; the build reads its id as "".
    if (const std::string* text = id != nullptr ? id->if_string() : nullptr) {
      if (auto ok = check_tool_id(*text); !ok) return ok;
    }
  }
  return {};
}

bool is_inside_catalog(std::string_view path) {
  // The path is split on "/" and only a component equal to ".." is refused: "a/../b" is false,
  // "a/..b", "a//b", "./a" and "" are true.
  if (path.starts_with('/') || platform::path::has_nul(path)) return false;
  size_t i = 0;
  for (;;) {
    size_t j = path.find('/', i);
    std::string_view part = path.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i);
    if (part == "..") return false;
    if (j == std::string_view::npos) return true;
    i = j + 1;
  }
}

std::pair<const FileMap::value_type*, bool> FileSink::put(std::string path, std::string text, bool pretty_json,
                                                          std::string_view tool_id) {
  // A skipped path leaves no trace: no claim, no pretty-JSON mark, no map entry.
  if (!is_inside_catalog(path)) return {nullptr, false};
  if (path == kFullMetadataPath || path == kDecomposedMetadataPath) {
    // At most one claim per metadata path is kept, the last writer's, matching the text
    // insert_or_assign leaves in the map. Enum files and "tools.json" claim with an empty tool id.
    std::erase_if(build_.metadata_claims, [&](const CatalogBuild::Claim& c) { return c.path == path; });
    build_.metadata_claims.push_back(CatalogBuild::Claim{path, std::string(tool_id), text});
  }
  // Only non-pretty texts at JSON-extension paths are recorded, since those are the only
  // exceptions the set has to name; a later pretty text at the same path replaces the text, so its
  // mark goes too. The emptiness check skips the erase when nothing was ever marked.
  if (!pretty_json && path.ends_with(json_ext_)) {
    build_.not_pretty_json.insert(path);
  } else if (pretty_json && !build_.not_pretty_json.empty()) {
    build_.not_pretty_json.erase(path);
  }
  // The returned pointer stays valid while the path is in the map, since unordered_map nodes do
  // not move on rehash; `inserted` is false when an earlier text was replaced.
  auto [at, inserted] = build_.index.files.insert_or_assign(std::move(path), std::move(text));
  return {&*at, inserted};
}

json::Array dedupe_enums(const json::Array& values) {
  std::vector<std::pair<std::string, const json::Value*>> keyed;
  std::unordered_set<std::string> seen;
  // The pointers kept in `keyed` point into `values`, which is not changed while they are used.
  for (const json::Value& v : values) {
    std::string key = json::write_compact(v);
    if (seen.insert(key).second) keyed.emplace_back(std::move(key), &v);
  }
  // Sorting by compact text: [2, "a", 2, 10] keeps keys "2", "\"a\"", "10" and gives ["a", 10, 2],
  // since '"' < '1' < '2' as bytes.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  json::Array out;
  out.reserve(keyed.size());
  for (const auto& [key, v] : keyed) out.push_back(*v);
  return out;
}

// Only meaningful after the metadata files are attached: before that every claimed path still
// holds its claimed text and nothing is reported.
void CatalogBuild::warn_replaced_files() const {
  std::vector<std::pair<std::string, std::string>> lost;  // tool id, its paths
  for (const Claim& c : metadata_claims) {
    auto it = index.files.find(c.path);
    // A claim counts as lost only when its path is still in the map with a different text; paths
    // are grouped per tool id in first-seen order.
    if (it == index.files.end() || it->second == c.text) continue;
    auto same = std::find_if(lost.begin(), lost.end(), [&](const auto& l) { return l.first == c.tool_id; });
    if (same == lost.end()) {
      lost.emplace_back(c.tool_id, c.path);
    } else {
      same->second += ", " + c.path;
    }
  }
  for (const auto& [tool, files] : lost) {
    std::string line = "Warning: Catalog metadata replaced the files of tool " + tool + ": " + files + "\n";
    std::fputs(line.c_str(), stderr);
  }
}

EntryFiles build_entry_files(const json::Value& entry, const paths::PathConfig& cfg, std::string& scratch) {
  EntryFiles out;
  // Without a string "id" the id is "", giving paths such as "schemas/full/.json".
  out.id = string_or_empty(entry.get("id"));
  if (const json::Value* full = entry.get("full_schema")) {
    out.full.push_back(BuiltFile{std::string(kFullPrefix) + out.id + cfg.json_ext, pretty_text(*full, scratch)});
  }
  // Each chunk becomes its file text as the walk produces it; the root chunk's file goes
  // first, so its slot is kept free until the walk returns it.
  out.decomposed.emplace_back();
  // The lambda copies the scratch text into each BuiltFile, so the buffer is free for the next
  // chunk; pushing to out.decomposed is safe because no reference to its front slot is held across
  // the walk.
  RawChunkSink to_file = [&](const json::Array& segments, json::Value processed) {
    scratch.clear();
    append_property_file_pretty(out.id, segments, processed, scratch);
    out.decomposed.push_back(
        BuiltFile{property_chunk_path(cfg.decomposed_prefix, out.id, segments, cfg.json_ext), scratch});
  };
  json::Value root = decompose_tool_schema_raw(entry, to_file);
  // The root file sits beside the tool's folder: prefix "schemas/decomposed/", id "t" give
  // "schemas/decomposed/t.json" while its chunks lie under "schemas/decomposed/t/", which is how
  // the decomposed metadata tells "tool" from "property".
  out.decomposed.front() = BuiltFile{cfg.decomposed_prefix + out.id + cfg.json_ext, pretty_text(root, scratch)};
  return out;
}

std::vector<BuiltFile> build_enum_files(const json::Array& all_enums, const paths::PathConfig& cfg) {
  std::vector<BuiltFile> out;
  for (const json::Value& value : dedupe_enums(all_enums)) {
    std::string text = json_util::value_to_string(value);
    // The value's text is both the file name and the content; two values whose texts coincide land
    // on one path, and the later put replaces the earlier.
    std::string path = cfg.decomposed_prefix + text + cfg.md_ext;
    out.push_back(BuiltFile{std::move(path), std::move(text), false});
  }
  return out;
}

CatalogBuild build_catalog_files(json::Array entries, const json::Array& all_enums) {
  paths::PathConfig cfg = paths::snapshot();
  CatalogBuild build;
  // The reserve is an estimate of about eight files per entry plus one per enum value; the map
  // still grows past it.
  build.index.files.reserve(entries.size() * 8 + all_enums.size());
  FileSink sink(build, cfg.json_ext);
  std::string scratch;

  std::vector<EntryFiles> made;
  made.reserve(entries.size());
  // Every entry is turned into files before any is put, the same order of puts the parts API
  // describes, with one scratch buffer shared by all entries.
  for (const json::Value& entry : entries) made.push_back(build_entry_files(entry, cfg, scratch));
  for (EntryFiles& e : made) {
    for (BuiltFile& f : e.full) sink.put(std::move(f.path), std::move(f.text), true, e.id);
  }
  // The put order decides overwrites: an enum file replaces a full-schema file at the same path, a
  // decomposed file replaces either, and "tools.json" goes last over all.
  for (BuiltFile& f : build_enum_files(all_enums, cfg)) sink.put(std::move(f.path), std::move(f.text), false);
  for (EntryFiles& e : made) {
    for (BuiltFile& f : e.decomposed) sink.put(std::move(f.path), std::move(f.text), true, e.id);
  }

  json::Value tools(std::move(entries));  // written in place, not copied
  std::string tools_text = json::write_pretty(tools);
  // The entries go back into the index after the text is written, so tools keeps the received
  // order and repeats.
  build.index.tools = std::move(tools.as_array());
  sink.put(std::string(kToolsPath), std::move(tools_text), true);
  return build;
}

CatalogIndex build_catalog_index(json::Array entries, const json::Array& all_enums) {
  CatalogBuild build = build_catalog_files(std::move(entries), all_enums);
  // Metadata is attached before warning, since the warning compares each claimed text with what
  // the metadata left at that path.
  attach_tool_schema_metadata(build.index.files);
  build.warn_replaced_files();
  return std::move(build.index);
}

CatalogIndex catalog_index_from_value(const json::Value& value) {
  CatalogIndex index;
  if (const json::Value* tools = value.get("tools"); tools != nullptr && tools->is_array()) {
    index.tools = tools->as_array();
  }
  if (const json::Value* files = value.get("files"); files != nullptr && files->is_object()) {
    for (const auto& [path, text] : files->as_object()) {
      // Members that are not strings are dropped; emplace keeps the first text if a path repeats.
      if (text.is_string()) index.files.emplace(path, text.as_string());
    }
  }
  return index;
}

CatalogIndex catalog_index_from_value(json::Value&& value) {
  CatalogIndex index;
  json::Object* o = value.if_object();
  if (o == nullptr) return index;
  if (json::Value* tools = o->find("tools"); tools != nullptr && tools->is_array()) {
    index.tools = std::move(tools->as_array());
  }
  if (json::Value* files = o->find("files"); files != nullptr && files->is_object()) {
    // The reserve counts every member, strings or not; the strings are moved out, leaving the
    // argument's texts moved-from.
    index.files.reserve(files->as_object().size());
    for (auto& [path, text] : files->as_object()) {
      if (text.is_string()) index.files.emplace(std::move(path), std::move(text.as_string()));
    }
  }
  return index;
}

uint64_t catalog_tool_count(const json::Value& data) {
  // A non-empty "tools" is counted by length, repeats included; an empty "tools" falls through to
  // the "json" items.
  if (const json::Value* tools = data.get("tools"); tools != nullptr && tools->is_array() && !tools->as_array().empty()) {
    return tools->as_array().size();
  }
  const json::Value* items = data.get("json");
  if (items == nullptr || !items->is_array()) return 0;
  std::unordered_set<std::string> ids;
  for (const json::Value& item : items->as_array()) {
    const json::Object* o = item.if_object();
    if (o == nullptr || o->empty()) continue;
    if (const json::Value* fp = o->find("file_path"); fp != nullptr && fp->is_string() && !fp->as_string().empty()) {
      // Catalog dict items carry the catalog prefix before the key; the tool id is read from
      // the key, or every item of a prefixed catalog would count as the one tool "catalog".
      std::optional<std::string> key = paths::to_decomposed_key(fp->as_string());
      ids.insert(paths::tool_id_from_decomposed_rel(key ? *key : fp->as_string()));
      continue;
    }
    const json::Value* id = o->find("id");
    // "name" is read only when "id" is absent: an "id" that is present but not a string makes the
    // item count for nothing.
    if (id == nullptr) id = o->find("name");
    if (id != nullptr && id->is_string() && !id->as_string().empty()) ids.insert(id->as_string());
  }
  return ids.size();
}

}  // namespace plenko_tools::build
