// Catalog internals that Python cannot reach: decomposition segments and wrappers, token
// enrichment of arbitrary file maps, per-file counts, and the build-catalog resolver.
#include <gtest/gtest.h>

#include <string>

#include "platform/json/parse.h"
#include "platform/json/write.h"
#include "plenko_tools/build_decompose.h"
#include "plenko_tools/build_index.h"
#include "plenko_tools/build_metadata.h"
#include "tavik_indexer/retrieve/resolve_build_catalog.h"
#include "tavik_indexer/tiktoken/count.h"
#include "tavik_indexer/token_enrichment.h"

namespace build = plenko_tools::build;
namespace enrich = tavik_indexer::token_enrichment;
namespace json = platform::json;

namespace {

// Tests catalog internals directly. It covers how a tool's input schema is split into chunks with
// segment paths, how segments wrap a value into a property file and how its pretty text is
// written, the catalog path check, enum de-duplication, token-count enrichment of file maps, the
// threaded one-call build against the plain build, and the build-catalog resolver. J parses
// literal JSON, records a failure at the call site if parsing fails and still returns an empty
// Value so the test keeps running. compact gives the compact text that most expectations compare
// against.
json::Value J(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : json::Value();
}

std::string compact(const json::Value& v) { return json::write_compact(v); }

TEST(Decompose, SegmentsAndChunkOrder) {
  // With no extra fields a segment is just its type. With fields, the object's own "type" wins
  // over the first argument: passing type "x" with "anyOf" gives type "x".
  EXPECT_EQ(compact(build::segment("items", json::Object())), R"({"type":"items"})");
  EXPECT_EQ(compact(build::segment("anyOf", J(R"({"index":2,"type":"x"})").as_object())), R"({"index":2,"type":"x"})");

  json::Value entry = J(R"({"id":"t","full_schema":{"description":"d","inputSchema":{
      "anyOf":[{"properties":{"z":{}}}],
      "properties":{"b":{"items":[{},{"properties":{"in":{}}}]},"a":{}}}}})");
  // Four chunks come out: anyOf[0] down to z, a, b's items[1] down to in, and b itself. items[0]
  // is {} and has no properties, so it yields no chunk.
  build::Decomposition d = build::decompose_tool_schema(entry);
  ASSERT_EQ(d.chunks.size(), 4u);
  // Compositions first, then properties in name order, a property's descendants before it.
  EXPECT_EQ(compact(json::Value(d.chunks[0].segments)), R"([{"index":0,"type":"anyOf"},{"name":"z","type":"properties"}])");
  EXPECT_EQ(compact(json::Value(d.chunks[1].segments)), R"([{"name":"a","type":"properties"}])");
  EXPECT_EQ(compact(json::Value(d.chunks[2].segments)),
            R"([{"name":"b","type":"properties"},{"index":1,"type":"items"},{"name":"in","type":"properties"}])");
  // The chunk content keeps only the branch down to its leaf: the description is dropped, the
  // items array holds just the item that had index 1, and "name" is copied from the id.
  EXPECT_EQ(compact(d.chunks[2].content), R"({"id":"t","inputSchema":{"properties":{"b":{"items":[{"properties":{"in":{}}}]}}},"name":"t"})");
  EXPECT_EQ(compact(json::Value(d.chunks[3].segments)), R"([{"name":"b","type":"properties"}])");
  // The entry itself is untouched.
  EXPECT_TRUE(entry.get("full_schema")->get("inputSchema")->get("properties")->get("a") != nullptr);
}

TEST(Decompose, PropertyFileWrappers) {
  // The list mixes malformed segments: an unknown type, a numeric type, an empty object, a
  // non-string pattern and a non-string name.
  json::Array segs = J(R"([{"type":"unknown"},{"type":5},{},{"pattern":3,"type":"patternProperties"},
                            {"type":"contains"},{"name":7,"type":"properties"}])").as_array();
  // Only patternProperties, contains and properties wrap the value. The non-string pattern and
  // name both become "" keys, and the bottom value true sits innermost.
  EXPECT_EQ(compact(build::build_property_file("t", segs, json::Value(true))),
            R"({"id":"t","inputSchema":{"patternProperties":{"":{"contains":{"properties":{"":true}}}}},"name":"t"})");
}

// The build writes chunk files straight from the segments; the text must be the pretty text
// of the wrapped value, for every kind of segment and any schema at the bottom.
TEST(Decompose, PropertyFileTextWrittenDirectly) {
  // Segment paths: empty, a single segment, the malformed mix, and every wrapping kind, with a
  // pattern holding a quote and a name holding a newline and a non-ASCII letter, to test escaping.
  const char* paths[] = {
      "[]",
      R"([{"name":"p","type":"properties"}])",
      R"([{"type":"unknown"},{"type":5},{},{"pattern":3,"type":"patternProperties"},{"type":"contains"},
          {"name":7,"type":"properties"}])",
      R"([{"index":1,"type":"anyOf"},{"type":"items"},{"index":0,"type":"items"},{"type":"not"},
          {"pattern":"^a\"b$","type":"patternProperties"},{"type":"if"},{"type":"additionalProperties"},
          {"index":2,"type":"oneOf"},{"name":"q\né","type":"properties"}])",
  };
  const char* bottoms[] = {"true", "{}", "[]", R"({"type":"object","properties":{"x":{"enum":[1,2.5,"z"]}}})"};
  for (const char* path : paths) {
    json::Array segs = J(path).as_array();
    for (const char* bottom : bottoms) {
      std::string direct;
      // The tool id holds a quote, so escaping in both the id and the name fields is checked too.
      build::append_property_file_pretty("to\"ol", segs, J(bottom), direct);
      // The direct appender must match, byte for byte, the pretty writer's text of the built
      // value.
      EXPECT_EQ(direct, json::write_pretty(build::build_property_file("to\"ol", segs, J(bottom)))) << path << bottom;
    }
  }
}

