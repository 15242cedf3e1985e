// The tools pipeline's cut by score and its list counts.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "platform/json/parse.h"
#include "platform/json/write.h"
#include "tavik_indexer/pipeline/tools/catalog_counts.h"
#include "tavik_indexer/pipeline/tools/content_texts.h"
#include "tavik_indexer/bm25/catalog_scoring.h"
#include "tavik_indexer/pipeline/tools/prune_lists.h"
#include "tavik_indexer/pipeline/tools/scored_refs.h"

namespace tools = tavik_indexer::pipeline::tools;
namespace json = platform::json;

namespace {

// Records a failure naming the text when it does not parse, then returns a default Value so the
// test goes on to its remaining checks instead of stopping.
json::Value parse(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  if (!v) return json::Value();
  return std::move(*v);
}

}  // namespace

// A number is read as it is, while a text counts only when the whole of it is a decimal number:
// surrounding spaces or a hex float give 0.0, as do a null or missing score and an item that is
// not an object.
TEST(ToolsPipeline, RetentionScores) {
  struct Case {
    const char* item;
    double score;
  };
  const Case cases[] = {
      {R"({"score": "0.5"})", 0.5},       {R"({"score": " 0.5"})", 0.0},  {R"({"score": "0.5 "})", 0.0},
      {R"({"score": 1})", 1.0},           {R"({"score": -2})", -2.0},     {R"({"score": "1e-3"})", 1e-3},
      {R"({"score": "Infinity"})", std::numeric_limits<double>::infinity()},
      {R"({"score": null})", 0.0},        {R"({})", 0.0},                 {R"("0.9")", 0.0},
      {R"({"score": "0x1p0"})", 0.0},
  };
  // Scores are compared exactly, so each case's double must come out bit for bit as listed.
  for (const Case& c : cases) EXPECT_EQ(tools::retention_score(parse(c.item)), c.score) << c.item;
  // NaN is checked on its own because it compares unequal to itself, so EXPECT_EQ could never pass
  // for it.
  EXPECT_TRUE(std::isnan(tools::retention_score(parse(R"({"score": "NaN"})"))));
}

TEST(ToolsPipeline, CutKeepsOrderAndHonoursPruneEnums) {
  const json::Value data = parse(R"({
    "json": [{"id": 1, "score": "0.5"}, {"id": 2, "score": "0.49"}, "plain", {"id": 3, "score": "NaN"},
             {"id": 4, "score": 0.9}],
    "md": [{"id": 5, "score": "0.1"}, {"id": 6, "score": "0.2"}],
    "tools": [1, 2]})");
  // score_tool is the threshold for the "json" list and score_tool_enum the threshold for the "md"
  // list.
  tools::PruneBm25Options o;
  o.score_tool = 0.5;
  o.score_tool_enum = 0.2;
  // Trace: json keeps id 1 (0.5 meets 0.5, so the threshold is inclusive) and id 4, and drops id 2
  // (0.49), the string "plain" (score 0.0) and id 3 (NaN fails the comparison); md keeps only 0.2;
  // the "tools" key is absent from the result and order is kept.
  json::Value cut = tools::prune_catalog_lists(data, o);
  EXPECT_EQ(json::write_compact(cut),
            R"({"json":[{"id":1,"score":"0.5"},{"id":4,"score":0.9}],"md":[{"id":6,"score":"0.2"}]})");
  // ListBreakdown holds the entry counts of the "json" and "md" lists, here two and one.
  EXPECT_EQ(tools::breakdown_entry(cut), (tools::ListBreakdown{2, 1}));

  o.prune_enums = false;
  o.score_tool = 0.0;  // items without a score (0.0) stay at a threshold of 0
  cut = tools::prune_catalog_lists(data, o);
  // With enums unpruned md keeps both items; json keeps four, which fits ids 1, 2 and 4 plus
  // "plain" at 0.0, while the NaN item still fails the comparison.
  EXPECT_EQ(tools::breakdown_entry(cut), (tools::ListBreakdown{4, 2}));

  // Every comparison with a NaN threshold is false, so no json item passes; md is untouched
  // because prune_enums is still off.
  o.score_tool = std::numeric_limits<double>::quiet_NaN();
  cut = tools::prune_catalog_lists(data, o);
  EXPECT_EQ(tools::breakdown_entry(cut), (tools::ListBreakdown{0, 2}));

  // Lists that are not arrays count as empty rather than failing.
  EXPECT_EQ(tools::breakdown_entry(parse(R"({"json": {}, "md": "x"})")), (tools::ListBreakdown{0, 0}));
  // Data that is not an object gives zero for both lists.
  EXPECT_EQ(tools::breakdown_entry(parse("[1, 2]")), (tools::ListBreakdown{0, 0}));
}

