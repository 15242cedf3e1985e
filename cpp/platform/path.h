// Path components of "/"-separated paths, the way the platform's path type reads them.
//
// Components: a leading "/" is the root component; a leading "." (the whole path, or
// followed by "/") is a current-folder component; repeated "/" collapse and every other "."
// component is dropped; ".." stays a component of its own. So "a//b/./c/" has the
// components a, b, c and "./a/.." has ".", a, "..". Backslashes are ordinary characters.
// A file name is the last component when it is an ordinary one: "a/.." and "/" have none.
// Nothing here touches the file system or allocates beyond the returned values; everything
// is stateless and thread-safe. Views returned point into the argument.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace platform::path {

// The system reads a path only up to its first NUL byte, so a path holding one would name a
// shorter path than the caller gave. Every path handed to the system passes this check first.
inline constexpr std::string_view kNulInPath = "path contains a NUL byte";
inline bool has_nul(std::string_view path) { return path.find('\0') != std::string_view::npos; }
// Fails with kNulInPath when the path holds a NUL byte.
inline Result<void> check_no_nul(std::string_view path) {
  if (has_nul(path)) return fail(std::string(kNulInPath));
  return {};
}

enum class ComponentKind { kRoot, kCurDir, kParentDir, kNormal };

struct Component {
  ComponentKind kind;
  std::string_view text;  // "/", ".", ".." or the name itself; points into the path
  bool operator==(const Component& other) const { return kind == other.kind && text == other.text; }
};

std::vector<Component> components(std::string_view path);

// The last component when it is an ordinary name.
std::optional<std::string_view> file_name(std::string_view path);
// The file name without its last extension. A name whose only dot is its first character
// is kept whole (".md"); ".." has no extension; "a." gives "a".
std::optional<std::string_view> file_stem(std::string_view path);
// The text after the last dot of the file name, without the dot; none when the name has no
// dot other than a leading one ("a." gives the empty extension).
std::optional<std::string_view> extension(std::string_view path);

// The path without its last component, with trailing separators and "." components removed
// ("a/b/" -> "a", "a/./b" -> "a", "/a" -> "/", "a" -> ""); none for "/" and "".
std::optional<std::string_view> parent(std::string_view path);

bool is_absolute(std::string_view path);

// Whether `base`'s components are the first components of `path` ("a/bc" does not start
// with "a/b"; "./a" does not start with "a"). Every path starts with "".
bool starts_with(std::string_view path, std::string_view base);
// Whether `child`'s components are the last components of `path`.
bool ends_with(std::string_view path, std::string_view child);
// The rest of `path` after `base`'s components (from the next component to the last one),
// or none when `path` does not start with `base`. strip_prefix("a/b/./c/", "a") is "b/./c".
std::optional<std::string_view> strip_prefix(std::string_view path, std::string_view base);

// The path with "." components dropped and each ".." taking away the name before it, by the
// text alone (links are not looked at): "a/./b/../c/" is "a/c", "/a/../../b" is "/b", and a
// ".." with no name before it stays when the path is relative ("../a/../.." is "../.."). A
// path that reduces to nothing is "" (or "/").
std::string lexically_normal(std::string_view path);

// One spelling of a folder for comparing folders by text: `path` joined to `cwd` when it is
// relative, with "." components and trailing or doubled separators dropped ("a//b/./" in "/w"
// is "/w/a/b"). None when it holds a ".." component: when the name before it is a link, "x/../e"
// is another folder than "e", which only the file system can tell. Links are not looked at.
std::optional<std::string> comparable_folder(std::string_view path, std::string_view cwd);

// `rel` appended after a "/" (none added when `base` is empty or already ends with "/"); an
// absolute `rel` replaces `base`. join("a", "") is "a/".
std::string join(std::string_view base, std::string_view rel);

}  // namespace platform::path
