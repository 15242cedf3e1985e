// Retrieval options of a request and description reinstatement ahead of recomposition.
#include <gtest/gtest.h>

#include <string>

#include "platform/json/parse.h"
#include "platform/json/write.h"
#include "plenko_tools/policies/policy_context.h"
#include "plenko_tools/retrieve/request_options.h"
#include "plenko_tools/retrieve/retrieve_from_catalog.h"

namespace json = platform::json;
namespace retrieve = plenko_tools::retrieve;
namespace policies = plenko_tools::policies;

namespace {

// Parses a JSON literal for the test; on a parse failure it records a failure naming the text and
// returns a default Value, so the test carries on to its later checks.
json::Value J(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : json::Value();
}

// Copies the set into a vector and sorts it, so comparisons do not depend on the set's iteration
// order.
std::vector<std::string> sorted(const retrieve::TextSet& set) {
  std::vector<std::string> out(set.begin(), set.end());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

TEST(RequestOptions, RequiredSetsFromTheCatalogDataAndPreserveValues) {
  policies::PolicyContext ctx = policies::PolicyContext::defaults();
  retrieve::DecomposedCatalog store;
  std::vector<std::string> preserve = {"c"};

  // The per-tool entry "t":["x",1] is read as the texts "x" and "1", and "u":"skip" is not an
  // array, so it is dropped and only "t" remains. The empty MCP list leaves mcp_required unset
  // rather than empty.
  auto options = retrieve::build_process_groups_options(
      ctx, J(R"({"system_required_enum_values":["a","b"],"mcp_required_enum_values":[],
                 "required_enum_values_by_tool":{"t":["x",1],"u":"skip"}})"),
      store, preserve);
  // The preserve value "c" is absent here while the request lists "a" and "b" itself.
  EXPECT_EQ(sorted(*options.system_required), (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(options.mcp_required);
  ASSERT_EQ(options.required_by_tool.size(), 1u);
  EXPECT_EQ(sorted(options.required_by_tool.at("t")), (std::vector<std::string>{"1", "x"}));
  // Under the default policy context the decomposed score filter stays off.
  EXPECT_FALSE(options.apply_decomposed_score_filter);

  // Once the request's system list is empty, the preserve values fill it: {"c"}.
  options = retrieve::build_process_groups_options(ctx, J(R"({"system_required_enum_values":[]})"), store, preserve);
  EXPECT_EQ(sorted(*options.system_required), (std::vector<std::string>{"c"}));
  // With no system list at all, an absent preserve list and an empty one both leave
  // system_required unset.
  options = retrieve::build_process_groups_options(ctx, J("{}"), store, std::nullopt);
  EXPECT_FALSE(options.system_required);
  options = retrieve::build_process_groups_options(ctx, J("{}"), store, std::vector<std::string>{});
  EXPECT_FALSE(options.system_required);
}

TEST(RequestOptions, ToolsPrunedOptionallyComeFromTheStoreKeys) {
  retrieve::DecomposedCatalog store;
  // Tool names come from the part after schemas/decomposed/, up to ".json" or the next "/".
  // "other/w.json" lies outside that prefix, so "w" is not a tool here despite its prune_optional
  // policy.
  for (const char* key : {"schemas/decomposed/t.json", "schemas/decomposed/t/x.json", "schemas/decomposed/u.json",
                          "schemas/decomposed/mcp__m.json", "schemas/decomposed/v/y.json", "other/w.json"}) {
    store.insert(key, J("{}"));
  }
  policies::PerToolPolicies per_tool = {{"t", policies::ToolPolicy::prune_optional_descriptions},
                                        {"u", policies::ToolPolicy::prune_all},
                                        {"w", policies::ToolPolicy::prune_optional}};
  // Only per-tool policies are given. "t" (prune_optional_descriptions) is listed, "u" (prune_all)
  // is left out, and "v", which has no entry, is listed under this context's remaining policy.
  policies::PolicyContext ctx = policies::PolicyContext::with_overrides(std::nullopt, std::nullopt, per_tool);
  auto options = retrieve::build_process_groups_options(ctx, J("{}"), store, std::nullopt);
  // v has only a property chunk but still counts; mcp__m falls under the MCP policy prune_all.
  EXPECT_EQ(sorted(options.prune_optional_tools), (std::vector<std::string>{"t", "v"}));
}

TEST(DescriptionReinstate, WithoutADescriptionPolicyTheDataIsCopied) {
  json::Value data = J(R"({"json":[{"file_path":"catalog/schemas/decomposed/t.json","content":{"name":"t"}},
                                   {"file_path":"catalog/schemas/decomposed/u.json","content":"text"}],"md":[]})");
  // Under the default policy the data comes back unchanged. Only the chunk whose content is a JSON
  // object becomes a survivor, keyed without the leading "catalog/"; the text content of "u" adds
  // none.
  auto [copy, survivors] =
      retrieve::apply_description_reinstate_to_data(policies::PolicyContext::defaults(), data, J("{}"));
  EXPECT_EQ(copy, data);
  ASSERT_EQ(survivors.size(), 1u);
  EXPECT_TRUE(survivors.has_json("schemas/decomposed/t.json"));
}

TEST(DescriptionReinstate, ReplacesTheJsonListAndTheSurvivorsFollow) {
  // The build output holds the root chunk of "t" and a chunk for its property "a"; the request
  // data below holds only the root.
  json::Value build = J(R"({"json":[
      {"file_path":"catalog/schemas/decomposed/t.json","score":1.0,
       "content":{"id":"t","name":"t","description":"T.","inputSchema":{"type":"object","properties":{}}}},
      {"file_path":"catalog/schemas/decomposed/t/a.json","score":1.0,
       "content":{"id":"t","name":"t","inputSchema":{"properties":{"a":{"type":"string","description":"A."}}}}}]})");
  json::Value data = J(R"({"json":[{"file_path":"catalog/schemas/decomposed/t.json","score":1.0,
       "content":{"id":"t","name":"t","description":"T.","inputSchema":{"type":"object","properties":{}}}}],"md":[]})");
  // The first override sets prune_optional_descriptions, which here turns on reinstatement from
  // the build output.
  policies::PolicyContext ctx = policies::PolicyContext::with_overrides(
      policies::ToolPolicy::prune_optional_descriptions, std::nullopt, {});
  auto [changed, survivors] = retrieve::apply_description_reinstate_to_data(ctx, data, build);
  // The data's json list is replaced by the build's two items.
  EXPECT_EQ(changed.get("json")->as_array().size(), 2u);
  // Property "a" is not in a required list, so its description "A." is stripped. The compact
  // output lists keys alphabetically, not in input order.
  EXPECT_EQ(json::write_compact(*survivors.get_json("schemas/decomposed/t/a.json")),
            R"({"id":"t","inputSchema":{"properties":{"a":{"type":"string"}}},"name":"t"})");

  retrieve::DecomposedCatalog store;
  // The store starts empty, so recomposition works only from the data and build given here. The
  // single tool merges "a" into the root's properties, keeps the root description, and drops "id".
  json::Array tools = retrieve::retrieve_tools_from_catalog(ctx, data, build, store, {});
  ASSERT_EQ(tools.size(), 1u);
  EXPECT_EQ(json::write_compact(tools[0]),
            R"({"description":"T.","inputSchema":{"properties":{"a":{"type":"string"}},"type":"object"},"name":"t"})");
}
