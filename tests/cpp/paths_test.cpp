// Home-directory rules and display text, which Python cannot reach directly.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/json/value.h"
#include "plenko_tools/json_util.h"
#include "plenko_tools/paths.h"

namespace paths = plenko_tools::paths;
namespace json = platform::json;

namespace {

// Sets HOME and USERPROFILE for one test and restores them afterwards.
class HomeEnv {
 public:
  // Tests the home-directory helpers with HOME and USERPROFILE set per block by HomeEnv. HomeEnv
  // saves both variables when built and, when destroyed, restores them or unsets those that were
  // unset, so each block's settings end with its scope. home_dir treats an empty HOME as missing
  // and falls back to USERPROFILE. expand_home_path and shorten_home_path convert between "~"
  // forms and absolute paths by whole components. Later tests cover value_to_string's display text
  // and the key helpers, checking that a "./" prefix or a dotted root gives the same keys as the
  // plain spelling.
  HomeEnv(std::optional<std::string> home, std::optional<std::string> profile) {
    save("HOME", saved_home_);
    save("USERPROFILE", saved_profile_);
    apply("HOME", home);
    apply("USERPROFILE", profile);
  }
  ~HomeEnv() {
    apply("HOME", saved_home_);
    apply("USERPROFILE", saved_profile_);
  }

 private:
  static void save(const char* name, std::optional<std::string>& slot) {
    if (const char* v = std::getenv(name)) slot = v;
  }
  static void apply(const char* name, const std::optional<std::string>& v) {
    if (v) setenv(name, v->c_str(), 1);
    else unsetenv(name);
  }
  std::optional<std::string> saved_home_, saved_profile_;
};

}  // namespace

TEST(HomeDir, FallsBackToUserProfileAndReportsNeither) {
  {
    HomeEnv env("", "/profile");
    // HOME is set but empty, so it counts as missing and USERPROFILE is used.
    EXPECT_EQ(paths::home_dir().value(), "/profile");
  }
  {
    HomeEnv env(std::nullopt, std::nullopt);
    ASSERT_FALSE(paths::home_dir().has_value());
    EXPECT_EQ(paths::home_dir().error(), "home directory not found (HOME/USERPROFILE unset)");
    // No home lookup happens for a path without a leading tilde.
    EXPECT_EQ(paths::expand_home_path("/abs").value(), "/abs");
    // A leading tilde with no home directory makes expansion fail instead of leaving the tilde.
    EXPECT_FALSE(paths::expand_home_path("~/a").has_value());
  }
}

TEST(HomeDir, ExpandAndShorten) {
  HomeEnv env("/home/u", std::nullopt);
  struct Case {
    const char* in;
    const char* expanded;
    const char* shortened;
  };
  // "/home/ux" is not shortened because "ux" is not the component "u", and "~x" is not a home
  // reference. "~/" keeps its trailing slash both ways. In "~//etc" the rest after "~/" starts
  // with '/', so it stands alone as "/etc", which lies outside home.
  const Case cases[] = {
      {"/home/u", "/home/u", "~"},
      {"/home/u/a", "/home/u/a", "~/a"},
      {"/home/ux", "/home/ux", "/home/ux"},
      {"~/a", "/home/u/a", "~/a"},
      {"~", "/home/u", "~"},
      {"~x", "~x", "~x"},
      {"~/", "/home/u/", "~/"},
      {"~//etc", "/etc", "/etc"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    // Expansion returns a path-like value compared through string(); shortening returns text
    // directly.
    EXPECT_EQ(paths::expand_home_path(c.in).value().string(), c.expanded);
    EXPECT_EQ(paths::shorten_home_path(c.in).value(), c.shortened);
  }
}

TEST(DisplayText, StringsBareEverythingElseCompactJson) {
  json::Object obj;
  obj.insert_or_assign("b", json::Value(1));
  obj.insert_or_assign("a", json::Value(json::Array{json::Value(true), json::Value()}));
  struct Case {
    json::Value v;
    const char* text;
  };
  // Strings print raw, with no quotes or escapes, and floats keep ".0". Other values print as
  // compact JSON, with object keys in sorted order: "b" was inserted first but prints after "a".
  const Case cases[] = {
      {json::Value("say \"hi\"\n"), "say \"hi\"\n"},
      {json::Value(3), "3"},
      {json::Value(-3), "-3"},
      {json::Value(1.0), "1.0"},
      {json::Value(0.5), "0.5"},
      {json::Value(), "null"},
      {json::Value(false), "false"},
      {json::Value(obj), "{\"a\":[true,null],\"b\":1}"},
  };
  for (const Case& c : cases) EXPECT_EQ(plenko_tools::json_util::value_to_string(c.v), c.text);
}

TEST(Keys, SkillsPairAndComponents) {
  // The skills key starts at "skills/decomposed" and drops what comes before; a schemas path has
  // no skills key.
  EXPECT_EQ(paths::to_skills_decomposed_key("x/skills/decomposed/a.md").value(), "skills/decomposed/a.md");
  EXPECT_FALSE(paths::to_skills_decomposed_key("x/schemas/decomposed/a.md").has_value());
  // Unlike lexical normalisation, components drops "." and doubled slashes but keeps "..".
  EXPECT_EQ(paths::components("/a//./b/../c"), (std::vector<std::string>{"/", "a", "b", "..", "c"}));
}

TEST(CatalogKeys, PlainPathsGiveTheSameKeysAsTheComponentWalk) {
  // "./" in front (or a root spelled with ".") forces the walk over components; plain paths
  // take the text shortcut. Both must agree.
  const char* paths_list[] = {
      "catalog/schemas/decomposed/t.json", "catalog/schemas/decomposed/t/a/b.json", "/abs/schemas/decomposed/t.json",
      "schemas/decomposed", "schemas/decomposed/../x.json", "a/schemas/schemas/decomposed/t.json",
      "schemas/decomposedx/t.json", "x/schemas", "schemas", "a\\b/schemas/decomposed/c\\d.json",
      "schemas/decomposed/open.md", "skills/decomposed/doc/intro.md", "catalog/schemas/decomposed/t/",
  };
  paths::PathConfig plain;
  paths::PathConfig dotted;
  // Spelling the root with "./" sends get_root_tool_key down the component walk, so its keys must
  // match the plain root's.
  dotted.decomposed_root = "schemas/./decomposed";
  for (const char* p : paths_list) {
    std::string walked = std::string("./") + p;
    EXPECT_EQ(paths::to_decomposed_key(p), paths::to_decomposed_key(walked)) << p;
    EXPECT_EQ(paths::to_skills_decomposed_key(p), paths::to_skills_decomposed_key(walked)) << p;
    EXPECT_EQ(paths::get_root_tool_key(p, plain), paths::get_root_tool_key(p, dotted)) << p;
  }
  // A path that ends at the decomposed root itself yields the bare root key.
  EXPECT_EQ(paths::to_decomposed_key("a/schemas/decomposed"), "schemas/decomposed");
  // A file nested inside a tool's folder maps to that tool's top-level file, "t.json" under the
  // root.
  EXPECT_EQ(paths::get_root_tool_key("catalog/schemas/decomposed/t/a/b.json", plain), "schemas/decomposed/t.json");
  // Backslashes in the path become '/' in the key.
  EXPECT_EQ(paths::to_decomposed_key("a\\b/schemas/decomposed/c\\d.json"), "schemas/decomposed/c/d.json");
}