TEST(Build, PathCheck) {
  // Absolute paths and any ".." component are rejected, wherever the component sits.
  for (const char* bad : {"/a", "..", "a/..", "../a", "a/../b"}) EXPECT_FALSE(build::is_inside_catalog(bad)) << bad;
  // The explicit length 13 keeps the embedded NUL; a plain C string would end at it. The NUL alone
  // makes the path invalid.
  EXPECT_FALSE(build::is_inside_catalog(std::string_view("enums/f\0x.md", 13)));
  // "..." and "a/..b" are not parent references, and doubled slashes and the empty path pass.
  for (const char* ok : {"a", "a/b", "...", "a/..b", "a//b", ""}) EXPECT_TRUE(build::is_inside_catalog(ok)) << ok;
}

TEST(Build, DedupeEnumsSortsByCompactText) {
  // Duplicates by compact text go ("b" twice, 1 twice), but 1 and 1.0 stay because their texts
  // differ. Quoted strings start with '"', which sorts before '1' and 'n', so the strings come
  // first.
  json::Array values = J(R"(["b", 1, "1", "a", 1, 1.0, null, "b"])").as_array();
  EXPECT_EQ(compact(json::Value(build::dedupe_enums(values))), R"(["1","a","b",1,1.0,null])");
}

TEST(Enrichment, IdempotentAndKeepsOldMetadataWithoutFiles) {
  build::CatalogIndex index = build::build_catalog_index(
      J(R"([{"id":"t","full_schema":{"inputSchema":{"properties":{"p":{"enum":["x"]}}}}}])").as_array(),
      J(R"(["x"])").as_array());
  // A fresh build leaves null token counts in the decomposed metadata.
  EXPECT_NE(index.files.at(std::string(build::kDecomposedMetadataPath)).find("null"), std::string::npos);
  enrich::enrich_tool_schema_metadata(index.files);
  build::FileMap once = index.files;
  // After one enrichment no null remains, and a second run must change nothing.
  EXPECT_EQ(once.at(std::string(build::kDecomposedMetadataPath)).find("null"), std::string::npos);
  enrich::enrich_tool_schema_metadata(index.files);
  EXPECT_EQ(index.files, once);

  // Metadata files with no schema files beside them: enrichment must leave the old texts exactly
  // as they are.
  build::FileMap stale = {{std::string(build::kFullMetadataPath), "old full"},
                          {std::string(build::kDecomposedMetadataPath), "old decomposed"},
                          {"tools.json", "[]"}};
  build::FileMap before = stale;
  enrich::enrich_tool_schema_metadata(stale);
  EXPECT_EQ(stale, before);
}

TEST(Enrichment, FileCounts) {
  auto text_count = [](std::string_view t) { return *tavik_indexer::tiktoken::count_tokens(t); };
  // JSON files count their compact text, whatever the stored layout.
  EXPECT_EQ(enrich::catalog_file_token_count("a.json", "{ \"k\" :  [1, 2] }"), text_count(R"({"k":[1,2]})"));
  EXPECT_EQ(enrich::catalog_file_token_count("a.json", "{ broken"), text_count("{ broken"));
  EXPECT_EQ(enrich::catalog_file_token_count("a.md", "true"), text_count("true"));
  // Empty text and text the tokenizer refuses both count as 1.
  EXPECT_EQ(enrich::catalog_file_token_count("a.md", ""), 1u);
  EXPECT_EQ(enrich::catalog_file_token_count("a.md", "\xff\xfe"), 1u);  // the tokenizer refuses it

  // Enrichment creates the metadata here: one "enum" entry per decomposed .md file, sorted by
  // path, so bad.md comes before ok.md and gets count 1.
  build::FileMap files = {{"schemas/decomposed/ok.md", "hello world"}, {"schemas/decomposed/bad.md", "\xff"}};
  enrich::enrich_tool_schema_metadata(files);
  json::Value meta = J(files.at(std::string(build::kDecomposedMetadataPath)));
  EXPECT_EQ(compact(meta), R"([{"file_path":"schemas/decomposed/bad.md","token_count":1,"type":"enum"},)"
                           R"({"file_path":"schemas/decomposed/ok.md","token_count":)" +
                               std::to_string(text_count("hello world")) + R"(,"type":"enum"}])");
}

