// The skills registry's sources and shared rules: source specs, chunking pipelines, folder
// names, the stub document; and its damage check of an entry's stored files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/json/parse.h"
#include "platform/json/write.h"
#include "tavik_indexer/cache/entry_damage.h"
#include "tavik_indexer/cache/skills_sources.h"

namespace cache = tavik_indexer::cache;
namespace json = platform::json;
namespace fs = std::filesystem;

namespace {

// Parses the test's JSON text and records a failure naming the text when it does not parse. In
// that case it returns a default-constructed Value, so the test still runs on to its own checks.
json::Value parse(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : json::Value();
}

// Fixture that gives each test its own scratch folder under the temporary directory. The folder
// name joins the process id and the test name, so concurrent runs and different tests never share
// a folder; TearDown removes it with everything inside.
class SkillsRegistryFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("skills_registry_test_" + std::to_string(getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Writes in binary mode so bytes such as 0xff or "\r\n" land unchanged, and returns the full
  // path for the code under test. A name with a subfolder, like "nodes/n0.md", needs that folder
  // to exist already.
  std::string write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ / name, std::ios::binary) << text;
    return (dir_ / name).string();
  }
  fs::path dir_;
};

}  // namespace

// Strings become specs without content. Objects give a path plus optional fields, where a
// non-string content or hash counts as absent and unknown keys like "x" are ignored. Numbers, null
// and nested arrays are dropped, so the six items yield three specs.
TEST(SkillSourceSpecs, StringsObjectsAndSkippedItems) {
  auto specs = cache::parse_skill_source_specs_json(
      parse(R"(["a.md", 3, null, {"path": "b.md", "content": "# B", "content_sha256": "h", "x": 1},
               {"path": "c.md", "content": null, "content_sha256": 5}, [1]])")
          .as_array());
  ASSERT_TRUE(specs.has_value());
  ASSERT_EQ(specs->size(), 3u);
  EXPECT_EQ((*specs)[0].path, "a.md");
  EXPECT_FALSE((*specs)[0].content);
  EXPECT_EQ((*specs)[1].content, "# B");
  EXPECT_EQ((*specs)[1].content_sha256, "h");
  EXPECT_FALSE((*specs)[2].content);
  EXPECT_FALSE((*specs)[2].content_sha256);
  // An object without a string path fails the whole list instead of being skipped, even when a
  // valid string item comes before it.
  for (const char* bad : {R"(["a.md", {"content": "x"}])", R"([{"path": 1}])"}) {
    auto failed = cache::parse_skill_source_specs_json(parse(bad).as_array());
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), "skill source object missing path");
  }
}

