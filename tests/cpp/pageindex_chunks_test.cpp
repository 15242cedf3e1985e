// Chunk variants: chunk ids, attaching chunks, variant checks, building and checking a
// variant on disk.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>

#include "platform/fs.h"
#include "platform/json/parse.h"
#include "platform/json/write.h"
#include "tavik_indexer/pageindex/build.h"
#include "tavik_indexer/pageindex/decompose.h"
#include "tavik_indexer/skills_io.h"
#include "tavik_indexer/skills_variant.h"

namespace pageindex = tavik_indexer::pageindex;
namespace decompose = pageindex::decompose;
namespace skills_variant = tavik_indexer::skills_variant;
namespace fs = platform::fs;
namespace json = platform::json;

namespace {

// value() leaves no way to go on with a failed parse, so malformed test text stops the test at
// once.
json::Value J(const char* text) { return json::parse(text).value(); }

// Chunking is turned off, so each node with text becomes one whole chunk, and tokens are counted
// as characters. "## C\ngamma" is 10 characters and gets token_count 10.
pageindex::PageIndexConfig whole_nodes() {
  pageindex::PageIndexConfig c;
  c.enable_bm25_chunking = false;
  c.bm25_cohesion.token_counter = tavik_indexer::bm25_cohesion::TokenCounterKind::character;
  return c;
}

}  // namespace

