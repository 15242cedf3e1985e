// Recomposition of tool schemas from chunks: merging, climbing, grouping, enum lists.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "platform/json/parse.h"
#include "platform/json/write.h"
#include "plenko_tools/retrieve/decomposed_catalog.h"
#include "plenko_tools/retrieve/deep_merge.h"
#include "plenko_tools/retrieve/enums.h"
#include "plenko_tools/retrieve/recompose.h"
#include "plenko_tools/retrieve/retrieve_from_catalog.h"
#include "plenko_tools/retrieve/retrieve_options.h"
#include "plenko_tools/retrieve/score.h"
#include "plenko_tools/runtime_config.h"

namespace json = platform::json;
namespace retrieve = plenko_tools::retrieve;

namespace {

// On a parse failure it records the error and the text, then returns a default Value so the test
// keeps going.
json::Value J(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.has_value()) << (v ? "" : v.error()) << " in " << text;
  return v ? *v : json::Value();
}

// Compact writing puts object keys in sorted order, so the expected strings below list keys
// alphabetically.
std::string text(const json::Value& v) { return json::write_compact(v); }

// A store holding a weather tool: root chunk, an optional "units" property with an enum, and
// an optional "lang" property nested in the optional "options" property.
retrieve::DecomposedCatalog weather_store() {
  // Keys are stored in their "schemas/decomposed/..." form, without the "catalog/" prefix that the
  // item paths carry.
  retrieve::DecomposedCatalog store;
  store.insert("schemas/decomposed/get_weather.json",
               J(R"({"description":"Weather.","id":"get_weather","name":"get_weather",
                     "inputSchema":{"type":"object","required":["city"],
                                    "properties":{"city":{"type":"string"}}}})"));
  store.insert("schemas/decomposed/get_weather/units.json",
               J(R"({"id":"get_weather","name":"get_weather",
                     "inputSchema":{"properties":{"units":{"type":"string","enum":["c","f","k","r"]}}}})"));
  store.insert("schemas/decomposed/get_weather/options.json",
               J(R"({"id":"get_weather","name":"get_weather",
                     "inputSchema":{"properties":{"options":{"type":"object","properties":{}}}}})"));
  store.insert("schemas/decomposed/get_weather/options/lang.json",
               J(R"({"id":"get_weather","name":"get_weather",
                     "inputSchema":{"properties":{"options":{"properties":{"lang":{"type":"string"}}}}}})"));
  return store;
}

// Builds an input item from a file path and a score of any JSON type.
json::Value item(std::string_view path, json::Value score) {
  json::Object o;
  o.insert_or_assign("file_path", json::Value(path));
  o.insert_or_assign("score", std::move(score));
  return json::Value(std::move(o));
}

}  // namespace

TEST(DeepMerge, ObjectsMergeOtherValuesReplace) {
  json::Value base = J(R"({"a":{"x":1,"l":[1,2]},"b":2})");
  json::Value overlay = J(R"({"a":{"y":2,"l":[3]},"c":null})");
  // Objects merge key by key at every depth, an array is replaced whole ("l" becomes [3]), and an
  // overlay key whose value is null is still added.
  EXPECT_EQ(text(retrieve::deep_merge(base, overlay)), R"({"a":{"l":[3],"x":1,"y":2},"b":2,"c":null})");
  // deep_merge returns a new value and leaves base unchanged.
  EXPECT_EQ(text(base), R"({"a":{"l":[1,2],"x":1},"b":2})");
  EXPECT_EQ(text(retrieve::deep_merge(base, J(R"("s")"))), R"("s")");
  // When the base is not an object, the overlay replaces it whole.
  EXPECT_EQ(text(retrieve::deep_merge(J("[1]"), overlay)), text(overlay));
}

TEST(ItemScore, NumbersAndTrimmedTexts) {
  EXPECT_EQ(retrieve::item_score(J(R"({"score":1})")), 1.0);
  EXPECT_EQ(retrieve::item_score(J(R"({"score":-2})")), -2.0);
  // Unlike retention_score, text is trimmed of surrounding whitespace, newlines included, before
  // it is read.
  EXPECT_EQ(retrieve::item_score(J(R"({"score":" 0.6\n"})")), 0.6);
  EXPECT_TRUE(std::isnan(*retrieve::item_score(J(R"({"score":"NaN"})"))));
  // An unreadable text, a boolean, a missing score or a non-object give no score at all, which
  // differs from a score of 0.
  EXPECT_FALSE(retrieve::item_score(J(R"({"score":"high"})")));
  EXPECT_FALSE(retrieve::item_score(J(R"({"score":true})")));
  EXPECT_FALSE(retrieve::item_score(J(R"({})")));
  EXPECT_FALSE(retrieve::item_score(J("3")));
}

