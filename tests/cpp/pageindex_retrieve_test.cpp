// Retrieval by line, node and chunk specs, front headers, chunk lookup and reconstruction.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>
#include <vector>

#include "platform/fs.h"
#include "platform/json/parse.h"
#include "platform/json/write.h"
#include "tavik_indexer/pageindex/build.h"
#include "tavik_indexer/pageindex/document_files.h"
#include "tavik_indexer/pageindex/front_header.h"
#include "tavik_indexer/pageindex/reconstruct.h"
#include "tavik_indexer/pageindex/retrieve.h"

namespace pageindex = tavik_indexer::pageindex;
namespace retrieve = pageindex::retrieve;
namespace reconstruct = pageindex::reconstruct;
namespace fs = platform::fs;
namespace json = platform::json;
using Specs = std::vector<std::string>;

namespace {

// Unwraps with value() because every literal passed here is valid JSON.
json::Value J(const char* text) { return json::parse(text).value(); }

const char* kDemo =
    "---\nname: demo\n---\nIntro line.\n"
    "# A\nalpha\n"   // line 5, node 2
    "## B\nbeta\n"   // line 7, node 3
    "### C\ngamma\n" // line 9, node 4
    "# D\ndelta\n";  // line 11, node 5

// token_count is the body's character count, matching the character counter the index uses, so
// "eight" reports 5.
std::string chunk_file(uint32_t node, uint32_t chunk, const std::string& text) {
  return "---\ndoc_id: demo\nnode_id: " + std::to_string(node) + "\nchunk_id: " + std::to_string(chunk) +
         "\nline_num: 0\ntoken_count: " + std::to_string(text.size()) + "\n---\n" + text;
}

// The demo document, with chunk references on nodes 2 ([1]) and 3 ([6, 7, 8]) and their files;
// node files count characters.
pageindex::SkillsIndex demo_index() {
  pageindex::PageIndexConfig config;
  // The character counter makes a node's token_count its length in characters: "## B\nbeta" gives
  // 9.
  config.bm25_cohesion.token_counter = tavik_indexer::bm25_cohesion::TokenCounterKind::character;
  pageindex::SkillsIndex index = *pageindex::build::build_page_index_for_content("/nowhere/demo.md", kDemo, config);
  json::Value& s = index.documents.at("demo").structure;
  // Entry 2 of the structure array is node 2 (A). Its first child under "nodes" is node 3 (B).
  s.as_array()[2].as_object().insert_or_assign("chunks", J(R"([{"chunk_id":1}])"));
  s.as_array()[2].as_object().find("nodes")->as_array()[0].as_object().insert_or_assign(
      "chunks", J(R"([{"chunk_id":6},{"chunk_id":7},{"chunk_id":8}])"));
  // Pipeline and params hash name the chunks/bm25/default/ directory where the chunk files below
  // are placed.
  index.variant_pipeline = "bm25";
  index.variant_params_hash = "default";
  index.files["chunks/bm25/default/c1.md"] = chunk_file(2, 1, "one");
  index.files["chunks/bm25/default/c6.md"] = chunk_file(3, 6, "six");
  index.files["chunks/bm25/default/c7.md"] = chunk_file(3, 7, "seven");
  index.files["chunks/bm25/default/c8.md"] = chunk_file(3, 8, "eight");
  return index;
}

// Returns get_line_content's result as compact JSON, so a case compares with one string, errors
// included.
std::string content(const pageindex::SkillsIndex& index, Specs lines, Specs nodes, Specs chunks,
                    std::string_view doc_id = "demo") {
  return json::write_compact(retrieve::get_line_content(index, doc_id, lines, nodes, chunks));
}

// Builds the request in the order line specs, node specs, chunk specs, keep flag.
platform::Result<reconstruct::ReconstructResult> rec(const pageindex::SkillsIndex& index, std::string_view doc_id,
                                                     Specs lines, Specs nodes, Specs chunks, bool keep = false) {
  return reconstruct::reconstruct_skill_markdown(index, doc_id, {lines, nodes, chunks, keep});
}

std::string markdown(const pageindex::SkillsIndex& index, Specs lines, Specs nodes, Specs chunks, bool keep = false) {
  auto r = rec(index, "demo", lines, nodes, chunks, keep);
  return r ? r->markdown : "error: " + r.error();
}

// Asks for chunk specs only, with empty line and node specs.
json::Value retrieve_result(const pageindex::SkillsIndex& index, std::string_view doc_id, Specs chunks) {
  Specs none;
  return reconstruct::get_content_retrieve_result(index, doc_id, {none, none, chunks, false});
}

// Writes the reconstruction of node 2 under the given catalog directory and returns the written
// path or an error.
platform::Result<std::string> write_node_2(const std::string& catalog, const pageindex::SkillsIndex& index) {
  Specs none, two{"2"};
  return reconstruct::write_reconstructed_skill(catalog, index, "demo", {none, two, none, false});
}

}  // namespace

