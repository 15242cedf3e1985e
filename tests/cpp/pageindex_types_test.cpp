// Page-index settings, skill documents and skills indexes: JSON forms and the skills dict.
#include <gtest/gtest.h>

#include <string>

#include "platform/json/parse.h"
#include "platform/json/write.h"
#include "tavik_indexer/pageindex/config.h"
#include "tavik_indexer/pageindex/retrieve.h"
#include "tavik_indexer/pageindex/types.h"

namespace pageindex = tavik_indexer::pageindex;
namespace json = platform::json;
using pageindex::PageIndexConfig;
using pageindex::SkillDocument;
using pageindex::SkillsIndex;

namespace {

// Pins how the page-index types read and write JSON: PageIndexConfig's lenient from_value and its
// index parameters, SkillDocument's from_json and to_json, and SkillsIndex's JSON forms, skills
// dict and clone. The readers put defaults in place of malformed fields instead of failing, except
// that SkillDocument needs a string id. The last tests check doc_id_from_rel_path and the retrieve
// helpers that look up documents by map key in a DocumentMap.
json::Value J(const char* text) { return json::parse(text).value(); }

}  // namespace

TEST(PageIndexConfig, LenientReading) {
  const PageIndexConfig defaults;
  // A non-object value, or an empty object, leaves every default: node ids on, node text off, BM25
  // chunking on, default cohesion settings.
  for (const char* v : {"null", "[1]", "\"x\"", "{}", "5"}) {
    PageIndexConfig c = PageIndexConfig::from_value(J(v));
    EXPECT_TRUE(c.if_add_node_id && !c.if_add_node_text && c.enable_bm25_chunking) << v;
    EXPECT_EQ(c.bm25_cohesion, defaults.bm25_cohesion) << v;
  }
  // A string flag counts as true for "YES" and "1" but not for "on" or " true" with its leading
  // space.
  EXPECT_TRUE(PageIndexConfig::from_value(J(R"({"if_add_node_id": "YES"})")).if_add_node_id);
  EXPECT_FALSE(PageIndexConfig::from_value(J(R"({"if_add_node_id": "on"})")).if_add_node_id);
  EXPECT_FALSE(PageIndexConfig::from_value(J(R"({"if_add_node_id": " true"})")).if_add_node_id);
  // A number, even 0, does not set the flag, so the default true stands.
  EXPECT_TRUE(PageIndexConfig::from_value(J(R"({"if_add_node_id": 0})")).if_add_node_id);
  EXPECT_FALSE(PageIndexConfig::from_value(J(R"({"if_add_node_text": null})")).if_add_node_text);
  EXPECT_TRUE(PageIndexConfig::from_value(J(R"({"if_add_node_text": "1"})")).if_add_node_text);
  EXPECT_FALSE(PageIndexConfig::from_value(J(R"({"enable_bm25_chunking": false})")).enable_bm25_chunking);

  // Chunker keys count only next to "chunk_size" or "bm25_cohesion".
  EXPECT_EQ(PageIndexConfig::from_value(J(R"({"threshold": 0.5})")).bm25_cohesion, defaults.bm25_cohesion);
  // Given together, threshold and chunk_size are both read from the top level.
  PageIndexConfig both = PageIndexConfig::from_value(J(R"({"threshold": 0.5, "chunk_size": 512})"));
  EXPECT_EQ(both.bm25_cohesion.threshold, 0.5);
  EXPECT_EQ(both.bm25_cohesion.chunk_size, 512u);
  // An empty bm25_cohesion object keeps every default, and a partial one sets only the keys it
  // names.
  EXPECT_EQ(PageIndexConfig::from_value(J(R"({"bm25_cohesion": {}})")).bm25_cohesion, defaults.bm25_cohesion);
  EXPECT_EQ(PageIndexConfig::from_value(J(R"({"bm25_cohesion": {"threshold": 0.25}})")).bm25_cohesion.threshold, 0.25);
}

TEST(PageIndexConfig, IndexParams) {
  // The index parameters hold exactly these four keys, with bm25_cohesion nested as its own
  // to_value form.
  json::Value p = PageIndexConfig().to_index_params_value();
  json::Object expected;
  expected.insert_or_assign("bm25_cohesion", PageIndexConfig().bm25_cohesion.to_value());
  expected.insert_or_assign("enable_bm25_chunking", true);
  expected.insert_or_assign("if_add_node_id", true);
  expected.insert_or_assign("if_add_node_text", false);
  EXPECT_EQ(p, json::Value(expected));
  // What the index parameters hold reads back as the same settings.
  PageIndexConfig c;
  c.if_add_node_text = true;
  c.bm25_cohesion.chunk_size = 77;
  PageIndexConfig back = PageIndexConfig::from_value(c.to_index_params_value());
  EXPECT_TRUE(back.if_add_node_text);
  EXPECT_EQ(back.bm25_cohesion, c.bm25_cohesion);
}

