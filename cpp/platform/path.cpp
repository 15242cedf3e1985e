/*
 * Splits "/"-separated paths into components with their byte offsets and answers name, parent,
 * prefix and normalisation queries from that one list. locate is the single parser. file_name,
 * parent and strip_prefix slice the original text at those offsets, so their views point into the
 * argument. lexically_normal and comparable_folder build new strings from the component texts.
 */
#include "platform/path.h"

namespace platform::path {

namespace {

// A component with the offset where it ends in the path, for the slicing functions.
struct Located {
  Component component;
  size_t begin;
  size_t end;
};

std::vector<Located> locate(std::string_view path) {
  std::vector<Located> out;
  const size_t n = path.size();
  size_t i = 0;
  if (n > 0 && path[0] == '/') {
    out.push_back({{ComponentKind::kRoot, path.substr(0, 1)}, 0, 1});
    i = 1;
  } else if (n > 0 && path[0] == '.' && (n == 1 || path[1] == '/')) {
    out.push_back({{ComponentKind::kCurDir, path.substr(0, 1)}, 0, 1});
    i = 1;
  }
  while (i < n) {
    if (path[i] == '/') {
      ++i;
      continue;
    }
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = n;
    std::string_view seg = path.substr(i, j - i);
    if (seg == "..") {
      out.push_back({{ComponentKind::kParentDir, seg}, i, j});
    } else if (seg != ".") {
      out.push_back({{ComponentKind::kNormal, seg}, i, j});
    }
    i = j;
  }
  return out;
}

// Splits a file name at its last dot: (before, after), with the same exceptions as the
// platform's path type for ".." and for a name whose only dot leads.
std::pair<std::optional<std::string_view>, std::optional<std::string_view>> split_at_dot(std::string_view name) {
  if (name == "..") return {name, std::nullopt};
  size_t dot = name.rfind('.');
  // With no dot, the whole name comes back as the after part, so file_stem still gets the name and
  // extension, which needs a before part, gives none.
  if (dot == std::string_view::npos) return {std::nullopt, name};
  if (dot == 0) return {name, std::nullopt};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

// Answers the count of leading components matched, which is always base's whole size, or npos on a
// mismatch; an empty base matches with 0.
size_t matched_prefix(const std::vector<Located>& path, const std::vector<Located>& base) {
  if (base.size() > path.size()) return std::string_view::npos;
  for (size_t k = 0; k < base.size(); ++k) {
    if (!(path[k].component == base[k].component)) return std::string_view::npos;
  }
  return base.size();
}

}  // namespace

std::vector<Component> components(std::string_view path) {
  std::vector<Component> out;
  for (const Located& c : locate(path)) out.push_back(c.component);
  return out;
}

std::optional<std::string_view> file_name(std::string_view path) {
  auto comps = locate(path);
  if (comps.empty() || comps.back().component.kind != ComponentKind::kNormal) return std::nullopt;
  return comps.back().component.text;
}

std::optional<std::string_view> file_stem(std::string_view path) {
  auto name = file_name(path);
  if (!name) return std::nullopt;
  auto [before, after] = split_at_dot(*name);
  return before ? before : after;
}

std::optional<std::string_view> extension(std::string_view path) {
  auto name = file_name(path);
  if (!name) return std::nullopt;
  auto [before, after] = split_at_dot(*name);
  if (!before) return std::nullopt;
  return after;
}

std::optional<std::string_view> parent(std::string_view path) {
  auto comps = locate(path);
  if (comps.empty() || comps.back().component.kind == ComponentKind::kRoot) return std::nullopt;
  // A single component such as "a" has the empty parent, a zero-length view at the path's start.
  if (comps.size() == 1) return path.substr(0, 0);
  // Cutting at the previous component's end drops the separators and "." segments after it: for
  // "/a" that is the root's end 1, giving "/".
  return path.substr(0, comps[comps.size() - 2].end);
}

bool is_absolute(std::string_view path) { return !path.empty() && path[0] == '/'; }

bool starts_with(std::string_view path, std::string_view base) {
  return matched_prefix(locate(path), locate(base)) != std::string_view::npos;
}

bool ends_with(std::string_view path, std::string_view child) {
  auto p = locate(path);
  auto c = locate(child);
  if (c.size() > p.size()) return false;
  for (size_t k = 0; k < c.size(); ++k) {
    if (!(p[p.size() - c.size() + k].component == c[k].component)) return false;
  }
  return true;
}

std::optional<std::string_view> strip_prefix(std::string_view path, std::string_view base) {
  auto p = locate(path);
  size_t k = matched_prefix(p, locate(base));
  if (k == std::string_view::npos) return std::nullopt;
  if (k == p.size()) return path.substr(0, 0);
  // The result runs from the first unmatched component's start to the last one's end: for
  // "a/b/./c/" and "a" that is offsets 2 to 7, "b/./c".
  return path.substr(p[k].begin, p.back().end - p[k].begin);
}

std::string lexically_normal(std::string_view path) {
  std::vector<std::string_view> kept;
  bool absolute = false;
  for (const Located& c : locate(path)) {
    switch (c.component.kind) {
      case ComponentKind::kRoot: absolute = true; break;
      case ComponentKind::kCurDir: break;
      case ComponentKind::kParentDir:
        // A ".." cancels the last kept name unless that is itself a kept "..". In "/a/../../b" the
        // second ".." finds nothing to cancel and, the path being absolute, is dropped.
        if (!kept.empty() && kept.back() != "..") {
          kept.pop_back();
        } else if (!absolute) {
          kept.push_back(c.component.text);
        }
        break;
      case ComponentKind::kNormal: kept.push_back(c.component.text); break;
    }
  }
  std::string out = absolute ? "/" : "";
  for (size_t k = 0; k < kept.size(); ++k) {
    if (k > 0) out += '/';
    out += kept[k];
  }
  return out;
}

std::optional<std::string> comparable_folder(std::string_view path, std::string_view cwd) {
  std::vector<std::string_view> names;
  const auto add = [&](std::string_view p) {
    for (const Located& c : locate(p)) {
      switch (c.component.kind) {
        case ComponentKind::kRoot: names.clear(); break;
        case ComponentKind::kCurDir: break;
        case ComponentKind::kParentDir: return false;
        case ComponentKind::kNormal: names.push_back(c.component.text); break;
      }
    }
    return true;
  };
  // A relative path needs an absolute, ".."-free cwd to start from, else there is no spelling; cwd
  // is added only when path is relative.
  if (!is_absolute(path) && (!is_absolute(cwd) || !add(cwd))) return std::nullopt;
  if (!add(path)) return std::nullopt;
  std::string out;
  if (names.empty()) out.push_back('/');
  for (std::string_view name : names) {
    out.push_back('/');
    out.append(name);
  }
  return out;
}

std::string join(std::string_view base, std::string_view rel) {
  if (is_absolute(rel)) return std::string(rel);
  std::string out(base);
  // An empty base gives rel unchanged, since no separator is added to an empty string.
  if (!out.empty() && out.back() != '/') out += '/';
  out += rel;
  return out;
}

}  // namespace platform::path
