/*
 * Locates, checks and reads back the entry folders of the tool-catalog cache. tool_entry_dir names
 * a folder, and tool_cache_valid looks for its schemas folder, its root chunk and its completion
 * marker. load_index_from_entry_dir rebuilds a one-tool CatalogIndex in three steps: collect_files
 * walks the folder into a file map, keep_own_files prunes that map to what the catalog build of
 * this entry would write, and the entry becomes the only tool.
 */
#include "tavik_indexer/cache/tool_entry_folder.h"

#include <sys/stat.h>

#include <cerrno>
#include <unordered_set>

#include "platform/fs.h"
#include "platform/path.h"
#include "platform/utf8.h"
#include "plenko_tools/build_metadata.h"
#include "plenko_tools/json_util.h"
#include "plenko_tools/paths.h"

namespace tavik_indexer::cache {

namespace pfs = platform::fs;

std::string tool_entry_dir(std::string_view tools_root, std::string_view content_hash) {
  return pfs::join(pfs::join(tools_root, "entries"), content_hash);
}

bool tool_cache_valid(const std::string& entry_dir, std::string_view id) {
  // The build writes no root chunk for such an id; the system would read a shorter name.
  if (platform::path::has_nul(id)) return false;
  // The root chunk lies in the decomposed folder under the id. Trailing slashes are stripped
  // before "/" is added, so prefix "d/" or "d//", id "t" and extension ".json" give "d/t.json".
  std::string prefix = plenko_tools::paths::decomposed_prefix();
  while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
  const std::string root_chunk = prefix + "/" + std::string(id) + plenko_tools::paths::json_ext();
  // All three checks must hold. The marker is tested with exists rather than is_file, so an entry
  // of any kind under that name counts.
  return pfs::is_dir(pfs::join(entry_dir, "schemas")) && pfs::is_file(pfs::join(entry_dir, root_chunk)) &&
         pfs::exists(pfs::join(entry_dir, kEntryCompleteMarker));
}

Result<void> collect_files(const std::string& root, const std::string& dir, plenko_tools::build::FileMap& files) {
  auto names = pfs::list_dir(dir);
  if (!names) return platform::fail(std::move(names.error()));
  for (const std::string& name : *names) {
    // The leading dot is tested only for names that are valid UTF-8. A dot-name with other bytes
    // is walked like any other name.
    if (platform::utf8::is_valid(name) && name.starts_with(".")) continue;
    const std::string path = pfs::join(dir, name);
    struct stat st;
    // lstat reports a symbolic link as a link, so the link is neither descended into nor read. Any
    // lstat failure ends the whole walk with the system's error text.
    if (::lstat(path.c_str(), &st) != 0) return platform::fail(pfs::os_error_text(errno));
    if (S_ISDIR(st.st_mode)) {
      if (auto r = collect_files(root, path, files); !r) return r;
      continue;
    }
    if (!S_ISREG(st.st_mode)) continue;
    // The root and one separator are cut off: root "/c/e" and path "/c/e/schemas/a.json" give
    // "schemas/a.json". With root "/c/e/" no extra character is skipped.
    std::string rel = platform::utf8::to_lossy(std::string_view(path).substr(root.size() + (root.ends_with('/') ? 0 : 1)));
    for (char& c : rel) {
      if (c == '\\') c = '/';
    }
    // The comparison is made on the relative path, so only these two names directly under root are
    // skipped; the same names in a subfolder are kept.
    if (rel == "tools.json" || rel == "manifest.json") continue;
    auto text = pfs::read_text_file(path);
    if (!text) return platform::fail(std::move(text.error()));
    // When a key comes up twice, the later file replaces the earlier one.
    files.insert_or_assign(std::move(rel), std::move(*text));
  }
  return {};
}

void keep_own_files(plenko_tools::build::FileMap& files, const platform::json::Value& entry) {
  namespace paths = plenko_tools::paths;
  // The settings are read once, so every name built below uses the same prefix and extensions.
  const paths::PathConfig cfg = paths::snapshot();
  const platform::json::Value* id_value = entry.get("id");
  // A missing id, or one that is not text, gives the empty id, and all the names below are built
  // from it.
  const std::string id = id_value != nullptr && id_value->is_string() ? id_value->as_string() : std::string();
  // The names the catalog build gives this entry's files.
  std::unordered_set<std::string> own = {std::string(plenko_tools::build::kFullPrefix) + id + cfg.json_ext,
                                         cfg.decomposed_prefix + id + cfg.json_ext};
  const platform::json::Value* full = entry.get("full_schema");
  if (const platform::json::Value* input = full == nullptr ? nullptr : full->get("inputSchema")) {
    for (const platform::json::Value& v : paths::collect_enums(*input)) {
      own.insert(cfg.decomposed_prefix + plenko_tools::json_util::value_to_string(v) + cfg.md_ext);
    }
  }
  // The entry's chunk folder: "d/" and id "t" give "d/t/". Files at any depth below it are kept if
  // they end in the JSON extension.
  std::string chunk_folder = cfg.decomposed_prefix;
  while (chunk_folder.ends_with('/')) chunk_folder.pop_back();
  chunk_folder += "/" + id + "/";
  std::erase_if(files, [&](const auto& file) {
    const std::string& path = file.first;
    return !own.contains(path) && !(path.starts_with(chunk_folder) && path.ends_with(cfg.json_ext));
  });
}

Result<plenko_tools::build::CatalogIndex> load_index_from_entry_dir(const std::string& entry_dir,
                                                                   const platform::json::Value& entry) {
  plenko_tools::build::CatalogIndex index;
  // The entry folder is both root and starting point, so keys are relative to the folder. A failed
  // read returns its error and no index.
  if (auto r = collect_files(entry_dir, entry_dir, index.files); !r) return platform::fail(std::move(r.error()));
  keep_own_files(index.files, entry);
  // The entry is the only tool. tools.json and manifest.json were skipped by collect_files and are
  // not made again here.
  index.tools.push_back(entry);
  return index;
}

}  // namespace tavik_indexer::cache
