// The tools pipeline's cut by score and its list counts.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "platform/json/parse.h"
#include "platform/json/write.h"
#include "tavik_indexer/pipeline/tools/catalog_counts.h"
#include "tavik_indexer/pipeline/tools/prune_lists.h"

namespace tools = tavik_indexer::pipeline::tools;
namespace json = platform::json;

namespace {

json::Value parse(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  if (!v) return json::Value();
  return std::move(*v);
}

}  // namespace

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
  for (const Case& c : cases) EXPECT_EQ(tools::retention_score(parse(c.item)), c.score) << c.item;
  EXPECT_TRUE(std::isnan(tools::retention_score(parse(R"({"score": "NaN"})"))));
}

TEST(ToolsPipeline, CutKeepsOrderAndHonoursPruneEnums) {
  const json::Value data = parse(R"({
    "json": [{"id": 1, "score": "0.5"}, {"id": 2, "score": "0.49"}, "plain", {"id": 3, "score": "NaN"},
             {"id": 4, "score": 0.9}],
    "md": [{"id": 5, "score": "0.1"}, {"id": 6, "score": "0.2"}],
    "tools": [1, 2]})");
  tools::PruneBm25Options o;
  o.score_tool = 0.5;
  o.score_tool_enum = 0.2;
  json::Value cut = tools::prune_catalog_lists(data, o);
  EXPECT_EQ(json::write_compact(cut),
            R"({"json":[{"id":1,"score":"0.5"},{"id":4,"score":0.9}],"md":[{"id":6,"score":"0.2"}]})");
  EXPECT_EQ(tools::breakdown_entry(cut), (tools::ListBreakdown{2, 1}));

  o.prune_enums = false;
  o.score_tool = 0.0;  // items without a score (0.0) stay at a threshold of 0
  cut = tools::prune_catalog_lists(data, o);
  EXPECT_EQ(tools::breakdown_entry(cut), (tools::ListBreakdown{4, 2}));

  o.score_tool = std::numeric_limits<double>::quiet_NaN();
  cut = tools::prune_catalog_lists(data, o);
  EXPECT_EQ(tools::breakdown_entry(cut), (tools::ListBreakdown{0, 2}));

  EXPECT_EQ(tools::breakdown_entry(parse(R"({"json": {}, "md": "x"})")), (tools::ListBreakdown{0, 0}));
  EXPECT_EQ(tools::breakdown_entry(parse("[1, 2]")), (tools::ListBreakdown{0, 0}));
}
