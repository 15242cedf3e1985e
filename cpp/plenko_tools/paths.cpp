/*
 * Holds the process-wide path settings in one settings record and derives catalog keys from path
 * texts. snapshot and configure copy and replace the whole record; the single-field accessors each
 * take their own snapshot, while the overloads taking a PathConfig use the caller's copy
 * throughout. Keys flow from a path to its decomposed key (from the first "schemas", "decomposed"
 * pair on), then to the tool's root key, then to the tool id. Most steps have a text-only route
 * for plain paths and a component-list route for the rest, and chunk_path_view repeats the plain
 * route on views. The home helpers read HOME, then USERPROFILE.
 */
#include "plenko_tools/paths.h"

#include <cstdlib>

#include "platform/settings_record.h"
#include "platform/utf8.h"

namespace plenko_tools::paths {

namespace {

// The first call creates the record; function-local static initialization runs once even when
// several threads call at the same time.
platform::SettingsRecord<PathConfig>& record() {
  static auto& r = *new platform::SettingsRecord<PathConfig>();  // never destroyed: threads may still use it at exit
  return r;
}

// Turns each backslash into "/", so "schemas/decomposed/a\\b.json" becomes
// "schemas/decomposed/a/b.json" and keys keep "/" as their only separator.
std::string replace_backslashes(std::string s) {
  for (char& c : s) {
    if (c == '\\') c = '/';
  }
  return s;
}

// Whether every "/"-separated part of a relative path is a name (no empty or "." part), so that
// its components are exactly those parts and any run of them is a substring.
bool is_plain(std::string_view path) {
  // Empty and absolute paths are not plain; "a//b" fails on the empty middle part, "a/./b" on ".",
  // and "a/" on the empty last part, while ".." parts pass because components keeps them too.
  if (path.empty() || path.front() == '/') return false;
  size_t start = 0;
  for (;;) {
    size_t end = path.find('/', start);
    std::string_view part = path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (part.empty() || part == ".") return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

// The offset of the first part `first` directly followed by a part `second`, in a plain path.
size_t find_pair(std::string_view path, std::string_view first, std::string_view second) {
  size_t start = 0;
  while (start < path.size()) {
    size_t end = path.find('/', start);
    // The last part has nothing after it, so it cannot start a pair.
    if (end == std::string_view::npos) return std::string_view::npos;
    if (path.substr(start, end - start) == first) {
      std::string_view rest = path.substr(end + 1);
      // The whole next part must equal `second`: in "schemas/decomposedX/a", rest starts with
      // "decomposed" but 'X' follows, so there is no match.
      if (rest.starts_with(second) && (rest.size() == second.size() || rest[second.size()] == '/')) return start;
    }
    start = end + 1;
  }
  return std::string_view::npos;
}

std::optional<std::string> key_from_pair(std::string_view path, std::string_view first, std::string_view second) {
  // Catalog paths are almost always plain; they need no component list.
  std::string_view body = path.starts_with('/') && !path.starts_with("//") ? path.substr(1) : path;
  // One leading "/" is dropped so absolute plain paths take the text route; a "//" start keeps the
  // slash, fails is_plain and goes the component route.
  if (is_plain(body)) {
    size_t at = find_pair(body, first, second);
    if (at == std::string_view::npos) return std::nullopt;
    // The key runs from the matched part to the end, so "/home/u/schemas/decomposed/t.json" gives
    // "schemas/decomposed/t.json".
    return replace_backslashes(std::string(body.substr(at)));
  }
  // "a//schemas/./decomposed/t.json" lands here; its parts are a, schemas, decomposed and t.json,
  // and the key is joined again from "schemas" on.
  std::vector<std::string> parts = components(path);
  if (parts.size() < 2) return std::nullopt;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    if (parts[i] == first && parts[i + 1] == second) {
      std::string key;
      for (size_t k = i; k < parts.size(); ++k) {
        if (k > i) key += '/';
        key += parts[k];
      }
      return replace_backslashes(std::move(key));
    }
  }
  return std::nullopt;
}

// An object's own "enum" elements are appended before its members are visited, and scalar children
// are skipped; the "enum" array is itself visited as a child, so objects or arrays among its items
// are searched as well.
void collect_into(const json::Value& v, json::Array& out) {
  if (const json::Object* o = v.if_object()) {
    if (const json::Value* e = o->find("enum"); e && e->is_array()) {
      for (const json::Value& item : e->as_array()) out.push_back(item);
    }
    for (const auto& [key, child] : *o) {
      if (child.is_array() || child.is_object()) collect_into(child, out);
    }
  } else if (const json::Array* a = v.if_array()) {
    for (const json::Value& child : *a) {
      if (child.is_array() || child.is_object()) collect_into(child, out);
    }
  }
}

// Unset, empty or invalid UTF-8 values count as absent, so home_dir falls through to the next
// variable.
std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0' || !platform::utf8::is_valid(v)) return std::nullopt;
  return std::string(v);
}

}  // namespace

// Returns a copy: a later configure does not change what the caller holds.
PathConfig snapshot() { return record().snapshot(); }

// Replaces every field at once; to change one field, take a snapshot, edit it and pass it back.
void configure(PathConfig config) { record().store(std::move(config)); }

// Each accessor takes a fresh snapshot, so reading two fields through two accessors may straddle a
// configure; call snapshot once when several fields must agree.
std::string json_ext() { return snapshot().json_ext; }
std::string md_ext() { return snapshot().md_ext; }
std::string decomposed_prefix() { return snapshot().decomposed_prefix; }
std::string catalog_prefix() { return snapshot().catalog_prefix; }
std::filesystem::path decomposed_root() { return snapshot().decomposed_root; }
std::filesystem::path default_catalog_dir() { return snapshot().default_catalog_dir; }
bool builder_memory_only() { return snapshot().builder_memory_only; }
bool write_catalog_prune() { return snapshot().write_catalog_prune; }

// "/a//./b/../c" gives "/", "a", "b", "..", "c"; an empty text gives an empty list.
std::vector<std::string> components(std::string_view path) {
  std::vector<std::string> out;
  if (path.starts_with('/')) out.emplace_back("/");
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    if (!part.empty() && part != ".") out.emplace_back(part);
    i = j + 1;
  }
  return out;
}

