// The hot caches: chunk bodies, merged documents and tool catalogs, with the capacities of
// their first use. Each test binary is one process, so the groups start empty here.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <memory>
#include <optional>
#include <string>

#include "platform/fs.h"
#include "platform/json/parse.h"
#include "tavik_indexer/cache/hot.h"
#include "tavik_indexer/cache/memory_config.h"
#include "tavik_indexer/cache/skills_index_hot.h"

namespace cache = tavik_indexer::cache;
namespace pfs = platform::fs;
namespace json = platform::json;

namespace {

class HotCaches : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = ::testing::TempDir() + "cache_hot_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { (void)pfs::remove_all(dir_); }
  std::string write(const std::string& name, const std::string& text) {
    const std::string p = dir_ + "/" + name;
    EXPECT_TRUE(pfs::write_file(p, text));
    return p;
  }
  static std::string body(const std::string& path) {
    auto r = cache::read_chunk_body(path);
    return r ? **r : "error: " + r.error();
  }
  std::string dir_;
};

TEST_F(HotCaches, ChunkBodiesCountFoldersAndKeepTheCapacityOfTheirFirstUse) {
  cache::configure_memory_cache(*json::parse(R"({"lru_chunk_bodies": 2, "lru_skills_index": 2})"));
  ASSERT_TRUE(pfs::create_dirs(dir_ + "/a") && pfs::create_dirs(dir_ + "/b") && pfs::create_dirs(dir_ + "/c"));
  const std::string missing = dir_ + "/a/late.md";
  EXPECT_EQ(body(missing), "error: No such file or directory (os error 2)");
  write("a/late.md", "now here");
  EXPECT_EQ(body(missing), "now here");  // a failed read stored nothing

  // Every file of a folder shares the folder's one entry.
  const std::string a1 = write("a/c1.md", "A1");
  const std::string a2 = write("a/c2.md", "A2");
  EXPECT_EQ(body(a1), "A1");
  const std::string names[] = {"c1.md", "c2.md", "c3.md"};
  auto texts = cache::read_chunk_bodies(dir_ + "/a", names);
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[0].get(), cache::read_chunk_body(a1)->get());  // hits share one text
  EXPECT_EQ(*texts[1], "A2");
  EXPECT_EQ(texts[2], nullptr);  // unreadable: left out, tried again next time
  write("a/c1.md", "changed");
  write("a/c3.md", "A3");
  texts = cache::read_chunk_bodies(dir_ + "/a", names);
  EXPECT_EQ(*texts[0], "A1");  // the cache does not look at the disk
  EXPECT_EQ(*texts[2], "A3");

  // Raising the setting now changes nothing: the cache keeps two folders.
  cache::configure_memory_cache(*json::parse(R"({"lru_chunk_bodies": 100})"));
  EXPECT_EQ(body(write("b/c1.md", "B")), "B");
  EXPECT_EQ(body(write("c/c1.md", "C")), "C");  // evicts folder a, the least recently used
  EXPECT_EQ(body(a1), "changed");
  EXPECT_EQ(body(a2), "A2");

  EXPECT_EQ(body(write("b/bad.md", "\xff")), "error: stream did not contain valid UTF-8");
}

TEST_F(HotCaches, MergedDocumentKeysKeepTheirParts) {
  struct Row {
    const char* entry;
    std::optional<std::string_view> variant;
  };
  // Joined with "|", the first two would be one key; so would the next two.
  const Row rows[] = {{"a|b", std::nullopt}, {"a", "b|"}, {"x|", "y"}, {"x", "|y"},
                      {"dir", std::nullopt}, {"dir/", std::nullopt}, {"dir", ""}, {"/abs/dir", std::nullopt}};
  for (size_t i = 0; i < std::size(rows); ++i) {
    cache::store_merged_document(rows[i].entry, rows[i].variant, json::Value(static_cast<uint64_t>(i)));
  }
  for (size_t i = 0; i < std::size(rows); ++i) {
    auto doc = cache::get_merged_document(rows[i].entry, rows[i].variant);
    ASSERT_NE(doc, nullptr) << i;
    EXPECT_EQ(doc->as_u64(), i);
  }
  EXPECT_EQ(cache::get_merged_document("missing", std::nullopt), nullptr);
  auto stored = cache::store_merged_document("dir", std::nullopt, *json::parse(R"({"k": [1, 2]})"));
  EXPECT_EQ(cache::get_merged_document("dir", std::nullopt), stored);  // the same object, no copy
  EXPECT_EQ(cache::merged_doc_key("e\xff", "v"), (cache::MergedDocKey{"e\uFFFD", "v"}));
}