TEST(SkillDocument, JsonRoundTrip) {
  // A non-string type becomes "md", a float line_count (12.0) becomes 0, a null frontmatter counts
  // as absent, and the unknown "x" is dropped.
  auto d = SkillDocument::from_json(J(R"({"id":"a","type":5,"line_count":12.0,"frontmatter":null,"x":1})"));
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->type, "md");
  EXPECT_EQ(d->line_count, 0u);
  EXPECT_FALSE(d->frontmatter.has_value());
  // to_json writes missing doc_name and path as empty strings and a missing structure as [], and
  // leaves out absent frontmatter and preamble.
  EXPECT_EQ(json::write_compact(d->to_json()),
            R"({"doc_name":"","id":"a","line_count":0,"path":"","structure":[],"type":"md"})");

  // line_count is kept only as a non-negative integer that fits 32 bits; -3, the string "12",
  // 4294967296 and 1e3 all read as 0.
  for (const char* lc : {"-3", "\"12\"", "4294967296", "1e3"}) {
    std::string text = std::string(R"({"id":"a","line_count":)") + lc + "}";
    EXPECT_EQ(SkillDocument::from_json(J(text.c_str()))->line_count, 0u) << lc;
  }
  EXPECT_EQ(SkillDocument::from_json(J(R"({"id":"a","line_count":4294967295})"))->line_count, 4294967295u);
  // A non-string id, or a value that is not an object, gives no document.
  EXPECT_FALSE(SkillDocument::from_json(J(R"({"id":5})")).has_value());
  EXPECT_FALSE(SkillDocument::from_json(J(R"(["id"])")).has_value());

  const char* full =
      R"({"doc_name":"n","frontmatter":"---\nk: v\n---","id":"i","line_count":3,"path":"~/s.md",)"
      R"("preamble":"p","structure":null,"type":"md"})";
  // A full document round-trips byte for byte, and an explicit null structure stays null instead
  // of becoming [].
  EXPECT_EQ(json::write_compact(SkillDocument::from_json(J(full))->to_json()), full);
}

TEST(SkillsIndex, JsonFormsAndSkillsDict) {
  SkillsIndex idx;
  idx.files = {{"nodes/page_index.json", "{}"},       {"chunks/bm25/default/chunk_index.json", "{}"},
               {"nodes/x3.md", "x"},                  {"chunks/bm25/default/c1.txt", "t"},
               {"nodes/n3.MD", "three"},              {"nodes/n10.md", "ten"},
               {"nodes/n2.md", "two"},                {"chunks/bm25/default/c0.md", "chunk"},
               {"other/n1.md", "elsewhere"}};
  // Only documents feed the skills index JSON, so with none it is an empty documents object
  // whatever files holds.
  EXPECT_EQ(json::write_compact(idx.to_skills_index_json()), R"({"documents":{}})");
  json::Value dict = idx.to_skills_dict();
  std::string ids;
  // The md list has one item for c0.md and for each nodes/n*.md file, the upper-case ".MD"
  // included. x3.md, other/n1.md and the .txt chunk add none. Ids come in text order, so n10
  // precedes n2.
  for (const json::Value& item : dict.get("md")->as_array()) ids += item.get("id")->as_string() + " ";
  EXPECT_EQ(ids, "c0 n10 n2 n3 ");
  // Without documents, chunk items name none.
  EXPECT_EQ(json::write_compact(dict.get("md")->as_array()[0]),
            R"({"content":"chunk","end_line":1,"file_path":"chunks/bm25/default/c0.md","id":"c0",)"
            R"("language":"markdown","score":1.0,"start_line":1})");

  // The doc_id written is the map key "skills__demo", not the stored id "other". Only the chunk
  // item gets one; node items still carry no doc_id.
  idx.documents["skills__demo"] = *SkillDocument::from_json(J(R"({"id":"other"})"));
  dict = idx.to_skills_dict();
  EXPECT_EQ(dict.get("md")->as_array()[0].get("doc_id")->as_string(), "skills__demo");
  EXPECT_EQ(dict.get("md")->as_array()[1].get("doc_id"), nullptr);
  EXPECT_EQ(json::write_compact(idx.documents_as_json()),
            R"({"skills__demo":{"doc_name":"","id":"other","line_count":0,"path":"","structure":[],"type":"md"}})");

  // clone copies files deeply: clearing the copy's files leaves the original's nine entries.
  SkillsIndex copy = idx.clone();
  copy.files.clear();
  EXPECT_EQ(idx.files.size(), 9u);
}

TEST(SkillsIndex, DocIdFromRelPath) {
  // Ids are lowercased, both '/' and '\\' become "__", and only a lower-case ".md" suffix is
  // removed, once. So "Deploy.MD" keeps ".md" after lowercasing and "A.md.md" gives "a.md". "Ü"
  // and "Ä" are left as they are.
  const std::pair<const char*, const char*> cases[] = {
      {"Git/Commit.md", "git__commit"}, {"tools\\Deploy.MD", "tools__deploy.md"}, {"a/b/c.md", "a__b__c"},
      {".md", ""},                      {"A.md.md", "a.md"},                     {"Über/Ä.md", "Über__Ä"},
  };
  for (const auto& [path, id] : cases) EXPECT_EQ(pageindex::types::doc_id_from_rel_path(path), id) << path;
}

TEST(Retrieve, DocumentAndStructure) {
  pageindex::DocumentMap docs;
  docs["d"] = *SkillDocument::from_json(
      J(R"({"id":"x","doc_name":"Demo","line_count":4,"structure":[{"title":"A","text":"# A","nodes":[{"text":"t"}]}]})"));
  // The summary's doc_id is the lookup key "d", not the stored id "x", and status is always
  // "completed" for a found document.
  EXPECT_EQ(json::write_compact(pageindex::retrieve::get_document(docs, "d")),
            R"({"doc_id":"d","doc_name":"Demo","line_count":4,"status":"completed","type":"md"})");
  // The structure view drops text at every depth, so a child that held only text becomes {}.
  EXPECT_EQ(json::write_compact(pageindex::retrieve::get_document_structure(docs, "d")),
            R"([{"nodes":[{}],"title":"A"}])");
  // Lookup goes by map key, so the stored id "x" is not found; with an empty key the message keeps
  // two spaces around the missing name.
  EXPECT_EQ(json::write_compact(pageindex::retrieve::get_document(docs, "x")), R"({"error":"Document x not found"})");
  EXPECT_EQ(json::write_compact(pageindex::retrieve::get_document_structure(docs, "")),
            R"({"error":"Document  not found"})");
}