// The result is one past the largest numeric chunk_id in any "chunks" array at any depth, and 0
// when there are none. A string id such as "3" is ignored. A chunk object without a usable id, or
// with -2, still raises the result to 1, while a bare number entry does not. 4294967295 gives
// 4294967296, past 32 bits.
TEST(ChunkIds, NextFreeId) {
  const std::pair<const char*, uint64_t> cases[] = {
      {R"([{"node_id":2,"nodes":[{"node_id":3}]}])", 0},
      {R"([{"chunks":[{"chunk_id":1}],"nodes":[{"nodes":[{"chunks":[{"chunk_id":7},{"chunk_id":"3"}]}]}]}])", 8},
      {R"([{"chunks":[{"other":1}]}])", 1},
      {R"([{"chunks":[5,{"chunk_id":-2}]}])", 1},
      {R"([{"chunks":[7]}])", 0},
      {R"({"chunks":[{"chunk_id":4294967295}]})", 4294967296u},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(pageindex::chunk_id::next_chunk_id(J(text)), want) << text;
}

// The first node with the id in pre-order wins, so the nested node 0 under node 2 takes the chunks
// before the top-level node 0 is seen. Its old chunk list is replaced and its other members are
// kept. An id no node has returns false.
TEST(ChunkIds, InsertOnTheFirstMatchingNode) {
  json::Value s = J(R"([{"node_id":2,"nodes":[{"node_id":0,"chunks":[{"chunk_id":9}],"x":1}]},{"node_id":0}])");
  json::Array refs = J(R"([{"chunk_id":1}])").as_array();
  EXPECT_TRUE(decompose::insert_chunks_on_node(s, 0, refs));
  EXPECT_EQ(json::write_compact(s),
            R"([{"node_id":2,"nodes":[{"chunks":[{"chunk_id":1}],"node_id":0,"x":1}]},{"node_id":0}])");
  EXPECT_FALSE(decompose::insert_chunks_on_node(s, 7, refs));
}

// Ids follow pre-order from 0. The frontmatter node takes 0 (the three files are chunks 0 to 2),
// node 2 takes 1, node 3 with whitespace-only text gets none, and node 4 takes 2.
TEST(ChunkVariants, AttachCutsNodesInPreOrder) {
  json::Value s = J(R"([{"node_id":0,"kind":"frontmatter","line_num":1,"text":"---\nk: v\n---"},)"
                    R"({"node_id":2,"line_num":4,"text":"# A","nodes":[{"node_id":3,"line_num":6,"text":"  "},)"
                    R"({"node_id":4,"line_num":8,"text":"## C\ngamma"}]}])");
  pageindex::SkillsIndex index;
  ASSERT_TRUE(decompose::attach_chunks_to_structure(s, whole_nodes(), index, "demo", " BM25", "h1"));
  EXPECT_EQ(json::write_compact(s.as_array()[1]),
            R"({"chunks":[{"chunk_id":1}],"line_num":4,"node_id":2,"nodes":[{"line_num":6,"node_id":3,"text":"  "},)"
            R"({"chunks":[{"chunk_id":2}],"line_num":8,"node_id":4,"text":"## C\ngamma"}],"text":"# A"})");
  EXPECT_EQ(index.files.size(), 3u);
  // The file path uses " BM25" trimmed and lower-cased to "bm25", while variant_pipeline keeps the
  // text exactly as given.
  EXPECT_EQ(index.files.at("chunks/bm25/h1/c2.md"),
            "---\ndoc_id: demo\nnode_id: 4\nchunk_id: 2\nline_num: 8\ntoken_count: 10\n---\n## C\ngamma");
  EXPECT_EQ(index.variant_pipeline, " BM25");
  EXPECT_EQ(index.variant_params_hash, "h1");

  // A second pass continues after the largest id.
  ASSERT_TRUE(decompose::attach_chunks_to_structure(s, whole_nodes(), index, "demo", "bm25", "h1"));
  // The second pass starts at 3, one past the largest id 2, and replaces node 0's earlier chunk
  // list.
  EXPECT_EQ(json::write_compact(*s.as_array()[0].get("chunks")), R"([{"chunk_id":3}])");
}

TEST(ChunkVariants, RefusesBadSettingsVariantsAndExhaustedIds) {
  json::Value s = J(R"([{"node_id":2,"text":"# A\nalpha"}])");
  pageindex::SkillsIndex index;
  pageindex::PageIndexConfig bad;
  bad.bm25_cohesion.threshold = 1.0;
  // threshold 1.0 is refused, and on that error neither the index files nor the structure are
  // changed.
  EXPECT_EQ(decompose::attach_chunks_to_structure(s, bad, index, "d", "bm25", "default").error(),
            "threshold must be between 0 and 1");
  EXPECT_TRUE(index.files.empty());
  EXPECT_FALSE(s.as_array()[0].get("chunks"));
  bad.enable_bm25_chunking = false;  // chunk_size 0: the other settings are not used
  EXPECT_TRUE(decompose::attach_chunks_to_structure(s, bad, index, "d", "bm25", "default"));

  // A pipeline or params hash is refused when blank, "." or "..", or when it holds a slash, a
  // backslash or a NUL. Mixed case and surrounding spaces are accepted.
  for (const auto& [pipeline, hash] : std::initializer_list<std::pair<std::string, std::string>>{
           {" ", "h"}, {"..", "h"}, {"a/b", "h"}, {"a\\b", "h"}, {"bm25", ""}, {"bm25", "."},
           {"bm25", "../x"}, {"bm25", std::string("a\0b", 3)}}) {
    EXPECT_FALSE(decompose::check_variant(pipeline, hash)) << pipeline << "|" << hash;
  }
  EXPECT_EQ(decompose::check_variant("a/b", "h").error(), "invalid pipeline 'a/b': it must name one folder");
  EXPECT_EQ(decompose::check_variant("bm25", "..").error(), "invalid params_hash '..': it must name one folder");
  EXPECT_TRUE(decompose::check_variant(" BM25 ", "Default"));

  // The largest id 4294967295 leaves no next id within 32 bits, so attaching fails and no chunk
  // file is recorded.
  json::Value full = J(R"([{"node_id":2,"text":"# A","chunks":[{"chunk_id":4294967295}]},{"node_id":3,"text":"# B"}])");
  pageindex::SkillsIndex untouched;
  EXPECT_EQ(decompose::attach_chunks_to_structure(full, whole_nodes(), untouched, "d", "bm25", "x").error(),
            "chunk id space exhausted");
  EXPECT_FALSE(untouched.files.contains("chunks/bm25/x/c0.md"));
}

class VariantOnDisk : public ::testing::Test {
 protected:
  // Each test gets a fresh folder from mkdtemp, holding an entry for a two-heading document with
  // no chunk variant yet. TearDown removes the whole folder.
  void SetUp() override {
    std::string tmpl = ::testing::TempDir() + "pageindex_chunks_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    entry_ = dir_ + "/entry";
    auto built = pageindex::build::build_page_index_for_content(dir_ + "/demo.md", "# A\nalpha\n## B\nbeta\n", {});
    ASSERT_TRUE(built);
    ASSERT_TRUE(tavik_indexer::skills_io::write_skills_index(*built, entry_));
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string dir_, entry_;
};

TEST_F(VariantOnDisk, BuildAndCheck) {
  EXPECT_FALSE(skills_variant::chunk_variant_valid(entry_, "bm25", "default", "demo"));
  // The stale copy in the hot cache is replaced once the variant is written.
  ASSERT_TRUE(tavik_indexer::skills_io::load_skills_index_from_entry(entry_, "demo", std::nullopt));
  // "BM25" is written under the lower-cased folder "bm25". Chunk ids start at 0 because the
  // written entry has none: node 2 takes 0 and node 3 takes 1, and "## B\nbeta" is 9 characters.
  auto index = skills_variant::build_chunk_variant(entry_, "demo", "BM25", "default", whole_nodes());
  ASSERT_TRUE(index) << index.error();
  EXPECT_TRUE(fs::is_file(entry_ + "/chunks/bm25/default/chunk_index.json"));
  EXPECT_EQ(fs::read_file(entry_ + "/chunks/bm25/default/c1.md").value(),
            "---\ndoc_id: demo\nnode_id: 3\nchunk_id: 1\nline_num: 3\ntoken_count: 9\n---\n## B\nbeta");
  EXPECT_TRUE(skills_variant::chunk_variant_valid(entry_, "bm25", "default", "demo"));
  EXPECT_FALSE(skills_variant::chunk_variant_valid(entry_, "bm25", "default", "other"));
  EXPECT_FALSE(skills_variant::chunk_variant_valid(entry_, "bm25", "..", "demo"));
  auto cached = tavik_indexer::skills_io::load_skills_index_from_entry(entry_, "demo", std::nullopt);
  EXPECT_EQ(cached->files, index->files);
  EXPECT_EQ(json::write_compact(index->documents.at("demo").structure),
            R"([{"chunks":[{"chunk_id":0}],"line_num":1,"node_id":2,"nodes":[{"chunks":[{"chunk_id":1}],)"
            R"("line_num":3,"node_id":3,"text":"## B\nbeta","title":"B"}],"text":"# A\nalpha","title":"A"}])");

  // With one chunk file gone the variant is no longer valid, so validity depends on the chunk
  // files being present. An unknown document or a params hash with a slash fails before anything
  // is built.
  ASSERT_TRUE(fs::remove_file(entry_ + "/chunks/bm25/default/c1.md"));
  EXPECT_FALSE(skills_variant::chunk_variant_valid(entry_, "bm25", "default", "demo"));
  EXPECT_EQ(skills_variant::build_chunk_variant(entry_, "other", "bm25", "default", {}).error(),
            "skill document not found: other");
  EXPECT_EQ(skills_variant::build_chunk_variant(entry_, "demo", "bm25", "a/b", {}).error(),
            "invalid params_hash 'a/b': it must name one folder");
}

TEST_F(VariantOnDisk, EmptyStructureIsValidOnceItsIndexExists) {
  // An empty structure names no chunk files, so the variant is valid as soon as its
  // chunk_index.json exists.
  ASSERT_TRUE(pageindex::document_json::write_chunk_index_structure(entry_, "bm25", "default", J("[]"),
                                                                     {"bm25", json::Value()}));
  EXPECT_TRUE(skills_variant::chunk_variant_valid(entry_, "bm25", "default", "demo"));
}