TEST(FrontHeader, StripAndTokenCount) {
  // The leading block and the blank lines after it are dropped.
  EXPECT_EQ(retrieve::strip_decomposed_frontmatter("---\na: 1\n---\n\n  body"), "body");
  // The closing delimiter is matched as a "---" prefix, so "----x" leaves "-x".
  EXPECT_EQ(retrieve::strip_decomposed_frontmatter("---\na: 1\n----x\nbody"), "-x\nbody");
  // Without a closing delimiter the text comes back unchanged.
  EXPECT_EQ(retrieve::strip_decomposed_frontmatter("---\nno end"), "---\nno end");
  EXPECT_EQ(retrieve::strip_decomposed_frontmatter("plain"), "plain");
  EXPECT_EQ(retrieve::strip_decomposed_frontmatter("---\n---"), "");
  // The value must be an optional "+" and digits within the uint64 range, right after
  // "token_count:" with at most one space. A blank, a sign or trailing words give nullopt, as do a
  // space before the colon or an unclosed block. The first token_count key decides, so "x" then 7
  // gives nullopt.
  const std::pair<const char*, std::optional<uint64_t>> cases[] = {
      {"---\ntoken_count: 7\n---\n", 7},
      {"---\ntoken_count:7\r\n---\n", 7},
      {"---\ntoken_count: +7\n---\n", 7},
      {"---\ntoken_count: 18446744073709551615\n---\n", 18446744073709551615u},
      {"---\ntoken_count: -7\n---\n", std::nullopt},
      {"---\ntoken_count: 7 tokens\n---\n", std::nullopt},
      {"---\ntoken_count:\n---\n", std::nullopt},
      {"---\ntoken_count : 7\n---\n", std::nullopt},
      {"---\ndoc_id: x\n---\n", std::nullopt},
      {"---\ntoken_count: x\ntoken_count: 7\n---\n", std::nullopt},
      {"token_count: 7", std::nullopt},
      {"---\ntoken_count: 7", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(retrieve::token_count_from_decomposed_frontmatter(text), want) << text;
}

TEST(LineContent, Selection) {
  pageindex::SkillsIndex index = demo_index();
  struct Case {
    Specs lines, nodes, chunks;
    std::string want;
  };
  const Case cases[] = {
      {{}, {"3"}, {}, R"([{"content":"## B\nbeta","line_num":7,"node_id":3,"token_count":9}])"},
      {{"8"}, {}, {}, "[]"},  // inside a section, not its header line
      {{"11"}, {"3,0"}, {}, R"([{"content":"---\nname: demo\n---","line_num":1,"node_id":0,"token_count":18},)"
                            R"({"content":"## B\nbeta","line_num":7,"node_id":3,"token_count":9},)"
                            R"({"content":"# D\ndelta","line_num":11,"node_id":5,"token_count":9}])"},
      {{"5"}, {"2"}, {"8,1,99"}, R"([{"chunk_id":1,"content":"one","token_count":3},)"
                                 R"({"chunk_id":8,"content":"eight","token_count":5}])"},
      {{""}, {}, {}, "[]"},
      {{}, {}, {}, R"({"error":"content query requires at least one --line_num, --node_id, or --chunk_id"})"},
      {{"x"}, {}, {}, R"({"error":"Invalid line_num format. Use \"5-7\", \"3,8\", or \"12\". Error: invalid line_num 'x'"})"},
      {{}, {"9-3"}, {},
       R"({"error":"Invalid node_id format. Use \"5-7\", \"3,8\", or \"12\". Error: invalid node_id range '9-3': start must be <= end"})"},
      {{}, {}, {"-1"}, R"({"error":"Invalid chunk_id format. Error: empty chunk_id"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(content(index, c.lines, c.nodes, c.chunks), c.want);
  // An unknown document id yields an error object, not an empty list.
  EXPECT_EQ(json::write_compact(retrieve::get_line_content(index, "nope", {}, {}, {})),
            R"({"error":"Document nope not found"})");

  // A node's own text wins over its file's body; the count still comes from the file.
  json::Value& b = index.documents.at("demo").structure.as_array()[2].as_object().find("nodes")->as_array()[0];
  // A stored "text" field on node 3 replaces the content read from its node file.
  b.as_object().insert_or_assign("text", "own text");
  EXPECT_EQ(content(index, {}, {"3"}, {}), R"([{"content":"own text","line_num":7,"node_id":3,"token_count":9}])");
  // Without nodes/n3.md the token_count key is left out.
  index.files.erase("nodes/n3.md");
  EXPECT_EQ(content(index, {}, {"3"}, {}), R"([{"content":"own text","line_num":7,"node_id":3}])");
}

// With no variant set, a chunk is found under any chunks/<pipeline>/<params>/ directory by exact
// file name, so abc1.md never matches c1.md.
TEST(LineContent, ChunkFilesWithoutAVariant) {
  pageindex::SkillsIndex index;
  index.documents["d"] = *pageindex::SkillDocument::from_json(J(R"({"id":"d"})"));
  index.files = {{"chunks/bm25/v2/abc1.md", "wrong"}, {"chunks/bm25/v2/c1.md", "v2"}, {"chunks/bm25/v1/c1.md", "v1"}};
  // When both v1 and v2 hold c1.md, the expected path is the v1 one.
  EXPECT_EQ(retrieve::find_chunk_rel(index, "d", 1), "chunks/bm25/v1/c1.md");
  EXPECT_EQ(retrieve::find_chunk_rel(index, "d", 2), std::nullopt);
  // Several documents: only the document's own files count.
  index.documents["e"] = index.documents["d"];
  // With several documents, chunk files sit under each document's own id directory.
  index.files = {{"d/nodes/page_index.json", "{}"}, {"e/nodes/page_index.json", "{}"},
                 {"d/chunks/bm25/default/c1.md", "d1"}, {"e/chunks/bm25/default/c1.md", "e1"}};
  EXPECT_EQ(retrieve::find_chunk_rel(index, "e", 1), "e/chunks/bm25/default/c1.md");
  // The chunk file has no frontmatter, so no token_count is reported.
  EXPECT_EQ(content(index, {}, {}, {"1"}, "d"), R"([{"chunk_id":1,"content":"d1"}])");
  // With an upper-case pipeline name set, the lookup still resolves to the bm25 directory.
  index.variant_pipeline = "BM25";
  index.variant_params_hash = "default";
  EXPECT_EQ(content(index, {}, {}, {"1"}, "e"), R"([{"chunk_id":1,"content":"e1"}])");
}

TEST(Reconstruct, ByNodeLineAndChunk) {
  pageindex::SkillsIndex index = demo_index();
  const std::string fm = "---\nname: demo\n---";
  // Asking for node 4 brings in its ancestors 2 and 3. The frontmatter comes first, and parts are
  // joined by blank lines.
  EXPECT_EQ(markdown(index, {}, {"4"}, {}), fm + "\n\n# A\nalpha\n\n## B\nbeta\n\n### C\ngamma");
  // With the keep flag the preamble and the header of unselected node D also appear, D without its
  // body.
  EXPECT_EQ(markdown(index, {}, {"4"}, {}, true),
            "---\n\nIntro line.\n\n# A\nalpha\n\n## B\nbeta\n\n### C\ngamma\n\n# D");
  EXPECT_EQ(markdown(index, {"7"}, {}, {}), fm + "\n\n# A\nalpha\n\n## B\nbeta");
  EXPECT_EQ(markdown(index, {"8"}, {}, {}), fm);
  EXPECT_EQ(markdown(index, {}, {"1"}, {}), fm + "\n\nIntro line.");
  // Chunk 7 of node 3: node 3 gives only that chunk; its ancestor none of whose chunks is
  // asked for gives its whole body. Line and node specs are then ignored.
  EXPECT_EQ(markdown(index, {"x"}, {"5"}, {"7"}), fm + "\n\n# A\nalpha\n\nseven");
  // Chunk bodies of one node are concatenated with no separator, in id order 6 then 8.
  EXPECT_EQ(markdown(index, {}, {}, {"8,6"}), fm + "\n\n# A\nalpha\n\nsixeight");
  EXPECT_EQ(markdown(index, {}, {}, {""}), fm);
  // This message differs from get_line_content's because it does not mention --chunk_id.
  EXPECT_EQ(markdown(index, {}, {}, {}), "error: content query requires at least one --line_num or --node_id");
  EXPECT_EQ(markdown(index, {"x"}, {}, {}), "error: invalid line_num 'x'");
  EXPECT_EQ(markdown(index, {}, {}, {"x"}), "error: invalid chunk_id 'x'");

  auto r = rec(index, "demo", {}, {}, {"7"});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->matched_node_ids, (std::vector<uint32_t>{3}));
  // node_ids includes ancestor 2, while matched_node_ids holds only the node owning the chunk.
  EXPECT_EQ(r->node_ids, (std::vector<uint32_t>{2, 3}));
  EXPECT_EQ(r->matched_chunk_ids, (std::vector<uint32_t>{7}));
  // The document path loses its leading slash.
  EXPECT_EQ(r->output_rel_path, "nowhere/demo.md");
  EXPECT_EQ(rec(index, "x", {}, {"1"}, {}).error(), "Document x not found");

  json::Value result = retrieve_result(index, "demo", {"7"});
  EXPECT_EQ(json::write_compact(*result.get("nodes")),
            R"([{"content":"# A\nalpha","line_num":5,"node_id":2},{"content":"seven","line_num":7,"node_id":3}])");
  // restored_path is output_rel_path under skills/retrieve/.
  EXPECT_EQ(result.get("restored_path")->as_string(), "skills/retrieve/nowhere/demo.md");
  EXPECT_EQ(json::write_compact(retrieve_result(index, "x", {})),
            R"({"error":"Document x not found"})");
}

TEST(Reconstruct, RepeatedIdsDoNotLoop) {
  pageindex::PageIndexConfig no_ids;
  // Without added node ids, asking for node 0 returns just node 0.
  no_ids.if_add_node_id = false;
  pageindex::SkillsIndex index = *pageindex::build::build_page_index_for_content("demo.md", kDemo, no_ids);
  auto r = rec(index, "demo", {}, {"0"}, {});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->node_ids, (std::vector<uint32_t>{0}));
  EXPECT_EQ(r->output_rel_path, "demo.md");
  // Both cycles (5 and 6 pointing at each other, 7 at itself) must end, with each id added once.
  reconstruct::ParentMap cyclic = {{5, 6}, {6, 5}, {7, 7}};
  EXPECT_EQ(reconstruct::expand_with_ancestors({5, 7}, cyclic), (reconstruct::IdSet{5, 6, 7}));
  reconstruct::ParentMap chain = {{9, 4}, {4, 3}, {3, 1}};
  // Id 1, the parent of 3, is not in the expected set.
  EXPECT_EQ(reconstruct::expand_with_ancestors({9}, chain), (reconstruct::IdSet{9, 4, 3}));
}

TEST(Reconstruct, PruneKeepsKeptNodes) {
  // Null entries are dropped, while scalar strings and nested arrays are kept and filtered. A kept
  // node whose children were all dropped loses its "nodes" key.
  json::Value s = J(R"([null,{"node_id":2,"nodes":[{"node_id":3},{"node_id":4}]},{"title":"no id"},[{"node_id":3}],"x"])");
  EXPECT_EQ(json::write_compact(reconstruct::prune_structure(s, {2, 3})),
            R"([{"node_id":2,"nodes":[{"node_id":3}]},[{"node_id":3}],"x"])");
  // With 0 in the kept set, the entry without a node_id is kept.
  EXPECT_EQ(json::write_compact(reconstruct::prune_structure(s, {2, 0})),
            R"([{"node_id":2},{"title":"no id"},[],"x"])");
}

// Each test gets a fresh temp directory as HOME, so "~" paths resolve inside it. HOME is restored
// afterwards.
class ReconstructFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = ::testing::TempDir() + "pageindex_retrieve_XXXXXX";
    // mkdtemp rewrites the XXXXXX suffix in place, so tmpl then holds the created directory's
    // name.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    // If HOME was unset, saved_home_ stays empty and TearDown sets HOME to an empty string.
    if (const char* h = getenv("HOME")) saved_home_ = h;
    setenv("HOME", dir_.c_str(), 1);
  }
  void TearDown() override {
    setenv("HOME", saved_home_.c_str(), 1);
    fs::remove_all(dir_);
  }
  std::string dir_, saved_home_;
};

TEST_F(ReconstructFiles, FrontmatterFallbackReadsTheTildePath) {
  // The document stores no frontmatter, so reconstruction reads the frontmatter and preamble from
  // this file through the expanded "~" path.
  ASSERT_TRUE(fs::write_file_atomic(dir_ + "/skills/x.md", "---\nname: x\n---\nFrom file.\n# H\nbody\n"));
  pageindex::SkillsIndex index;
  index.documents["x"] = *pageindex::SkillDocument::from_json(J(
      R"({"id":"x","path":"~/skills/x.md","structure":[{"node_id":2,"title":"H","text":"# H\nbody","line_num":5}]})"));
  auto r = rec(index, "x", {}, {"2"}, {});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->markdown, "---\nname: x\n---\n\nFrom file.\n\n# H\nbody");
  // An empty stored frontmatter still counts as a part.
  index.documents["x"].frontmatter = "";
  EXPECT_EQ(rec(index, "x", {}, {"2"}, {})->markdown,
            "\n\nFrom file.\n\n# H\nbody");
}

TEST_F(ReconstructFiles, WriteStaysInsideSkillsRetrieve) {
  pageindex::SkillsIndex index = demo_index();
  index.documents.at("demo").path = "~/skills/pdf/SKILL.md";
  auto path = write_node_2(dir_ + "/cat", index);
  ASSERT_TRUE(path) << path.error();
  // The last directory of the document path and the file name are kept under cat/skills/retrieve/.
  EXPECT_EQ(*path, dir_ + "/cat/skills/retrieve/pdf/SKILL.md");
  EXPECT_EQ(fs::read_file(*path).value(), "---\nname: demo\n---\n\n# A\nalpha");

  // ".." segments and absolute prefixes are removed, and an empty path falls back to the document
  // name plus ".md".
  const std::pair<const char*, const char*> paths[] = {
      {"a/../../SKILL.md", "SKILL.md"}, {"/etc/x/SKILL.md", "x/SKILL.md"}, {"/SKILL.md", "SKILL.md"}, {"", "demo.md"}};
  for (const auto& [doc_path, rel] : paths) {
    index.documents.at("demo").path = doc_path;
    auto p = write_node_2(dir_ + "/c2", index);
    ASSERT_TRUE(p) << doc_path;
    EXPECT_EQ(*p, dir_ + "/c2/skills/retrieve/" + rel) << doc_path;
  }
  index.documents.at("demo").path = "x/..";
  index.documents.at("demo").doc_name = "../../../escape";
  auto bad = write_node_2(dir_ + "/c3", index);
  // The joined path would leave skills/retrieve, so the write fails and the catalog directory is
  // never created.
  EXPECT_EQ(bad.error(), "reconstructed skill path leaves skills/retrieve: x/../../../escape.md");
  EXPECT_FALSE(fs::exists(dir_ + "/c3"));
  index.documents.at("demo").path = "";
  index.documents.at("demo").doc_name = "/abs";
  // An absolute document name is rejected in the same way.
  EXPECT_FALSE(write_node_2(dir_ + "/c3", index));
  EXPECT_FALSE(fs::exists(dir_ + "/c3"));
}