TEST(SkillsRegistryRules, PipelinesAndFolderNames) {
  // A name selects chunking when it equals "bm25" after trimming white space and ignoring case; an
  // extra character, an inner space or empty text does not.
  for (const char* yes : {"bm25", " Bm25 ", "BM25\n"}) EXPECT_TRUE(cache::pipeline_chunks(yes)) << yes;
  for (const char* no : {"bm25x", "bm25-x", "", "bm 25"}) EXPECT_FALSE(cache::pipeline_chunks(no)) << no;
  // Only empty names, "." and "..", and names containing a slash are rejected; other dot names
  // such as "..." pass.
  for (const char* yes : {"abc", "...", "a.b", "default"}) EXPECT_TRUE(cache::is_plain_folder_name(yes)) << yes;
  for (const char* no : {"", ".", "..", "a/b", "/"}) EXPECT_FALSE(cache::is_plain_folder_name(no)) << no;
  // The expected hash is 64 lower-case hex digits; dropping one character or upper-casing one
  // letter makes the shape check fail.
  const std::string hash = cache::content_hash("abc");
  EXPECT_EQ(hash, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_TRUE(cache::is_content_hash(hash));
  EXPECT_FALSE(cache::is_content_hash(hash.substr(1)));
  std::string upper = hash;
  upper[0] = 'B';
  EXPECT_FALSE(cache::is_content_hash(upper));
}

// The stub keeps the trimmed frontmatter, uses the given name as both id and doc_name, and reports
// an empty structure and zero lines whatever the body holds.
TEST_F(SkillsRegistryFiles, StubDocument) {
  const std::string path = write("SKILL.md", "---\ntitle: A\n---\n# Body\n");
  auto stub = cache::stub_document_from_source(path, "skill");
  ASSERT_TRUE(stub.has_value());
  EXPECT_EQ(json::write_compact(*stub),
            R"({"doc_name":"skill","frontmatter":"title: A","id":"skill","line_count":0,"path":")" + path +
                R"(","structure":[],"type":"md"})");
  // Frontmatter must begin at the very first byte with "---" and needs a later closing line;
  // "----" still closes it. "---\n---" gives an empty string, which is distinct from no
  // frontmatter at all.
  struct Case {
    const char* text;
    std::optional<std::string_view> frontmatter;
  } cases[] = {
      {"\n---\ntitle: A\n---\n", std::nullopt},
      {"---\ntitle: A\nnever closed", std::nullopt},
      {"---\n  name: x  \n----\nbody", "name: x"},
      {"---\n---", ""},
      {"--", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(cache::stub_frontmatter(c.text), c.frontmatter) << c.text;
  EXPECT_TRUE(stub->get("frontmatter")->is_string());
  // A file that cannot be opened, or that is not UTF-8, fails with the exact error texts checked
  // here instead of producing a stub.
  auto missing = cache::stub_document_from_source((dir_ / "none.md").string(), "none");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  auto invalid = cache::stub_document_from_source(write("bad.md", "---\n\xff\n---"), "bad");
  ASSERT_FALSE(invalid.has_value());
  EXPECT_EQ(invalid.error(), "stream did not contain valid UTF-8");
}

// Sound text opens with a "---" line and has a closing "---" line followed by a newline, with the
// body optional, and is valid UTF-8 throughout. Empty text, a cut-off header, no header, a close
// without its newline, a "--" opener, CRLF line ends or a trailing incomplete sequence all count
// as damaged.
TEST(SkillsRegistryDamage, StoredTextSound) {
  const std::string node = "---\ndoc_id: a\nnode_id: 2\nline_num: 5\ntoken_count: 3\n---\n# Title\nBody.";
  EXPECT_TRUE(cache::stored_text_sound(node));
  EXPECT_TRUE(cache::stored_text_sound("---\ndoc_id: a\n---\n"));     // a header and no body
  EXPECT_TRUE(cache::stored_text_sound("---\nx\n---\n\xC3\xA9t\xC3\xA9"));  // UTF-8 beyond ASCII
  for (const std::string& bad : {std::string(), node + "\xff", "\xff" + node, node.substr(0, 20),
                                 std::string("# Title\nBody."), std::string("---\ndoc_id: a\n---"),
                                 std::string("--\ndoc_id: a\n---\nbody"), std::string("---\r\nx\r\n---\r\nbody"),
                                 node.substr(0, node.size() - 1) + "\xC3"}) {
    EXPECT_FALSE(cache::stored_text_sound(bad)) << bad;
  }
}

// Node files are read as nodes/n<index>.md under the entry folder, while chunk files are
// c<index>.md directly inside the folder passed in. An empty index list is sound; an absent file
// or absent folder is missing.
TEST_F(SkillsRegistryFiles, StoredFilesState) {
  const std::string entry = dir_.string();
  fs::create_directories(dir_ / "nodes");
  fs::create_directories(dir_ / "chunks");
  const std::string sound = "---\ndoc_id: a\n---\nbody";
  write("nodes/n0.md", sound);
  write("nodes/n1.md", sound);
  write("chunks/c7.md", sound);
  const uint32_t both[] = {0, 1};
  const uint32_t none[] = {5};
  EXPECT_EQ(cache::node_files_state(entry, both), cache::StoredFiles::sound);
  EXPECT_EQ(cache::node_files_state(entry, {}), cache::StoredFiles::sound);
  EXPECT_EQ(cache::node_files_state(entry, none), cache::StoredFiles::missing);
  EXPECT_EQ(cache::chunk_files_state((dir_ / "chunks").string(), std::vector<uint32_t>{7}), cache::StoredFiles::sound);
  EXPECT_EQ(cache::chunk_files_state((dir_ / "none").string(), std::vector<uint32_t>{7}),
            cache::StoredFiles::missing);

  // Damaged: a byte 0xff, emptied, the header gone; and a file longer than the first buffer.
  for (const std::string& text : {sound + "\xff", std::string(), std::string("body")}) {
    write("nodes/n1.md", text);
    EXPECT_EQ(cache::node_files_state(entry, both), cache::StoredFiles::damaged) << text;
  }
  // The 200 KiB body makes the check keep reading past its first read, so the 0xff placed at the
  // very end of the file is still caught.
  std::string long_text = "---\ndoc_id: a\n---\n" + std::string(200 * 1024, 'x');
  write("nodes/n1.md", long_text);
  EXPECT_EQ(cache::node_files_state(entry, both), cache::StoredFiles::sound);
  write("nodes/n1.md", long_text + "\xff");
  EXPECT_EQ(cache::node_files_state(entry, both), cache::StoredFiles::damaged);

  // A missing file outweighs a damaged one, wherever it comes; a folder or a FIFO where the
  // file goes is no file (as platform::fs::is_file answers); a link to a sound file is one.
  const uint32_t with_missing[] = {0, 1, 5};
  // n1 still holds the damaged long text here, yet the absent n5 makes the whole result missing.
  EXPECT_EQ(cache::node_files_state(entry, with_missing), cache::StoredFiles::missing);
  fs::remove(dir_ / "nodes" / "n1.md");
  fs::create_directories(dir_ / "nodes" / "n1.md");
  EXPECT_EQ(cache::node_files_state(entry, both), cache::StoredFiles::missing);
  fs::remove(dir_ / "nodes" / "n1.md");
  // mkfifo returns 0 on success. No writer ever opens this FIFO, so opening it for reading would
  // wait indefinitely; the missing result shows the file type is judged before any read.
  ASSERT_EQ(::mkfifo((dir_ / "nodes" / "n1.md").c_str(), 0600), 0);
  EXPECT_EQ(cache::node_files_state(entry, both), cache::StoredFiles::missing);
  fs::remove(dir_ / "nodes" / "n1.md");
  // Symlinks are followed: a link to the sound n0 reads as sound, while a link to the nonexistent
  // gone.md counts as missing rather than damaged.
  fs::create_symlink(dir_ / "nodes" / "n0.md", dir_ / "nodes" / "n1.md");
  EXPECT_EQ(cache::node_files_state(entry, both), cache::StoredFiles::sound);
  fs::remove(dir_ / "nodes" / "n1.md");
  fs::create_symlink(dir_ / "nodes" / "gone.md", dir_ / "nodes" / "n1.md");
  EXPECT_EQ(cache::node_files_state(entry, both), cache::StoredFiles::missing);
}