std::optional<std::string> to_decomposed_key(std::string_view path) {
  return key_from_pair(path, "schemas", "decomposed");
}

std::optional<std::string> to_skills_decomposed_key(std::string_view path) {
  return key_from_pair(path, "skills", "decomposed");
}

// Takes a snapshot on every call; loops should read the settings once and use the overload below.
std::optional<std::string> get_root_tool_key(std::string_view path) { return get_root_tool_key(path, snapshot()); }

namespace {

// get_root_tool_key of a path whose decomposed key is `key`.
std::optional<std::string> root_key_of_key(std::optional<std::string> key, const PathConfig& cfg) {
  // Without a decomposed key there is no root key.
  if (!key) return std::nullopt;
  const std::string& root_text = cfg.decomposed_root.native();
  // With the defaults, "schemas/decomposed/t.json" is its own root key, and both
  // "schemas/decomposed/t/opt.json" and "schemas/decomposed/t" give "schemas/decomposed/t.json"
  // from their first part "t".
  if (is_plain(*key) && is_plain(root_text)) {
    // Plain paths compare component by component as text.
    if (key->size() <= root_text.size() || !key->starts_with(root_text) || (*key)[root_text.size()] != '/') {
      return std::nullopt;
    }
    std::string_view rel = std::string_view(*key).substr(root_text.size() + 1);
    size_t slash = rel.find('/');
    if (slash == std::string_view::npos && key->ends_with(cfg.json_ext)) return key;
    return cfg.decomposed_prefix + std::string(rel.substr(0, slash)) + cfg.json_ext;
  }
  // Reached when the key or the configured root is not plain, such as the root
  // "./schemas/decomposed", whose components are schemas and decomposed.
  std::vector<std::string> parts = components(*key);
  std::vector<std::string> root = components(cfg.decomposed_root.string());
  if (parts.size() <= root.size() || !std::equal(root.begin(), root.end(), parts.begin())) return std::nullopt;
  size_t left = parts.size() - root.size();
  // One part past the root with the JSON extension: the key is its own root key, as in the text
  // route.
  if (left == 1 && key->ends_with(cfg.json_ext)) return key;
  return cfg.decomposed_prefix + parts[root.size()] + cfg.json_ext;
}

}  // namespace

std::optional<std::string> get_root_tool_key(std::string_view path, const PathConfig& cfg) {
  return root_key_of_key(to_decomposed_key(path), cfg);
}

DecomposedKeys decomposed_keys(std::string_view path, const PathConfig& cfg) {
  DecomposedKeys keys;
  keys.key = to_decomposed_key(path);
  // root_key is derived only from a key that exists.
  if (keys.key) keys.root_key = root_key_of_key(keys.key, cfg);
  return keys;
}