// What a search prepared of a folder holds while the folder's entry holds the very texts it
// was made from and the document is the one it was made for.
TEST_F(HotCaches, PreparedChunksFollowTheirFolderAndDocument) {
  const std::string dir = dir_ + "/p";
  ASSERT_TRUE(pfs::create_dirs(dir));
  write("p/c1.md", "one");
  const std::string names[] = {"c1.md"};
  auto texts = cache::read_chunk_bodies(dir, names);
  auto document = std::make_shared<const json::Value>(*json::parse(R"({"id": "d"})"));
  auto prepared_from = [&](std::shared_ptr<const std::string> text) {
    auto p = std::make_shared<cache::PreparedChunks>();
    p->stored_id = "d";
    p->chunk_ids = {1};
    p->contents = {*text};
    p->bodies = {std::move(text)};
    return p;
  };
  // Made from a text the folder does not hold: not kept.
  cache::keep_prepared_chunks(dir, document, prepared_from(std::make_shared<const std::string>("one")));
  EXPECT_EQ(cache::find_prepared_chunks(dir, document), nullptr);
  auto prepared = prepared_from(texts[0]);
  cache::keep_prepared_chunks(dir, document, prepared);
  EXPECT_EQ(cache::find_prepared_chunks(dir, document), prepared);
  // Another document, even an equal one, did not prepare them.
  EXPECT_EQ(cache::find_prepared_chunks(dir, std::make_shared<const json::Value>(*document)), nullptr);
  // A text read into the folder since drops them.
  write("p/c2.md", "two");
  const std::string more[] = {"c2.md"};
  (void)cache::read_chunk_bodies(dir, more);
  EXPECT_EQ(cache::find_prepared_chunks(dir, document), nullptr);
  cache::keep_prepared_chunks(dir, document, prepared);
  EXPECT_EQ(cache::find_prepared_chunks(dir, document), prepared);
  // A document that is gone prepared nothing that is found, though its address may come back.
  document.reset();
  EXPECT_EQ(cache::find_prepared_chunks(dir, std::make_shared<const json::Value>(*json::parse(R"({"id": "d"})"))),
            nullptr);
}

// The group was made by the first test, with room for two skills indexes.
TEST_F(HotCaches, SkillsIndexes) {
  auto index = [](const char* text) {
    tavik_indexer::pageindex::SkillsIndex i;
    i.files["nodes/n1.md"] = text;
    return i;
  };
  namespace hot = cache::hot;
  hot::store_skills_index("e|d", "x", std::nullopt, index("one"));
  hot::store_skills_index("e", "d|x", std::nullopt, index("two"));  // joined with "|", the same key
  EXPECT_EQ(hot::get_skills_index("e|d", "x", std::nullopt)->files.at("nodes/n1.md"), "one");
  EXPECT_EQ(hot::get_skills_index("e", "d|x", std::nullopt)->files.at("nodes/n1.md"), "two");
  EXPECT_FALSE(hot::get_skills_index("e", "d|x", std::string("")).has_value());
  hot::store_skills_index("f", "x", std::string("v"), index("three"));  // evicts the least recently used
  EXPECT_FALSE(hot::get_skills_index("e|d", "x", std::nullopt).has_value());
  EXPECT_TRUE(hot::get_skills_index("e", "d|x", std::nullopt).has_value());
  EXPECT_EQ(hot::get_skills_index("f", "x", std::string("v"))->files.at("nodes/n1.md"), "three");
}

// A rebuilt passage is served back only for the very index it was rebuilt from and the same
// tokenizer basis; a skill stops keeping passages at its byte share.
TEST_F(HotCaches, KeptPassagesFollowTheirIndex) {
  namespace hot = cache::hot;
  const auto skill = cache::skills_index_key("entry", "doc", std::string("entry/chunks"));
  auto first = std::make_shared<const tavik_indexer::pageindex::SkillsIndex>();
  auto second = std::make_shared<const tavik_indexer::pageindex::SkillsIndex>();
  const tavik_indexer::tiktoken::CountBasis basis;
  auto passage = [](std::string text, std::optional<size_t> tokens) {
    return hot::KeptPassage{std::make_shared<const std::string>(std::move(text)), tokens};
  };
  hot::keep_passage(skill, first, basis, "chunks 1 2", passage("# one", 3));
  hot::keep_passage(skill, first, basis, "chunks 3", passage("# fails", std::nullopt));
  auto kept = hot::find_kept_passage(skill, first, basis, "chunks 1 2");
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(*kept->markdown, "# one");
  EXPECT_EQ(kept->tokens, std::optional<size_t>(3));
  EXPECT_EQ(hot::find_kept_passage(skill, first, basis, "chunks 3")->tokens, std::nullopt);
  EXPECT_FALSE(hot::find_kept_passage(skill, first, basis, "chunks 1").has_value());
  EXPECT_FALSE(hot::find_kept_passage(skill, second, basis, "chunks 1 2").has_value());
  // A keep under another index drops what the first one kept.
  hot::keep_passage(skill, second, basis, "chunks 4", passage("# two", 2));
  EXPECT_FALSE(hot::find_kept_passage(skill, first, basis, "chunks 1 2").has_value());
  EXPECT_FALSE(hot::find_kept_passage(skill, second, basis, "chunks 1 2").has_value());
  EXPECT_EQ(*hot::find_kept_passage(skill, second, basis, "chunks 4")->markdown, "# two");
  hot::keep_passage(skill, second, basis, "chunks 5", passage(std::string(hot::kKeptPassageBytesPerSkill, 'x'), 9));
  EXPECT_FALSE(hot::find_kept_passage(skill, second, basis, "chunks 5").has_value());
  EXPECT_TRUE(hot::find_kept_passage(skill, second, basis, "chunks 4").has_value());
}

TEST_F(HotCaches, ToolCatalogs) {
  EXPECT_EQ(cache::lookup_tool_catalog({"h1", "a"}), nullptr);
  auto one = std::make_shared<const cache::ToolCatalogEntry>(cache::ToolCatalogEntry{
      plenko_tools::build::CatalogIndex{json::Array{json::Value("tool")}, {{"tools.json", "[]"}}}, {}});
  cache::store_tool_catalog({"h1", "a"}, one);
  EXPECT_EQ(cache::lookup_tool_catalog({"h1", "a"}), one);
  EXPECT_EQ(cache::lookup_tool_catalog({"h2", "a"}), nullptr);
  EXPECT_EQ(cache::lookup_tool_catalog({"h1", "b"}), nullptr);  // one definition, another entry
}

}  // namespace