TEST(DecomposedCatalog, FromFilesKeepsParsedObjectsUnderThePrefix) {
  std::vector<std::pair<std::string, std::string>> files = {
      {"schemas/decomposed/t.json", R"({"name":"t"})"},
      {"schemas/decomposed/metadata.json", "[1]"},
      {"schemas/decomposed/broken.json", "{"},
      {"schemas/decomposed/red.md", "red"},
      {"schemas/full/t.json", "{}"},
      {"Schemas/decomposed/u.json", "{}"},
  };
  auto store = retrieve::DecomposedCatalog::from_files(files);
  // Only t.json remains: metadata.json is not an object, broken.json fails to parse, red.md is not
  // JSON, schemas/full lies outside the prefix, and "Schemas" does not match because the prefix
  // comparison is case-sensitive.
  ASSERT_EQ(store.size(), 1u);
  EXPECT_TRUE(store.has_json("schemas/decomposed/t.json"));
}

TEST(DecomposedCatalog, FromCatalogDictAndResolve) {
  auto store = retrieve::DecomposedCatalog::from_catalog_dict(J(R"({"json":[
      {"file_path":"catalog/schemas/decomposed/t.json","content":{"v":1}},
      {"file_path":"catalog/schemas/decomposed/t.json","content":{"v":2}},
      {"file_path":"catalog/schemas/decomposed/u.json","content":"{}"},
      {"file_path":"elsewhere/u.json","content":{}},
      {"content":{}}, 7]})"));
  // Trace: the two t.json entries share one key, text content "{}" is not parsed, and the path
  // outside the prefix, the item without a path and the number are all skipped.
  ASSERT_EQ(store.size(), 1u);
  // The later entry under a repeated key replaces the earlier one.
  EXPECT_EQ(text(*store.get_json("schemas/decomposed/t.json")), R"({"v":2})");
  EXPECT_FALSE(store.has_json("catalog/schemas/decomposed/t.json"));
  // resolve_key maps a full item path to the stored key, and gives nullopt when nothing is stored
  // for it.
  EXPECT_EQ(store.resolve_key("catalog/schemas/decomposed/t.json"), "schemas/decomposed/t.json");
  EXPECT_EQ(store.resolve_key("x/schemas/decomposed/nope.json"), std::nullopt);

  store.insert("plain-key", J("{}"));
  // A key that is stored verbatim resolves to itself.
  EXPECT_EQ(store.resolve_key("plain-key"), "plain-key");
  // When "json" is not an array the store is empty.
  EXPECT_FALSE(retrieve::DecomposedCatalog::from_catalog_dict(J(R"({"json":{}})")).size());
}

TEST(Recompose, SurvivingPropertiesMergeIntoTheRoot) {
  auto store = weather_store();
  json::Value data = J(R"({"json":[
      {"file_path":"catalog/schemas/decomposed/get_weather/options/lang.json","score":1.0},
      {"file_path":"catalog/schemas/decomposed/get_weather.json","score":1.0}],
      "md":[]})");
  // The third argument supplies no extra chunks and the options are left at their defaults.
  json::Array tools = retrieve::retrieve_core(data, store, retrieve::DecomposedCatalog(), {});
  ASSERT_EQ(tools.size(), 1u);
  // The enclosing "options" chunk is merged in beneath "lang"; "units" did not survive.
  EXPECT_EQ(text(tools[0]),
            R"({"description":"Weather.","inputSchema":{"properties":{"city":{"type":"string"},)"
            R"("options":{"properties":{"lang":{"type":"string"}},"type":"object"}},"required":["city"],)"
            R"("type":"object"},"name":"get_weather"})");
}

