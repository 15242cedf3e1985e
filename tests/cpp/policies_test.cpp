// Native tool-policy operations on malformed lists and values, and the pieces Python cannot
// reach directly (list copies, enum collection, the MCP side of a context).
#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/json/parse.h"
#include "platform/json/value.h"
#include "plenko_tools/paths.h"
#include "plenko_tools/policies/classify.h"
#include "plenko_tools/policies/partition.h"
#include "plenko_tools/policies/policy_context.h"
#include "plenko_tools/policies/tool_lists.h"

namespace json = platform::json;
namespace policies = plenko_tools::policies;
using policies::PolicyContext;
using policies::ToolPolicy;

namespace {

// Reads the text through value() with no check beforehand, so only text that is known to parse is
// passed to it.
json::Value parse(std::string_view text) { return json::parse(text).value(); }

// Malformed list elements: non-objects, and objects missing what a step needs.
const char* const kMalformedList = R"([1, "s", null, true, [1], {}, {"file_path": 5}, {"name": null},
  {"file_path": "", "content": {"enum": ["x"]}}, {"content": 3}, {"id": {"a": 1}}])";

}  // namespace

TEST(PolicyOperations, NeverFailOnMalformedLists) {
  // Each step below must run with default policies and must neither throw nor fail on any element
  // of the list.
  PolicyContext ctx = PolicyContext::defaults();
  json::Value list = parse(kMalformedList);
  const json::Array& items = list.as_array();

  // Only objects are carried, as copies, in order.
  json::Array objects = policies::copy_dict_list(items);
  // Six of the eleven elements are objects: {}, the two objects with a non-text file_path or name,
  // the one holding an enum, the one with numeric content and the one with an object id.
  ASSERT_EQ(objects.size(), 6u);
  // {} is the first object of the list, so it heads the copies.
  EXPECT_EQ(objects.front(), json::Value(json::Object()));

  // Enum values come only from an object's "content".
  EXPECT_EQ(policies::collect_enum_values_from_chunks(items), policies::TextSet{"x"});

  // Partition: nothing of the malformed lists is pinned; non-objects are in neither part.
  json::Object data;
  // The same malformed list sits under both keys, so each side must give the same result.
  data.insert_or_assign("json", list);
  data.insert_or_assign("md", list);
  policies::Partition parts = policies::partition_catalog(json::Value(data), ctx);
  // Each processed list holds exactly the object copies, in order, with the non-objects left out.
  EXPECT_EQ(parts.processed.get("json")->as_array(), objects);
  EXPECT_EQ(parts.processed.get("md")->as_array(), objects);
  EXPECT_TRUE(parts.pinned.get("json")->as_array().empty());
  EXPECT_TRUE(parts.pinned.get("md")->as_array().empty());

  // Tool lists: non-objects are neither system nor MCP; nameless objects are system tools.
  EXPECT_TRUE(policies::stash_mcp_tools(items).empty());
  // All six objects count as system tools, including those without a name.
  EXPECT_EQ(policies::stash_system_tools(items).size(), 6u);
  // The two parts add up to eleven: the five non-objects go to non_system and the six objects to
  // system, so each element lands in exactly one part.
  auto [non_system, system] = policies::split_anthropic_tools(items);
  EXPECT_EQ(non_system.size(), 5u);
  EXPECT_EQ(system.size(), 6u);
  // Under default policies the catalog's list comes back unchanged, non-objects included.
  EXPECT_EQ(policies::tools_for_catalog(ctx, items), items);
  // Merging with one named entry and an empty third argument yields exactly one element.
  EXPECT_TRUE(policies::merge_tools_preserving_order(items, {{"null", json::Value(1)}}, {}).size() == 1);
  // Under default policies a request whose tools are a number, an object with an empty name and an
  // id-only object still passes through.
  EXPECT_TRUE(policies::request_pass_through(ctx, parse(R"([1, {"name": ""}, {"id": "x"}])").as_array()));
}