std::optional<ChunkPathView> chunk_path_view(std::string_view path, const PathConfig& cfg) {
  const std::string& root = cfg.decomposed_root.native();
  const std::string& prefix = cfg.decomposed_prefix;
  const std::string& ext = cfg.json_ext;
  // Settings outside the route's assumptions give nullopt; a prefix "schemas/decomposed" lacking
  // its trailing "/" already fails the size check.
  if (ext.empty() || ext.find('/') != std::string::npos || prefix.size() != root.size() + 1 ||
      !prefix.starts_with(root) || prefix.back() != '/' || !is_plain(root)) {
    return std::nullopt;
  }
  std::string_view body = path.starts_with('/') && !path.starts_with("//") ? path.substr(1) : path;
  // key_from_pair would turn a backslash into "/" and change the parts, so such paths take the
  // general route as well.
  if (!is_plain(body) || body.find('\\') != std::string_view::npos) return std::nullopt;
  ChunkPathView out;
  const size_t at = find_pair(body, "schemas", "decomposed");
  // No "schemas", "decomposed" pair means no key, which is kind none.
  if (at == std::string_view::npos) return out;
  // From here the steps of root_key_of_key's plain branch, on views.
  const std::string_view key = body.substr(at);
  // A key not below the root has no root key, so the kind stays none.
  if (key.size() <= root.size() || !key.starts_with(root) || key[root.size()] != '/') return out;
  const std::string_view rel = key.substr(root.size() + 1);
  const size_t slash = rel.find('/');
  std::string_view id;
  if (slash == std::string_view::npos && key.ends_with(ext)) {
    out.kind = ChunkPathView::Kind::root;  // the key is its own root key
    id = rel;
  } else {
    // The root key is prefix + first part + ext, and the key is prefix + rel: rel has a "/"
    // or lacks the extension, while first part + ext has neither, so they always differ.
    out.kind = ChunkPathView::Kind::optional;
    id = rel.substr(0, slash);
  }
  // tool_id_from_decomposed_rel of the root key: its one part after the prefix, without
  // every trailing extension.
  while (id.ends_with(ext)) id.remove_suffix(ext.size());
  // The view points into `path`, so it stays usable only while the caller's text does;
  // "schemas/decomposed/t.json.json" is a root whose id is "t".
  out.tool_id = id;
  return out;
}

std::string tool_id_from_decomposed_rel(std::string_view rel_path) {
  return tool_id_from_decomposed_rel(rel_path, snapshot());
}

std::string tool_id_from_decomposed_rel(std::string_view rel_path, const PathConfig& cfg) {
  std::string_view rest = rel_path;
  // The prefix is removed only when present, so "t/opt.json" and "schemas/decomposed/t/opt.json"
  // both lead to the first part "t".
  if (rest.starts_with(cfg.decomposed_prefix)) rest.remove_prefix(cfg.decomposed_prefix.size());
  std::vector<std::string> parts = components(rest);
  // Nothing after the prefix gives an empty id.
  if (parts.empty()) return "";
  std::string id = std::move(parts.front());
  // An empty extension would strip nothing forever; only a real suffix is removed.
  if (!cfg.json_ext.empty()) {
    while (id.ends_with(cfg.json_ext)) id.resize(id.size() - cfg.json_ext.size());
  }
  return id;
}

json::Array collect_enums(const json::Value& schema) {
  json::Array out;
  collect_into(schema, out);
  return out;
}

Result<std::filesystem::path> home_dir() {
  // HOME is tried before USERPROFILE.
  if (auto home = env_text("HOME")) return std::filesystem::path(*home);
  if (auto profile = env_text("USERPROFILE")) return std::filesystem::path(*profile);
  return platform::fail("home directory not found (HOME/USERPROFILE unset)");
}

Result<std::filesystem::path> expand_home_path(const std::filesystem::path& path) {
  std::string text = path.string();
  // Only "~" alone or a "~/" start is expanded; "~user/x" and "a/~" come back unchanged.
  if (text != "~" && !text.starts_with("~/")) return path;
  auto home = home_dir();
  if (!home) return home;
  if (text == "~") return *home;
  std::string rest = text.substr(2);
  // For "~//x" the rest "/x" is absolute and is returned as it is, not joined to the home folder.
  if (rest.starts_with('/')) return std::filesystem::path(rest);
  std::string joined = home->string();
  // One separator is added unless the home text already ends in one, so "/home/u/" and "x" give
  // "/home/u/x".
  if (!joined.ends_with('/')) joined += '/';
  return std::filesystem::path(joined + rest);
}

Result<std::string> shorten_home_path(const std::filesystem::path& path) {
  auto expanded = expand_home_path(path);
  if (!expanded) return platform::fail(expanded.error());
  auto home = home_dir();
  // Fails with the home error when neither variable is usable, even for a path with no "~".
  if (!home) return platform::fail(home.error());
  // Both sides use "/", so a home written with backslashes still compares, and the result has "/"
  // separators.
  std::string e = replace_backslashes(expanded->string());
  std::string h = replace_backslashes(home->string());
  if (e == h) return std::string("~");
  // The '/' check keeps "/home/u2" from shortening against the home "/home/u"; "/home/u/a" gives
  // "~/a".
  if (e.size() > h.size() && e.starts_with(h) && e[h.size()] == '/') return "~/" + e.substr(h.size() + 1);
  return e;
}

}  // namespace plenko_tools::paths