TEST(Recompose, EnumListsAreCutWhenScoresExistButNoValueScored) {
  auto store = weather_store();
  json::Value data = J(R"({"json":[
      {"file_path":"catalog/schemas/decomposed/get_weather/units.json","score":"0.9"}],"md":[]})");
  // No "md" scores exist, so every enum value counts 0.0 and keeps its order; the first three
  // survive and "r" falls below the threshold. The root chunk is not listed, yet the tool is still
  // built from it.
  json::Array tools = retrieve::retrieve_core(data, store, retrieve::DecomposedCatalog(), {});
  ASSERT_EQ(tools.size(), 1u);
  EXPECT_EQ(text(*tools[0].get("inputSchema")->get("properties")->get("units")),
            R"({"enum":["c","f","k"],"type":"string"})");

  // Without any readable score nothing is cut.
  json::Value unscored = J(R"({"json":[{"file_path":"catalog/schemas/decomposed/get_weather/units.json"}]})");
  // Without a score the units chunk still recomposes the tool, and its list keeps all four values.
  tools = retrieve::retrieve_core(unscored, store, retrieve::DecomposedCatalog(), {});
  EXPECT_EQ(text(*tools[0].get("inputSchema")->get("properties")->get("units")->get("enum")),
            R"(["c","f","k","r"])");
}

TEST(Recompose, MissingRootGivesAShellAndMissingLevelsAreSkipped) {
  retrieve::DecomposedCatalog store;
  // The store has no root chunk for "t" and no chunk for level "a/b"; "a" is present.
  store.insert("schemas/decomposed/t/a/b/c.json", J(R"({"id":"t","name":7,"inputSchema":{"properties":{"a":
      {"properties":{"b":{"properties":{"c":{"type":"string"}}}}}}}})"));
  store.insert("schemas/decomposed/t/a.json", J(R"({"inputSchema":{"properties":{"a":{"type":"object"}}}})"));
  // A bare array is accepted as the data as well as an object with a "json" list.
  json::Value data = J(R"([{"file_path":"schemas/decomposed/t/a/b/c.json"}])");
  json::Array tools = retrieve::retrieve_core(data, store, retrieve::DecomposedCatalog(), {});
  ASSERT_EQ(tools.size(), 1u);
  // The shell takes "t" from the chunk's id for its name in place of the non-text name 7, and its
  // inputSchema gets "type":"object"; the "a" chunk's type is merged in.
  EXPECT_EQ(text(tools[0]), R"({"inputSchema":{"properties":{"a":{"properties":{"b":{"properties":)"
                            R"({"c":{"type":"string"}}}},"type":"object"}},"type":"object"},"name":"t"})");
}

TEST(Recompose, SurvivorsJoinTheStoreAndUnknownFilesWarnOnce) {
  retrieve::DecomposedCatalog store;
  retrieve::DecomposedCatalog survivors;
  survivors.insert("schemas/decomposed/s.json", J(R"({"id":"s","name":"s","inputSchema":{}})"));
  json::Value data = J(R"([{"file_path":"schemas/decomposed/s.json"},{"file_path":"catalog/nowhere.json"}])");
  testing::internal::CaptureStderr();
  // The survivors are handed over by move and are read as well as store.
  json::Array tools = retrieve::retrieve_core(data, store, std::move(survivors), {});
  // The unknown file gives exactly one warning line, naming the path as given.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Warning: File not found: catalog/nowhere.json\n");
  ASSERT_EQ(tools.size(), 1u);
  EXPECT_EQ(text(tools[0]), R"({"inputSchema":{},"name":"s"})");
  // The survivor chunk is added to the caller's store.
  EXPECT_TRUE(store.has_json("schemas/decomposed/s.json"));
}

