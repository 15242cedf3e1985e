/*
 * Walks a catalog folder and turns its files into an object of the form {"json": [...], "md":
 * [...]}. walk_files collects every non-folder path first. load_catalog_from_dir then sorts each
 * path by its decomposed key (tool or skills) and its extension. Markdown becomes text items, and
 * JSON chunks are parsed into items whose id comes from the document or, failing that, from the
 * key. An unreadable Markdown file is skipped, while an unreadable or unparsable JSON chunk fails
 * the whole load.
 */
#include "plenko_tools/retrieve/load_catalog.h"

#include <sys/stat.h>

#include <cstdio>
#include <set>
#include <utility>
#include <vector>

#include "platform/fs.h"
#include "platform/json/parse.h"
#include "platform/path.h"
#include "platform/utf8.h"
#include "plenko_tools/paths.h"

namespace plenko_tools::retrieve {

namespace json = platform::json;
namespace fs = platform::fs;
namespace path = platform::path;

namespace {

using platform::Result;

// Every non-folder path below `dir`, depth first: the folder's own files, then those of the
// subfolder listed last, and so on. Folders are recognised by (device, inode), so a folder
// reached again through a symbolic link is not walked twice.
Result<std::vector<std::string>> walk_files(const std::string& dir, dev_t dev, ino_t ino) {
  // The root's own (device, inode) is marked first, so a link leading back to the root is never
  // listed again.
  std::set<std::pair<dev_t, ino_t>> visited = {{dev, ino}};
  std::vector<std::string> stack = {dir};
  std::vector<std::string> files;
  while (!stack.empty()) {
    // Taking from the back makes the walk depth first: with subfolders listed as a then b, b's
    // files come before a's.
    std::string current = std::move(stack.back());
    stack.pop_back();
    Result<std::vector<std::string>> names = fs::list_dir(current);
    // One folder that cannot be listed fails the whole walk, and the paths gathered so far are
    // dropped.
    if (!names) return platform::fail(names.error());
    for (const std::string& name : *names) {
      std::string entry = path::join(current, name);
      struct stat st;
      // ::stat follows symbolic links, so a link to a folder is walked as that folder. An entry
      // that stat cannot read is listed as a file, and the caller checks fs::is_file before using
      // it.
      if (::stat(entry.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        // emplace reports false for a folder already seen, which is what ends a link cycle.
        if (visited.emplace(st.st_dev, st.st_ino).second) stack.push_back(std::move(entry));
      } else {
        files.push_back(std::move(entry));
      }
    }
  }
  return files;
}

// Whether a file's extension is the configured one (given with or without its dot), ignoring
// ASCII case.
bool extension_matches(std::string_view ext, std::string_view configured) {
  // Dropping the dot makes a configured ".md" and "md" compare the same.
  if (configured.starts_with('.')) configured.remove_prefix(1);
  if (ext.size() != configured.size()) return false;
  for (size_t i = 0; i < ext.size(); ++i) {
    // Only A–Z are folded, so any other byte must match exactly.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(ext[i]) != lower(configured[i])) return false;
  }
  return true;
}

// "a\nb" and "a\nb\n" both count 2 lines, and "" counts 0.
uint64_t count_lines(std::string_view text) {
  uint64_t lines = 0;
  for (char c : text) lines += c == '\n';
  if (!text.empty() && text.back() != '\n') ++lines;
  return lines;
}

json::Value markdown_item(std::string_view file_path, std::string_view stem, std::string text) {
  json::Object item;
  item.push_back_sorted("content", json::Value(std::move(text)));
  item.push_back_sorted("end_line", json::Value(1));
  item.push_back_sorted("file_path", json::Value(file_path));
  item.push_back_sorted("id", json::Value(stem));
  item.push_back_sorted("language", json::Value("markdown"));
  item.push_back_sorted("score", json::Value(0.0));
  item.push_back_sorted("start_line", json::Value(1));
  return json::Value(std::move(item));
}

// The id is stored twice, as "id" and as "name", so it is copied for "id" and moved into "name".
// "end_line" is the chunk's line count.
json::Value json_item(std::string_view file_path, json::Value id, uint64_t lines, json::Value content) {
  json::Object item;
  item.push_back_sorted("content", std::move(content));
  item.push_back_sorted("end_line", json::Value(lines));
  item.push_back_sorted("file_path", json::Value(file_path));
  item.push_back_sorted("id", id);
  item.push_back_sorted("language", json::Value("json"));
  item.push_back_sorted("name", std::move(id));
  item.push_back_sorted("score", json::Value(0.0));
  item.push_back_sorted("start_line", json::Value(1));
  return json::Value(std::move(item));
}

}  // namespace

Result<json::Value> load_catalog_from_dir(const std::string& dir_path) {
  struct stat root;
  // A NUL byte would cut the path short for the system; no folder has such a name.
  if (platform::path::has_nul(dir_path) || ::stat(dir_path.c_str(), &root) != 0 || !S_ISDIR(root.st_mode)) {
    return platform::fail("Directory not found: " + dir_path);
  }
  Result<std::vector<std::string>> files = walk_files(dir_path, root.st_dev, root.st_ino);
  if (!files) return platform::fail(files.error());

  // The path settings are copied once, so every file of this load is judged by the same
  // extensions.
  const paths::PathConfig cfg = paths::snapshot();
  json::Array json_items;
  json::Array md_items;
  for (const std::string& file : *files) {
    if (!fs::is_file(file)) continue;
    // Keys and the stored "file_path" are built from the lossy UTF-8 text, so a path with invalid
    // bytes can still yield an item.
    std::string text_path = platform::utf8::to_lossy(file);
    std::optional<std::string> tool_key = paths::to_decomposed_key(text_path);
    std::optional<std::string> skills_key = paths::to_skills_decomposed_key(text_path);
    // Files outside any decomposed folder are ignored.
    if (!tool_key && !skills_key) continue;

    std::string_view ext = path::extension(file).value_or(std::string_view());
    // An extension that is not valid UTF-8 is treated as empty, so it matches neither configured
    // extension.
    if (!platform::utf8::is_valid(ext)) ext = {};
    const bool is_md = extension_matches(ext, cfg.md_ext);
    std::string_view name = path::file_name(file).value_or(std::string_view());
    // The index-file exclusion applies only to skills Markdown; under a tool key every Markdown
    // file is taken.
    const bool index_file = name == "page_index.json" || name == "chunk_index.json";

    if ((skills_key && is_md && !index_file) || (tool_key && is_md)) {
      // Markdown that cannot be read as text is left out without a word.
      Result<std::string> text = fs::read_text_file(file);
      if (!text) continue;
      std::string stem = platform::utf8::to_lossy(path::file_stem(file).value_or(std::string_view()));
      md_items.push_back(markdown_item(text_path, stem, std::move(*text)));
    } else if (tool_key && extension_matches(ext, cfg.json_ext)) {
      Result<std::string> text = fs::read_text_file(file);
      if (!text) return platform::fail(text.error());
      Result<json::Value> doc = json::parse(*text);
      if (!doc) return platform::fail(doc.error());
      // The document's own "id", of any JSON type, wins when the document is an object that has
      // one; otherwise the id is derived from the tool key.
      const json::Value* own_id = doc->is_object() ? doc->get("id") : nullptr;
      json::Value id = own_id != nullptr ? *own_id : json::Value(paths::tool_id_from_decomposed_rel(*tool_key));
      json_items.push_back(json_item(text_path, std::move(id), count_lines(*text), std::move(*doc)));
    }
  }

  // Finding nothing is not a failure: the warning is written and empty lists are still returned.
  if (json_items.empty() && md_items.empty()) {
    std::string line = "Warning: No .json or .md files found in " + dir_path + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
  json::Object result;
  result.push_back_sorted("json", json::Value(std::move(json_items)));
  result.push_back_sorted("md", json::Value(std::move(md_items)));
  return json::Value(std::move(result));
}

}  // namespace plenko_tools::retrieve