TEST(PolicyOperations, MalformedCatalogValues) {
  PolicyContext ctx = PolicyContext::defaults();
  // The cases cover scalars, an empty array, an empty object, lists that are not arrays and a
  // required-enum field that is an array rather than an object.
  const char* const cases[] = {"null", "1", "\"text\"", "[]", "{}", R"({"json": {}, "md": "x"})",
                               R"({"json": null, "required_enum_values_by_tool": []})"};
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    json::Value data = parse(text);
    policies::Partition parts = policies::partition_catalog(data, ctx);
    // Even for these inputs the partition still has a "json" array and a required-enum object, so
    // get() on them is not null; both are empty.
    EXPECT_EQ(parts.processed.get("json")->as_array().size(), 0u);
    EXPECT_EQ(parts.pinned.get(policies::kRequiredEnumValuesByTool)->as_object().size(), 0u);
    // Pinned lists that are not lists add nothing.
    EXPECT_EQ(policies::merge_catalog(data, data), data);
    EXPECT_TRUE(policies::system_required_enum_values(data).empty());
    EXPECT_TRUE(policies::required_enum_values_by_tool(data).empty());
  }
}

TEST(PolicyContext, ConfigurationPerToolAndSides) {
  // "b" maps to a number rather than a policy name, so only the entries for "a" and "c" survive;
  // the "mcp_tool" entry sets the MCP side.
  PolicyContext ctx = policies::policy_context_from_values(parse(R"({"pruning": {"tools": {"policy": {
      "per_tool": {"a": "prune_all", "b": 1, "c": "always_include"}, "mcp_tool": "prune_optional"}}}})"));
  EXPECT_EQ(ctx.per_tool.size(), 2u);
  EXPECT_EQ(ctx.mcp_policy, ToolPolicy::prune_optional);
  // No system policy is configured, yet the system side reads prune_optional.
  EXPECT_EQ(ctx.system_policy, ToolPolicy::prune_optional);
  // The tool kind is left unset when the configuration does not give one.
  EXPECT_FALSE(ctx.tool_kind);

  // Per-tool entries never decide a side; the kind does, then the prefix.
  ctx.per_tool = {{"mcp__x", ToolPolicy::always_include}};
  // With no kind set, the "mcp__" prefix alone decides, whatever per_tool says.
  EXPECT_TRUE(policies::counts_as_mcp(ctx, "mcp__x"));
  EXPECT_FALSE(policies::counts_as_mcp(ctx, "x"));
  ctx.tool_kind = policies::ToolKind::mcp;
  // An MCP kind makes even an unprefixed name count as MCP.
  EXPECT_TRUE(policies::counts_as_mcp(ctx, "x"));
  ctx.tool_kind = policies::ToolKind::system;
  // A system kind overrides the prefix in the other direction.
  EXPECT_FALSE(policies::counts_as_mcp(ctx, "mcp__x"));
}

TEST(ChunkKeys, OnePassFormsUnderDefaultAndCustomSettings) {
  namespace paths = plenko_tools::paths;
  using Opt = std::optional<std::string>;
  // key is the normalised path from the decomposed root on, root_key the key of the tool's root
  // chunk, and tool_id is derived from root_key.
  struct Case {
    const char* path;
    Opt key, root_key;
    const char* tool_id;  // of the root key
  };
  // Traces: anything before "schemas/decomposed" is dropped, "." and empty components collapse, a
  // nested chunk's root is its first component plus ".json", and a root without the json extension
  // gets ".json" added.
  const Case defaults[] = {
      {"catalog/schemas/decomposed/t.json", "schemas/decomposed/t.json", "schemas/decomposed/t.json", "t"},
      {"schemas/decomposed/t/p/q.json", "schemas/decomposed/t/p/q.json", "schemas/decomposed/t.json", "t"},
      {"/abs/schemas/decomposed/t.json.json", "schemas/decomposed/t.json.json", "schemas/decomposed/t.json.json", "t"},
      {"x/schemas/decomposed/./t//p.json", "schemas/decomposed/t/p.json", "schemas/decomposed/t.json", "t"},
      {"schemas/decomposed/open.md", "schemas/decomposed/open.md", "schemas/decomposed/open.md.json", "open.md"},
      // A backslash inside a component becomes a separator of the key.
      {"schemas/decomposed/a\\b.json", "schemas/decomposed/a/b.json", "schemas/decomposed/a.json", "a"},
      {"catalog/schemas/decomposed", "schemas/decomposed", std::nullopt, ""},
      {"a\\schemas\\decomposed\\t.json", std::nullopt, std::nullopt, ""},
      {"", std::nullopt, std::nullopt, ""},
  };
  // With ".j" and the "t/" prefix, "t/a.j" is itself a root with tool id "a"; "t.json" lies
  // outside that prefix, so it has a key but no root key.
  const Case custom[] = {
      {"schemas/decomposed/t/a.j", "schemas/decomposed/t/a.j", "schemas/decomposed/t/a.j", "a"},
      {"schemas/decomposed/t/a/b.j", "schemas/decomposed/t/a/b.j", "schemas/decomposed/t/a.j", "a"},
      {"schemas/decomposed/t.json", "schemas/decomposed/t.json", std::nullopt, ""},
  };
  paths::PathConfig custom_cfg;
  custom_cfg.json_ext = ".j";
  custom_cfg.decomposed_prefix = "schemas/decomposed/t/";
  custom_cfg.decomposed_root = "schemas/decomposed/t";
  // Each configuration is paired with its own cases; std::span views the arrays without copying
  // them.
  for (const auto& [cfg, cases] : {std::pair{paths::PathConfig(), std::span<const Case>(defaults)},
                                   std::pair{custom_cfg, std::span<const Case>(custom)}}) {
    // The global configuration is set as well, so get_root_tool_key and the one-argument
    // tool_id_from_decomposed_rel, which take no cfg, must agree with the explicit calls.
    paths::configure(cfg);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.path);
      paths::DecomposedKeys keys = paths::decomposed_keys(c.path, cfg);
      EXPECT_EQ(keys.key, c.key);
      EXPECT_EQ(keys.root_key, c.root_key);
      EXPECT_EQ(paths::get_root_tool_key(c.path), c.root_key);
      if (c.root_key) {
        EXPECT_EQ(paths::tool_id_from_decomposed_rel(*c.root_key, cfg), c.tool_id);
        EXPECT_EQ(paths::tool_id_from_decomposed_rel(*c.root_key), c.tool_id);
      }
    }
  }
  // Puts back the default paths so later tests do not inherit the custom configuration; only
  // EXPECT checks come before it, so this line is always reached.
  paths::configure(paths::PathConfig());
}