TEST(InputFiles, ScoreFilterAppliesToJsonItemsOnly) {
  json::Value data(json::Object{});
  json::Array items;
  items.push_back(item("a", json::Value(0.5)));
  items.push_back(item("b", json::Value("0.5")));
  items.push_back(item("c", json::Value(0.51)));
  items.push_back(item("d", json::Value(" 0.6 ")));
  items.push_back(item("e", json::Value("NaN")));
  items.push_back(J(R"({"file_path":"f"})"));
  data.as_object().insert_or_assign("json", json::Value(items));
  data.as_object().insert_or_assign("other", json::Value(json::Array{item("g", json::Value(0.0))}));
  data.as_object().insert_or_assign("md", json::Value(json::Array{item("h", json::Value(1.0))}));
  data.as_object().insert_or_assign("single", item("i", json::Value(0.0)));

  using Files = std::vector<std::string>;
  // Trace with the filter: a and b at 0.5 drop, so the cut keeps only scores above 0.5; c and the
  // trimmed " 0.6 " stay, NaN e stays, and unscored f drops. Items under "other" and "single" are
  // not filtered, and "md" items are never listed.
  EXPECT_EQ(retrieve::extract_input_files(data, true), (Files{"c", "d", "e", "g", "i"}));
  // Without the filter every file_path is listed, f included, while "md" items are still left out.
  EXPECT_EQ(retrieve::extract_input_files(data, false), (Files{"a", "b", "c", "d", "e", "f", "g", "i"}));
  // A bare array is not filtered even with the flag set, so all six paths come back.
  EXPECT_EQ(retrieve::extract_input_files(json::Value(items), true), (Files{"a", "b", "c", "d", "e", "f"}));
  // A scalar yields no files.
  EXPECT_TRUE(retrieve::extract_input_files(J("5"), false).empty());
}

TEST(Enums, OrderedByScoreFirstThreeKeptThenThreshold) {
  // The key "1" also scores the number 1, since values are matched by their text.
  retrieve::ScoreMap scores = {{"a", 0.9}, {"b", 0.1}, {"c", 0.05}, {"d", 0.3}, {"e", 0.15}, {"1", 0.2}};
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {R"({"enum":["a","b","c","d","e"]})", R"({"enum":["a","d","e"]})"},
      // Unscored values count 0.0 and keep their order.
      {R"({"enum":["p","q","r","s","t"]})", R"({"enum":["p","q","r"]})"},
      // A repeat uses up its position; a value at exactly enum_score is kept after three.
      {R"({"enum":["a","a","b","c"]})", R"({"enum":["a","b"]})"},
      {R"({"enum":["x","y","z","w",1]})", R"({"enum":[1,"x","y"]})"},
      {R"({"enum":["x","y","z",1]})", R"({"enum":[1,"x","y"]})"},
      {R"({"enum":[1,"1"]})", R"({"enum":[1]})"},
      {R"({"enum":[]})", R"({"enum":[]})"},
      // Only arrays under "enum" are lists; any other value there is not entered, so a
      // property named enum keeps the list inside it.
      {R"({"enum":"abc"})", R"({"enum":"abc"})"},
      {R"({"properties":{"enum":{"type":"string","enum":["p","q","r","s"]}}})",
       R"({"properties":{"enum":{"enum":["p","q","r","s"],"type":"string"}}})"},
      {R"({"anyOf":[{"items":{"enum":["p","q","r","s"]}}]})", R"({"anyOf":[{"items":{"enum":["p","q","r"]}}]})"},
  };
  for (const Case& c : cases) {
    json::Value v = J(c.in);
    // nullptr means there is no set of required values.
    retrieve::filter_and_sort_enums(v, scores, nullptr);
    EXPECT_EQ(text(v), c.out) << c.in;
  }
}

TEST(Enums, RequiredValuesComeFirstInTheirOrder) {
  retrieve::ScoreMap scores = {{"a", 0.9}, {"b", 0.8}};
  retrieve::TextSet required = {"z", "y"};
  json::Value v = J(R"({"enum":["a","z","b","y","z","c","d"]})");
  retrieve::filter_and_sort_enums(v, scores, &required);
  // Required values come first, a repeat included, and take none of the three places: a, b and c
  // fill them, and d at 0.0 drops.
  EXPECT_EQ(text(v), R"({"enum":["z","y","z","a","b","c"]})");
}

TEST(Enums, NaNScoresSortAfterEveryNumber) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  retrieve::ScoreMap scores = {{"n", nan}, {"a", 0.01}, {"b", 0.02}, {"c", 0.03}, {"m", nan}};
  json::Value v = J(R"({"enum":["n","a","m","b","c"]})");
  retrieve::filter_and_sort_enums(v, scores, nullptr);
  // c, b and a take the three places despite their small scores; n and m sort after them and drop,
  // since a NaN never meets the threshold.
  EXPECT_EQ(text(v), R"({"enum":["c","b","a"]})");
}

