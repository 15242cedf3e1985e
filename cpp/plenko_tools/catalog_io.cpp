// The catalog folder writer; see catalog_io.h.
#include "plenko_tools/catalog_io.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <unordered_set>

#include "platform/fs.h"
#include "platform/path.h"
#include "plenko_tools/build_metadata.h"
#include "plenko_tools/paths.h"

namespace plenko_tools::catalog_io {

namespace {

namespace fs = platform::fs;
namespace path = platform::path;
using path::ComponentKind;

// The key's ordinary components joined by "/" (doubled separators and "." dropped), or the
// reason it is refused: it holds a NUL (the system would read a shorter key), would leave the
// output folder, or names no file.
Result<std::string> relative_key(std::string_view key) {
  if (auto ok = path::check_no_nul(key); !ok) return platform::fail(ok.error());
  auto refused = [&] {
    return platform::fail("catalog file key must be a relative path inside the catalog folder: " + std::string(key));
  };
  std::string out;
  for (const path::Component& c : path::components(key)) {
    if (c.kind == ComponentKind::kRoot || c.kind == ComponentKind::kParentDir) return refused();
    if (c.kind != ComponentKind::kNormal) continue;
    if (!out.empty()) out += '/';
    out += c.text;
  }
  if (out.empty()) return refused();
  return out;
}

bool lstat_is_dir(const std::string& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// True when the file holds exactly `text` (a size check first spares reading most changed files).
bool holds(const std::string& target, std::string_view text) {
  struct stat st;
  if (::stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (static_cast<size_t>(st.st_size) != text.size()) return false;
  auto bytes = fs::read_file(target);
  return bytes && *bytes == text;
}

// The part of the output folder that holds the catalog: "tools.json", the full-schema folder
// and the decomposed files under the configured prefix with their metadata file. Pruning
// looks at nothing else, so a user's files beside the catalog survive a write.
class Layout {
 public:
  explicit Layout(const paths::PathConfig& cfg)
      : prefixes_{std::string(build::kFullPrefix), cfg.decomposed_prefix, "schemas/decomposed/"},
        json_ext_(cfg.json_ext),
        md_ext_(cfg.md_ext),
        decomposed_prefix_(cfg.decomposed_prefix) {}

  bool holds_file(std::string_view rel) const {
    if (rel == build::kToolsPath || rel == build::kDecomposedMetadataPath) return true;
    if (rel.starts_with(build::kFullPrefix) && rel.ends_with(json_ext_)) return true;
    return rel.starts_with(decomposed_prefix_) && (rel.ends_with(json_ext_) || rel.ends_with(md_ext_));
  }

  // A folder inside the layout, or one of the folders that lead to it ("schemas").
  bool holds_folder(std::string_view rel) const {
    std::string slashed = std::string(rel) + "/";
    for (const std::string& p : prefixes_) {
      if (p.empty()) continue;
      if (slashed.starts_with(p) || p.starts_with(slashed)) return true;
    }
    return false;
  }

 private:
  std::vector<std::string> prefixes_;
  std::string json_ext_;
  std::string md_ext_;
  std::string decomposed_prefix_;
};

std::string_view relative_to(std::string_view p, std::string_view base) {
  auto rest = path::strip_prefix(p, base);
  return rest ? *rest : std::string_view();
}

size_t depth(std::string_view p) { return path::components(p).size(); }

Result<void> prune_stale_files(const std::string& out_dir, const std::unordered_set<std::string>& keep,
                               const Layout& layout) {
  if (!fs::is_dir(out_dir)) return {};
  std::vector<std::string> walked;
  auto in_layout = [&](std::string_view p) { return layout.holds_folder(relative_to(p, out_dir)); };
  if (auto r = collect_paths(out_dir, walked, in_layout); !r) return r;

  for (const std::string& p : walked) {
    if (should_skip_hidden(p, out_dir)) continue;
    std::string_view rel = relative_to(p, out_dir);
    if (!layout.holds_file(rel) || keep.contains(std::string(rel)) || !fs::is_file(p)) continue;
    if (auto r = fs::remove_file(p); !r) return r;
  }

  // Deepest first, so a chain of folders emptied above goes in this one pass.
  std::stable_sort(walked.begin(), walked.end(),
                   [](const std::string& a, const std::string& b) { return depth(a) > depth(b); });
  for (const std::string& p : walked) {
    if (should_skip_hidden(p, out_dir) || !layout.holds_folder(relative_to(p, out_dir)) || !lstat_is_dir(p)) continue;
    auto entries = fs::list_dir(p);
    if (entries && entries->empty()) ::rmdir(p.c_str());  // a failure here is not the write's failure
  }
  return {};
}

}  // namespace

Result<void> collect_paths(const std::string& dir, std::vector<std::string>& out, const DescendFn& descend) {
  if (!fs::is_dir(dir)) return {};
  auto names = fs::list_dir(dir);
  if (!names) return platform::fail(names.error());
  for (const std::string& name : *names) {
    std::string p = path::join(dir, name);
    out.push_back(p);
    if (lstat_is_dir(p) && (!descend || descend(p))) {
      if (auto r = collect_paths(p, out, descend); !r) return r;
    }
  }
  return {};
}

bool should_skip_hidden(std::string_view p, std::string_view output_dir) {
  auto rest = path::strip_prefix(p, output_dir);
  if (!rest) return false;
  for (const path::Component& c : path::components(*rest)) {
    if (!c.text.empty() && c.text.front() == '.') return true;
  }
  return false;
}

Result<void> write_catalog_index(const build::CatalogIndex& index, const std::string& output_dir, bool prune) {
  if (auto ok = path::check_no_nul(output_dir); !ok) return ok;
  std::vector<std::pair<std::string, const std::string*>> targets;  // relative key, text
  targets.reserve(index.files.size());
  for (const auto& [key, text] : index.files) {
    Result<std::string> rel = relative_key(key);
    if (!rel) return platform::fail(rel.error());
    targets.emplace_back(std::move(*rel), &text);
  }

  // An empty folder text is the working directory, which exists.
  if (!output_dir.empty()) {
    if (auto r = fs::create_dirs(output_dir); !r) return r;
  }
  if (auto r = fs::create_dirs(path::join(output_dir, "schemas")); !r) return r;

  std::unordered_set<std::string> keep;
  keep.reserve(targets.size());
  std::vector<std::string> written;
  written.reserve(targets.size());
  for (const auto& [rel, text] : targets) {
    std::string target = path::join(output_dir, rel);
    if (!holds(target, *text)) {
      if (auto r = fs::write_file_atomic(target, *text); !r) return r;
    }
    keep.insert(rel);
    written.push_back(std::move(target));
  }
  fs::remove_stale_temps_of(written);
  if (!prune) return {};
  return prune_stale_files(output_dir, keep, Layout(paths::snapshot()));
}

std::pair<std::string, bool> resolve_write_catalog_paths(const std::optional<std::string>& output_dir,
                                                         std::optional<bool> prune) {
  paths::PathConfig cfg = paths::snapshot();
  return {output_dir ? *output_dir : cfg.default_catalog_dir.string(), prune ? *prune : cfg.write_catalog_prune};
}

Result<void> write_catalog_index_resolved(const build::CatalogIndex& index, const std::optional<std::string>& output_dir,
                                          std::optional<bool> prune) {
  auto [dir, flag] = resolve_write_catalog_paths(output_dir, prune);
  return write_catalog_index(index, dir, flag);
}

}  // namespace plenko_tools::catalog_io