TEST(ChunkKeys, ViewsAgreeWithTheKeysWhereTheyAnswer) {
  namespace paths = plenko_tools::paths;
  const char* list[] = {
      "catalog/schemas/decomposed/t.json", "schemas/decomposed/t/p/q.json", "/abs/schemas/decomposed/t.json.json",
      "schemas/decomposed/open.md", "schemas/decomposed/a\\b.json", "catalog/schemas/decomposed", "x/schemas",
      "schemas/decomposed/t.json/x", "a/schemas/schemas/decomposed/t.json", "schemas/decomposedx/t.json",
      "schemas/decomposed/../x.json", "schemas/decomposed/t/a.j", "schemas/decomposed/t/a/b.j",
      "x/schemas/decomposed/./t//p.json", "//h/schemas/decomposed/t.json", "schemas/decomposed/t/",
  };
  paths::PathConfig custom;
  custom.json_ext = ".j";
  custom.decomposed_prefix = "schemas/decomposed/t/";
  custom.decomposed_root = "schemas/decomposed/t";
  paths::PathConfig mismatched;  // a prefix that is not the root: always the general route
  mismatched.decomposed_prefix = "other/";
  size_t answered = 0;
  for (const paths::PathConfig& cfg : {paths::PathConfig(), custom, mismatched}) {
    for (const char* p : list) {
      SCOPED_TRACE(p);
      // chunk_path_view may decline to answer; only when it answers must its result match
      // decomposed_keys.
      std::optional<paths::ChunkPathView> view = paths::chunk_path_view(p, cfg);
      if (!view) continue;
      ++answered;
      paths::DecomposedKeys keys = paths::decomposed_keys(p, cfg);
      using Kind = paths::ChunkPathView::Kind;
      // The kind is none without a root key, root when the key equals its root key, and optional
      // otherwise.
      const Kind kind = !keys.root_key ? Kind::none : *keys.key == *keys.root_key ? Kind::root : Kind::optional;
      EXPECT_EQ(view->kind, kind);
      EXPECT_EQ(view->tool_id, keys.root_key ? paths::tool_id_from_decomposed_rel(*keys.root_key, cfg) : "");
    }
    // Under every configuration the view declines a path with a backslash inside a component,
    // which decomposed_keys still turns into a key.
    EXPECT_FALSE(paths::chunk_path_view("schemas/decomposed/a\\b.json", cfg).has_value());
  }
  // With the mismatched prefix the view declines even a plain root path.
  EXPECT_FALSE(paths::chunk_path_view("schemas/decomposed/t.json", mismatched).has_value());
  // There are 48 path and configuration pairs, and at least 16 answers are required, so the
  // agreement checks cannot pass with nothing compared.
  EXPECT_GT(answered, 15u);
}