TEST(Options, RequiredSetChoice) {
  retrieve::RequiredLists per_tool = {{"t", {"x", "x"}}};
  // The arguments are the per-tool lists, the tool names, a present but empty system set, the MCP
  // set {"m"} and the score-filter flag.
  auto options = retrieve::process_groups_options_from_fields(per_tool, {"t", "u", "mcp__v"}, std::vector<std::string>{},
                                                              std::vector<std::string>{"m"}, true);
  EXPECT_TRUE(options.apply_decomposed_score_filter);
  // The repeated "x" collapses to a single required value.
  EXPECT_EQ(options.required_for("t")->size(), 1u);
  // A present, empty system set shadows the MCP set, whatever the tool's kind.
  EXPECT_TRUE(options.required_for("u")->empty());
  EXPECT_TRUE(options.required_for("mcp__v")->empty());
  // A tool missing from the names gets no set at all.
  EXPECT_EQ(options.required_for("w"), nullptr);

  // With the system set absent, "u" falls back to the MCP set.
  options = retrieve::process_groups_options_from_fields(per_tool, {"u"}, std::nullopt, std::vector<std::string>{"m"},
                                                         false);
  EXPECT_TRUE(options.required_for("u")->contains("m"));
}

// Entries read where they lie, each with its given score, recompose as the data holding their
// copies does: chunks joining the store, input files, enum order by md and entry scores, and
// the score filter.
TEST(Recompose, EntriesByReferenceGiveWhatTheirCopiesGive) {
  const json::Value items = J(R"([
      {"file_path":"catalog/schemas/decomposed/get_weather/units.json","score":0.1,
       "content":{"inputSchema":{"properties":{"units":{"type":"string","enum":["c","f","k","r","x"]}}}}},
      {"file_path":"catalog/schemas/decomposed/get_weather.json","score":"0.2"},
      "not an object",
      {"file_path":"catalog/schemas/decomposed/get_weather/options/lang.json"},
      {"file_path":"k","score":"0.95"}])");
  // The first two entries get outside scores as text, including NaN, while the others keep their
  // own scores.
  const std::string given[] = {"0.70000000000000001110", "NaN"};
  std::vector<plenko_tools::policies::ItemRef> refs;
  const json::Array& list = items.as_array();
  for (size_t i = 0; i < list.size(); ++i) {
    // Each ref points into items without copying it; only the first two carry a given score.
    refs.push_back({&list[i], i < 2 ? &given[i] : nullptr, nullptr});
  }
  const json::Value rest = J(R"({"md":[{"content":"f","score":"0.9"},{"content":"r","score":0.8},
                                       {"content":"c"},{"content":"k","score":"0.1"}],
                                 "mcp_required_enum_values":["c"]})");
  // The copy-based data holds rest plus the materialized copies as its "json" list.
  json::Value data = rest;
  json::Array copies;
  for (const auto& ref : refs) copies.push_back(plenko_tools::policies::materialize(ref));
  data.as_object().insert_or_assign("json", json::Value(std::move(copies)));
  // A default-constructed context is used here, not PolicyContext::defaults().
  plenko_tools::policies::PolicyContext ctx;
  for (bool filter : {false, true}) {
    SCOPED_TRACE(filter);
    retrieve::RetrieveOptions options;
    options.apply_decomposed_score_filter = filter;
    // Each route gets its own fresh store, so the chunks each one adds can be compared afterwards.
    retrieve::DecomposedCatalog by_copy = weather_store(), by_reference = weather_store();
    testing::internal::CaptureStderr();  // "k" names no chunk: one warning per call
    // The same data serves as both the catalog and the scoring source on the copy route.
    const json::Array want = retrieve::retrieve_tools_from_catalog(ctx, data, data, by_copy, options);
    const json::Array got = retrieve::retrieve_tools_from_refs(ctx, refs, rest, data, by_reference, options);
    // The captured warnings are thrown away; only the tools are compared.
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(want.size(), 1u);
    EXPECT_EQ(text(json::Value(got)), text(json::Value(want)));
    if (!filter) {  // the entry's own content joined the store; the entry "k" (0.95) leads the order
      EXPECT_EQ(text(*want[0].get("inputSchema")->get("properties")->get("units")->get("enum")), R"(["k","f","r"])");
    }
    // Both routes must add the same number of chunks to their stores.
    EXPECT_EQ(by_reference.size(), by_copy.size());
  }
}
