// Path components, file names, stems, extensions, parents and prefixes.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/path.h"

namespace path = platform::path;

namespace {

using Opt = std::optional<std::string_view>;
// Table-driven tests of the platform::path helpers, which work on the text alone. components
// splits on '/' only, so a backslash stays inside a name. Repeated slashes and interior "." parts
// are dropped, while a leading root or "." is kept. file_name, file_stem, extension and parent
// follow those components, and parent returns a slice of the original text, doubled slashes
// included. Prefix tests compare whole components rather than characters, and the last tests cover
// NUL bytes, lexical normalisation and join.
constexpr std::nullopt_t none = std::nullopt;

// Copies each component's text so a table row can compare against a vector of strings.
std::vector<std::string> texts(std::string_view p) {
  std::vector<std::string> out;
  for (const auto& c : path::components(p)) out.emplace_back(c.text);
  return out;
}

TEST(PathTest, ComponentsNameStemExtensionParent) {
  struct Row {
    std::string_view path;
    std::vector<std::string> comps;
    Opt name, stem, ext, parent;
  };
  // Reading the rows: a trailing "." is dropped ("a/." is just "a") but a leading one stays. A
  // path ending in ".." or "." has no name. "a." has stem "a" and an empty extension, which
  // differs from none, and "..md" splits at its last dot into "." and "md". parent is "" for a
  // single relative part and none for "", "/" and "//".
  const Row rows[] = {
      {"", {}, none, none, none, none},
      {"/", {"/"}, none, none, none, none},
      {"//", {"/"}, none, none, none, none},
      {"a", {"a"}, "a", "a", none, ""},
      {"a/", {"a"}, "a", "a", none, ""},
      {"a//b/./c/", {"a", "b", "c"}, "c", "c", none, "a//b"},
      {"./a/..", {".", "a", ".."}, none, none, none, "./a"},
      {".", {"."}, none, none, none, ""},
      {"..", {".."}, none, none, none, ""},
      {"./", {"."}, none, none, none, ""},
      {"/./a", {"/", "a"}, "a", "a", none, "/"},
      {".//a", {".", "a"}, "a", "a", none, "."},
      {"a/.", {"a"}, "a", "a", none, ""},
      {"a/..", {"a", ".."}, none, none, none, "a"},
      {"//a", {"/", "a"}, "a", "a", none, "/"},
      {"x/.md", {"x", ".md"}, ".md", ".md", none, "x"},
      {"a.tar.gz", {"a.tar.gz"}, "a.tar.gz", "a.tar", "gz", ""},
      {"a.", {"a."}, "a.", "a", "", ""},
      {"..md", {"..md"}, "..md", ".", "md", ""},
      {"...", {"..."}, "...", "..", "", ""},
      {".a.b", {".a.b"}, ".a.b", ".a", "b", ""},
      {"a/b/..", {"a", "b", ".."}, none, none, none, "a/b"},
      {"a/./", {"a"}, "a", "a", none, ""},
      {"a\\b.c", {"a\\b.c"}, "a\\b.c", "a\\b", "c", ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.path));
    EXPECT_EQ(texts(r.path), r.comps);
    EXPECT_EQ(path::file_name(r.path), r.name);
    EXPECT_EQ(path::file_stem(r.path), r.stem);
    EXPECT_EQ(path::extension(r.path), r.ext);
    EXPECT_EQ(path::parent(r.path), r.parent);
  }
  // A root, a normal name and ".." each get their own kind, and a leading "." is kCurDir.
  auto kinds = path::components("/a/..");
  ASSERT_EQ(kinds.size(), 3u);
  EXPECT_EQ(kinds[0].kind, path::ComponentKind::kRoot);
  EXPECT_EQ(kinds[1].kind, path::ComponentKind::kNormal);
  EXPECT_EQ(kinds[2].kind, path::ComponentKind::kParentDir);
  EXPECT_EQ(path::components("./x")[0].kind, path::ComponentKind::kCurDir);
}

TEST(PathTest, PrefixesAreComponentWise) {
  struct Row {
    std::string_view path, base;
    Opt stripped;
    bool ends;
  };
  // "a/bc" does not start with "a/b" because "bc" is not "b". "./a" neither starts with "a" nor
  // strips it, yet ends with it. An empty base strips nothing and matches any path. A trailing
  // slash on the base is ignored, so "a/b" minus "a/b/" is "".
  const Row rows[] = {
      {"a/b/./c/", "a", "b/./c", false},
      {"a/bc", "a/b", none, false},
      {"./a", "a", none, true},
      {"a", "", "a", true},
      {"./a/", "", "./a", true},
      {"/a/b", "/", "a/b", false},
      {"a/b", "a/b/", "", true},
      {"a/./b/c", "a", "b/c", false},
      {"a", "a", "", true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.path) + " | " + std::string(r.base));
    EXPECT_EQ(path::strip_prefix(r.path, r.base), r.stripped);
    EXPECT_EQ(path::starts_with(r.path, r.base), r.stripped.has_value());
    EXPECT_EQ(path::ends_with(r.path, r.base), r.ends);
  }
}

TEST(PathTest, NulBytes) {
  using namespace std::string_view_literals;
  const std::pair<std::string_view, bool> rows[] = {
      {""sv, false}, {"a/b.json"sv, false}, {"\0"sv, true}, {"tools.json\0x"sv, true}, {"a\0/b"sv, true}, {"a/b\0"sv, true},
  };
  for (const auto& [p, nul] : rows) {
    // The trace shows one dot per byte, because the path itself holds NUL bytes.
    SCOPED_TRACE(std::string(p.size(), '.'));
    EXPECT_EQ(path::has_nul(p), nul);
    auto checked = path::check_no_nul(p);
    EXPECT_EQ(checked.has_value(), !nul);
    if (!checked) {
      // A path with a NUL anywhere, including the last byte, fails with this one message.
      EXPECT_EQ(checked.error(), "path contains a NUL byte");
    }
  }
}

TEST(PathTest, LexicallyNormal) {
  // A ".." above the root is dropped ("/.." gives "/"), but above a relative start it stays
  // ("../a/../.." gives "../.."). A path that cancels out gives "" rather than ".", and "..." is
  // an ordinary name.
  const std::pair<std::string_view, std::string_view> rows[] = {
      {"a/./b/../c/", "a/c"}, {"/a/../../b", "/b"}, {"../a/../..", "../.."}, {"./a", "a"},   {"a/..", ""},
      {"/..", "/"},           {"", ""},             {"a//b", "a/b"},        {"x/.../y", "x/.../y"},
      {"/e/A/../B/chunks", "/e/B/chunks"},
  };
  for (const auto& [p, normal] : rows) {
    SCOPED_TRACE(std::string(p));
    EXPECT_EQ(path::lexically_normal(p), normal);
  }
}

TEST(PathTest, Join) {
  // A separator is added only when the first part lacks one, and a doubled slash already there is
  // kept. An absolute second part replaces the first, an empty first part yields the second alone,
  // and an empty second part leaves a trailing slash.
  EXPECT_EQ(path::join("a", "b"), "a/b");
  EXPECT_EQ(path::join("a/", "b"), "a/b");
  EXPECT_EQ(path::join("", "b"), "b");
  EXPECT_EQ(path::join("a", "/b"), "/b");
  EXPECT_EQ(path::join("a", ""), "a/");
  EXPECT_EQ(path::join("a//", "b"), "a//b");
}

}  // namespace