// The request scores the caller's catalog where it lies, keeping scores beside the items: the
// items it would copy out, in its order, must be what scoring a copy in place gives, for every
// kind of element the lists may hold, also when the content texts were written before.
TEST(ToolsPipeline, ScoringBesideTheItemsMatchesScoringInPlace) {
  // The elements cover a non-object, text and object content, numeric, textual and NaN scores, a
  // missing content and an empty one; "md" adds non-text content and a bare number.
  const json::Value catalog = parse(R"({
    "json": [
      "not an object",
      {"id": 1, "content": "read a file from disk"},
      {"id": 2, "content": {"name": "write_file", "description": "write a file to disk"}, "score": "0.3"},
      {"id": 3, "content": "send an email", "score": 7},
      {"id": 4, "score": "NaN"},
      {"id": 5, "score": "0.999"},
      {"id": 6, "content": ""}
    ],
    "md": [{"content": 7, "score": 0.9}, {"content": "file"}, {"content": "mail", "score": "2"}, 5]
  })");
  // The texts are written once from catalog itself, since they are found by element address and so
  // match only the elements of this catalog.
  const tools::ContentTexts texts(catalog);
  const char* queries[] = {"file", "email disk", "nothing matches"};
  // Each query runs once without prepared texts (nullptr) and once with them, and both runs must
  // give the in-place result.
  for (const tools::ContentTexts* given : {static_cast<const tools::ContentTexts*>(nullptr), &texts})
  for (const char* query : queries) {
    SCOPED_TRACE(std::string(query) + (given ? " with texts" : ""));
    // The in-place scoring works on a copy so that catalog, which the refs point into, keeps its
    // own scores.
    json::Value in_place = catalog;
    ASSERT_TRUE(tavik_indexer::bm25::score_catalog_in_place(in_place, query, {}).has_value());
    // The pointers address catalog's own elements, so catalog must outlive every ref that
    // score_refs returns.
    std::vector<const json::Value*> lists[2];
    for (const json::Value& v : catalog.get("json")->as_array()) lists[0].push_back(&v);
    for (const json::Value& v : catalog.get("md")->as_array()) lists[1].push_back(&v);
    auto scored = tools::score_refs(lists[0], lists[1], query, given);
    ASSERT_TRUE(scored.has_value());
    const std::vector<plenko_tools::policies::ItemRef>* refs[2] = {&scored->json, &scored->md};
    const char* names[2] = {"json", "md"};
    for (int l = 0; l < 2; ++l) {
      const json::Array& want = in_place.get(names[l])->as_array();
      ASSERT_EQ(refs[l]->size(), want.size());
      for (size_t i = 0; i < want.size(); ++i) {
        // materialize builds a standalone copy of the referenced item with its separate score
        // applied, which must equal the element scored in place.
        const json::Value got = plenko_tools::policies::materialize((*refs[l])[i]);
        EXPECT_EQ(json::write_compact(got), json::write_compact(want[i])) << names[l] << " " << i;
        const double a = tools::retention_score((*refs[l])[i]), b = tools::retention_score(want[i]);
        // Both sides are NaN for items such as id 4, and NaN never equals NaN, so that case is
        // accepted apart.
        EXPECT_TRUE(a == b || (std::isnan(a) && std::isnan(b))) << names[l] << " " << i << ": " << a << " " << b;
      }
    }
  }
  // Nothing scorable: the lists keep their order and their own scores.
  const json::Value plain = parse(R"({"json": [{"id": 1, "score": "0.1"}, {"id": 2, "score": "0.9"}]})");
  std::vector<const json::Value*> items;
  for (const json::Value& v : plain.get("json")->as_array()) items.push_back(&v);
  // The texts argument is left out, and the "md" list is empty.
  auto scored = tools::score_refs(items, {}, "q");
  ASSERT_TRUE(scored.has_value());
  ASSERT_EQ(scored->json.size(), 2u);
  // The ref points at the caller's element, not a copy.
  EXPECT_EQ(scored->json[0].item, items[0]);
  // A null score pointer leaves the item with its own score.
  EXPECT_EQ(scored->json[0].score, nullptr);
}

// Texts are written for the "json" items whose content is not a string, and found only for the
// items of the catalog they were written for.
TEST(ToolsPipeline, ContentTextsOfACatalog) {
  // "json" mixes a non-object, text content, object content with unsorted keys, no content, null
  // and a number; the "md" object content must not get a text.
  const json::Value catalog = parse(R"({"json": [
      "not an object", {"content": "text"}, {"content": {"b": [1, 2.5], "a": "é"}}, {"id": 4},
      {"content": null}, {"content": 7}], "md": [{"content": {"x": 1}}]})");
  const tools::ContentTexts texts(catalog);
  const json::Array& items = catalog.get("json")->as_array();
  // Text content, a missing content and a non-object get no text; object content is written
  // compactly with keys in sorted order, and null and 7 become "null" and "7".
  const char* want[] = {nullptr, nullptr, R"({"a":"é","b":[1,2.5]})", nullptr, "null", "7"};
  for (size_t i = 0; i < items.size(); ++i) {
    // Lookup goes by the element's address, not by its value.
    std::optional<std::string_view> got = texts.find(&items[i]);
    EXPECT_EQ(got.has_value(), want[i] != nullptr) << i;
    if (got && want[i]) {
      EXPECT_EQ(*got, want[i]) << i;
    }
    if (got) {
      // Every stored text must equal the compact writing of that item's content.
      EXPECT_EQ(std::string(*got), json::write_compact(*items[i].get("content"))) << i;
    }
  }
  const json::Value copy = catalog;
  // An equal element in a copy lives at another address, so nothing is found for it.
  EXPECT_FALSE(texts.find(&copy.get("json")->as_array()[2]).has_value());
  // "md" items are never given texts.
  EXPECT_FALSE(texts.find(&catalog.get("md")->as_array()[0]).has_value());
  // When "json" is not an array no texts are written at all.
  EXPECT_FALSE(tools::ContentTexts(parse(R"({"json": {}})")).find(&items[2]).has_value());
  // A default-constructed ContentTexts holds nothing.
  EXPECT_FALSE(tools::ContentTexts().find(&items[2]).has_value());
}
