// Pieces of recompose selection and description stripping that have no Python function of
// their own: the context-aware optional-chunk flags and the schema-aware description walk.
#include <gtest/gtest.h>

#include <string>

#include "platform/json/parse.h"
#include "platform/json/write.h"
#include "plenko_tools/policies/descriptions.h"
#include "plenko_tools/policies/policy_context.h"
#include "plenko_tools/policies/recompose_selection.h"

namespace json = platform::json;
namespace policies = plenko_tools::policies;

namespace {

json::Value parse(std::string_view text) { return json::parse(text).value(); }

}  // namespace

TEST(OptionalChunkFlags, SidesFromKindOrPathNotFromId) {
  // The id says MCP, the path names a system tool: the two classifications disagree.
  json::Value items = parse(R"([
    {"file_path": "catalog/schemas/decomposed/files/p.json", "id": "mcp__x"},
    {"file_path": "catalog/schemas/decomposed/mcp__gh/p/q.json", "id": "files"},
    {"file_path": "catalog/schemas/decomposed/files.json"},
    {"id": "mcp__x"}, 7])");
  policies::PolicyContext ctx = policies::PolicyContext::defaults();
  ctx.per_tool = {{"files", policies::ToolPolicy::always_include}};  // policies play no part

  policies::OptionalChunkFlags by_id = policies::classify_optional_chunks_batch(items.as_array());
  EXPECT_EQ(by_id.system, (std::vector<bool>{false, true, false, false, false}));
  EXPECT_EQ(by_id.mcp, (std::vector<bool>{true, false, false, false, false}));

  policies::OptionalChunkFlags by_path = policies::classify_optional_chunks_batch_with_ctx(items.as_array(), ctx);
  EXPECT_EQ(by_path.system, (std::vector<bool>{true, false, false, false, false}));
  EXPECT_EQ(by_path.mcp, (std::vector<bool>{false, true, false, false, false}));

  ctx.tool_kind = policies::ToolKind::mcp;
  by_path = policies::classify_optional_chunks_batch_with_ctx(items.as_array(), ctx);
  EXPECT_EQ(by_path.system, (std::vector<bool>(5, false)));
  EXPECT_EQ(by_path.mcp, (std::vector<bool>{true, true, false, false, false}));
}

TEST(StripDescriptions, KeywordsOnlyNeverNamesOrData) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      // The tool's own description and schema keywords go.
      {R"({"description": "tool", "inputSchema": {"description": "s", "type": "object"}})",
       R"({"inputSchema":{"type":"object"}})"},
      // A property named "description" stays; its own keyword goes.
      {R"({"properties": {"description": {"type": "string", "description": "body"}}, "required": ["description"]})",
       R"({"properties":{"description":{"type":"string"}},"required":["description"]})"},
      // The other name maps likewise.
      {R"({"patternProperties": {"description": {"description": "x"}}, "$defs": {"description": {}},
          "definitions": {"description": {"description": "d"}}, "dependentSchemas": {"description": {}},
          "dependentRequired": {"description": ["a"]}})",
       R"({"$defs":{"description":{}},"definitions":{"description":{}},"dependentRequired":{"description":["a"]},)"
       R"("dependentSchemas":{"description":{}},"patternProperties":{"description":{}}})"},
      // Data values are not entered.
      {R"({"enum": [{"description": 1}], "const": {"description": 2}, "default": {"description": 3},
          "examples": [{"description": 4}]})",
       R"({"const":{"description":2},"default":{"description":3},"enum":[{"description":1}],)"
       R"("examples":[{"description":4}]})"},
      // Nested schemas under compositions, items and unknown keywords are entered.
      {R"({"anyOf": [{"description": "a", "items": {"description": "i"}}], "x-meta": {"description": "m"}})",
       R"({"anyOf":[{"items":{}}],"x-meta":{}})"},
      {R"("text")", R"("text")"},
      {R"([{"description": 1}, 2])", R"([{},2])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    json::Value v = parse(c.in);
    policies::strip_description_key(v);
    EXPECT_EQ(json::write_compact(v), c.out);
  }

  json::Value entry = parse(R"({"content": {"description": "d", "id": "t"}, "description": "kept"})");
  policies::strip_descriptions_in_chunk_content(entry);
  EXPECT_EQ(json::write_compact(entry), R"({"content":{"id":"t"},"description":"kept"})");
  json::Value text = parse(R"({"content": "description"})");
  policies::strip_descriptions_in_chunk_content(text);
  EXPECT_EQ(json::write_compact(text), R"({"content":"description"})");
}