// The one-call build makes each tool's files and counts on several threads; whatever the
// number, it must give exactly the plain build followed by the enrichment, also where files
// collide (a repeated id with other content, a tool whose files land on a metadata path) and
// under path settings that make the two listings overlap or list tools.json.
TEST(Enrichment, OneCallBuildMatchesBuildThenEnrichment) {
  json::Array entries;
  // ids run t0 to t36, so i = 37, 38 and 39 reuse t0, t1 and t2 with a different description.
  for (int i = 0; i < 40; ++i) {
    // GCC 12 warns that "text" + std::string may memcpy overlapping bytes (-Wrestrict):
    // a false positive of its inlined std::string insert, which never overlaps here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
    std::string id = "t" + std::to_string(i % 37);  // three ids repeat, the later entry differs
#pragma GCC diagnostic pop
    entries.push_back(J(R"({"id":")" + id + R"(","full_schema":{"description":"tool )" + std::to_string(i) +
                        R"(","inputSchema":{"properties":{"a":{"type":"string","enum":["x","y"]},"b":{"properties":{"c":{}}}},"required":["b"]}}})"));
  }
  // The id "metadata" is there to collide with a metadata path, and no_schema has no full_schema
  // at all.
  entries.push_back(J(R"({"id":"metadata","full_schema":{"inputSchema":{"properties":{"p":{}}}}})"));
  entries.push_back(J(R"({"id":"no_schema"})"));
  // The enum list has duplicates, a number, a name ending in .json and a quote needing escape.
  json::Array enums = J(R"(["x", "y", "x", 3, "v.json", "quote\"d"])").as_array();

  // Each config below starts from the current settings, and the same snapshot is restored after
  // the loop.
  const plenko_tools::paths::PathConfig saved = plenko_tools::paths::snapshot();
  auto with = [&](auto change) {
    plenko_tools::paths::PathConfig c = saved;
    change(c);
    return c;
  };
  // Prefixes that nest the decomposed files into the schemas folder or the full listing, an empty
  // prefix, and an md extension of ".json" that makes markdown chunks look like JSON files.
  const plenko_tools::paths::PathConfig configs[] = {
      saved,
      with([](auto& c) { c.decomposed_prefix = "schemas/"; }),
      with([](auto& c) { c.decomposed_prefix = "schemas/full/"; }),
      with([](auto& c) { c.decomposed_prefix = ""; }),
      with([](auto& c) { c.md_ext = ".json"; }),
  };
  for (const auto& config : configs) {
    plenko_tools::paths::configure(config);
    build::CatalogIndex plain = build::build_catalog_index(entries, enums);
    enrich::enrich_tool_schema_metadata(plain.files);
    // The reference is built once per config and compared against every thread count, including 0.
    for (unsigned threads : {0u, 1u, 4u}) {
      build::CatalogIndex one_call = enrich::build_enriched_catalog_index(entries, enums, threads);
      EXPECT_EQ(one_call.files, plain.files) << "prefix " << config.decomposed_prefix << ", threads " << threads;
      EXPECT_EQ(json::Value(one_call.tools), json::Value(plain.tools));
    }
  }
  // EXPECT failures do not return early, so this restore runs even when a comparison above fails.
  plenko_tools::paths::configure(saved);
}

TEST(Enrichment, InsertTokenCount) {
  json::Value obj = J(R"({"token_count":null,"x":1})");
  // An existing null token_count on an object is replaced in place, and the other members are
  // kept.
  enrich::json_insert_token_count(obj, 4);
  EXPECT_EQ(compact(obj), R"({"token_count":4,"x":1})");
  // Arrays, strings and null are not objects and come back unchanged.
  for (const char* other : {"[1]", "\"s\"", "null"}) {
    json::Value v = J(other);
    enrich::json_insert_token_count(v, 4);
    EXPECT_EQ(compact(v), other);
  }
}

TEST(ResolveBuildCatalog, ThreeBranches) {
  json::Value survivors = J(R"({"json":[],"md":[],"tools":["s"]})");
  // The index form with a "files" map builds md entries whose file paths gain the "catalog/"
  // prefix.
  json::Value index = J(R"({"tools":["t"],"files":{"schemas/decomposed/a.md":"a","n":3}})");
  json::Value dict = tavik_indexer::retrieve::resolve_build_catalog(index, survivors);
  EXPECT_EQ(dict.get("tools")->as_array().size(), 1u);
  EXPECT_EQ(dict.get("md")->as_array().at(0).get("file_path")->as_string(), "catalog/schemas/decomposed/a.md");

  json::Value data = J(R"({"json":[{"id":"x"}],"tools":[]})");
  // A non-empty "json" list is returned as given. An empty json and tools, or an empty files map,
  // fall back to the survivors.
  EXPECT_EQ(tavik_indexer::retrieve::resolve_build_catalog(data, survivors), data);
  EXPECT_EQ(tavik_indexer::retrieve::resolve_build_catalog(J(R"({"json":[],"tools":[]})"), survivors), survivors);
  EXPECT_EQ(tavik_indexer::retrieve::resolve_build_catalog(J(R"({"files":{}})"), survivors), survivors);
}

}  // namespace
