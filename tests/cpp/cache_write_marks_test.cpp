// What this process writes into skill entry folders against what its readers store: a value
// read before a write into its folder, in any spelling, is not stored after the write.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "platform/json/parse.h"
#include "tavik_indexer/cache/folder_writes.h"
#include "tavik_indexer/cache/hot.h"
#include "tavik_indexer/cache/skills_index_hot.h"

namespace cache = tavik_indexer::cache;
namespace json = platform::json;

namespace {

class WriteMarks : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the XXXXXX of the writable buffer in place and returns null if no folder
    // could be made, so each test gets its own empty folder, which TearDown removes.
    std::string tmpl = ::testing::TempDir() + "write_marks_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { (void)platform::fs::remove_all(dir_); }
  std::string dir_;
};

// Parses without checking, so it is only for literals known to be valid JSON.
json::Value doc(const char* text) { return *json::parse(text); }

// For each row, a mark is taken, the write is noted, and then a read is stored under the older
// mark. The merged-document store still returns a non-null result, yet the following lookup misses
// for both the merged document and the skills index, so the value was not kept.
TEST_F(WriteMarks, AReadOvertakenByAWriteIsNotStored) {
  const std::string entry = dir_ + "/entries/e1";
  const std::string chunks = entry + "/chunks/bm25/default";
  // The rows name entry e1 as written in four ways: plain, with a trailing "/.", with a doubled
  // slash and a trailing slash, and together with its own chunk folder. Each must overtake the
  // read.
  for (const std::vector<std::string>& write : std::vector<std::vector<std::string>>{
           {entry}, {entry + "/."}, {dir_ + "//entries/e1/"}, {entry, chunks + "/"}}) {
    SCOPED_TRACE(write.front());
    const cache::WriteMark before = cache::write_mark();
    cache::note_folder_writes(write);
    EXPECT_NE(cache::store_merged_document(entry, chunks, doc(R"({"old": 1})"), before), nullptr);
    EXPECT_EQ(cache::get_merged_document(entry, chunks), nullptr);
    cache::hot::store_skills_index(entry, "d", chunks, {}, before);
    EXPECT_EQ(cache::hot::find_skills_index(entry, "d", chunks), nullptr);
  }
  // A mark taken after the write, a write into another folder, or no mark: stored.
  const cache::WriteMark after = cache::write_mark();
  // The mark `after` comes before this write, but e2 is another folder, so the store that follows
  // is kept.
  cache::note_folder_writes(std::vector<std::string>{dir_ + "/entries/e2"});
  cache::store_merged_document(entry, chunks, doc(R"({"new": 1})"), after);
  ASSERT_NE(cache::get_merged_document(entry, chunks), nullptr);
  // The stored value is the new document, not the one refused in the loop.
  EXPECT_EQ(*cache::get_merged_document(entry, chunks), doc(R"({"new": 1})"));
  cache::hot::store_skills_index(entry, "d", chunks, {}, after);
  EXPECT_NE(cache::hot::find_skills_index(entry, "d", chunks), nullptr);
  // A write into the entry followed by a store with no mark at all: nothing is compared, so the
  // value is kept.
  cache::note_folder_writes(std::vector<std::string>{entry});
  cache::store_merged_document(entry, std::nullopt, doc("{}"));
  EXPECT_NE(cache::get_merged_document(entry, std::nullopt), nullptr);
}

// The same chunk folder is read under two spellings, with and without a trailing slash, so the
// cache holds it twice. A replacement named by a third spelling must reach both.
TEST_F(WriteMarks, AChunkFolderWrittenIntoIsReplacedUnderEverySpellingHeld) {
  const std::string folder = dir_ + "/chunks";
  ASSERT_TRUE(platform::fs::create_dirs(folder));
  ASSERT_TRUE(platform::fs::write_file(folder + "/c0.md", "old"));
  ASSERT_TRUE(platform::fs::write_file(folder + "/c1.md", "one"));
  const std::string names[] = {"c0.md", "c1.md"};
  (void)cache::read_chunk_bodies(folder, names);
  (void)cache::read_chunk_bodies(folder + "/", names);
  ASSERT_TRUE(platform::fs::write_file(folder + "/c0.md", "new"));
  // The "/./" spelling differs from both held keys as text, so the replacement only reaches them
  // if the folder names are compared in normalised form.
  cache::replace_chunk_texts(cache::WrittenFolder(dir_ + "/./chunks"),
                             {{"c0.md", std::make_shared<const std::string>("new")}});
  for (const std::string& spelling : {folder, folder + "/"}) {
    auto texts = cache::read_chunk_bodies(spelling, names);
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(*texts[0], "new") << spelling;
    // c1.md is not in the replacement, so the texts are read again and c1.md still has its disk
    // content.
    EXPECT_EQ(*texts[1], "one") << spelling;  // not written: read again
  }
}

TEST(WrittenFolder, NamesTheSameFolderInEverySpellingButThroughDotDot) {
  const auto cwd = platform::fs::current_dir();
  ASSERT_TRUE(cwd);
  const cache::WrittenFolder written("/srv/cat/entries/abc/");
  struct Case {
    std::string key;
    bool same;
  };
  // "abcd" shares the prefix but is a sibling folder. The ".." spelling would resolve to the same
  // place but is not resolved. The parent folder is not the folder.
  for (const Case& c : std::vector<Case>{{"/srv/cat/entries/abc", true},
                                         {"/srv/cat/entries/abc/.", true},
                                         {"/srv//cat/./entries/abc//", true},
                                         {"/srv/cat/entries/abcd", false},
                                         {"/srv/cat/x/../entries/abc", false},
                                         {"/srv/cat/entries", false}}) {
    EXPECT_EQ(written.names(c.key), c.same) << c.key;
  }
  // A relative spelling is taken from the working folder.
  const cache::WrittenFolder here("abc/x");
  EXPECT_TRUE(here.names(*cwd + "/abc/x"));
  EXPECT_TRUE(cache::WrittenFolder(*cwd + "/abc/x").names("./abc/x/"));
  // A spelling with ".." is recognised by its exact text alone.
  EXPECT_TRUE(cache::WrittenFolder("/a/../b").names("/a/../b"));
  EXPECT_FALSE(cache::WrittenFolder("/a/../b").names("/b"));
}

}  // namespace
