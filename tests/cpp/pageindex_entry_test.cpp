// Skill entry folders: layout, JSON documents, building without chunks, storage and the hot
// skills-index cache.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "platform/json/parse.h"
#include "platform/json/write.h"
#include "tavik_indexer/pageindex/build.h"
#include "tavik_indexer/pageindex/cache_layout.h"
#include "tavik_indexer/pageindex/document_json.h"
#include "tavik_indexer/skills_io.h"

namespace pageindex = tavik_indexer::pageindex;
namespace cache_layout = pageindex::cache_layout;
namespace document_json = pageindex::document_json;
namespace skills_io = tavik_indexer::skills_io;
namespace fs = platform::fs;
namespace json = platform::json;

namespace {

json::Value J(const char* text) { return json::parse(text).value(); }

class EntryTest : public ::testing::Test {
 protected:
  // HOME is pointed at the test folder's "home", so paths under it come out as "~/..." from the
  // code under test. TearDown restores the saved value.
  void SetUp() override {
    std::string tmpl = ::testing::TempDir() + "pageindex_entry_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    if (const char* h = getenv("HOME")) saved_home_ = h;
    setenv("HOME", (dir_ + "/home").c_str(), 1);
  }
  void TearDown() override {
    setenv("HOME", saved_home_.c_str(), 1);
    fs::remove_all(dir_);
  }
  std::string at(const std::string& rel) const { return dir_ + "/" + rel; }
  void write(const std::string& rel, const std::string& text) const { ASSERT_TRUE(fs::write_file_atomic(at(rel), text)); }
  // A file that cannot be read gives "<missing>", so the comparison fails with a readable message.
  std::string read(const std::string& rel) const { return fs::read_file(at(rel)).value_or("<missing>"); }

  std::string dir_;
  std::string saved_home_;
};

const char* kSkill = "---\nname: s\n---\nIntro.\n# A\nalpha\n## B\nbeta\n";

}  // namespace

TEST(CacheLayout, Paths) {
  // The pipeline is trimmed and lower-cased (" BM25\n" becomes "bm25") while the params hash keeps
  // its case. A whitespace-only pipeline leaves an empty segment, "chunks//h". A trailing slash on
  // the entry is not doubled.
  EXPECT_EQ(cache_layout::chunk_md_rel(" BM25\n", "Default", 7), "chunks/bm25/Default/c7.md");
  EXPECT_EQ(cache_layout::chunk_index_rel("bm25", "default"), "chunks/bm25/default/chunk_index.json");
  EXPECT_EQ(cache_layout::chunk_md_rel(" \t", "h", 1), "chunks//h/c1.md");
  EXPECT_EQ(cache_layout::node_md_rel(0), "nodes/n0.md");
  EXPECT_EQ(cache_layout::node_md_path("e", 12), "e/nodes/n12.md");
  EXPECT_EQ(cache_layout::chunk_variant_dir("e/", "Bm25", "x"), "e/chunks/bm25/x");
  // check_file_key accepts relative keys, including "a/./b". It refuses absolute paths, empty and
  // "." keys, and any key with a ".." segment, even "nodes/..", which climbs back only to the
  // root.
  for (const char* ok : {"nodes/n1.md", "a/./b", "x"}) EXPECT_TRUE(cache_layout::check_file_key(ok)) << ok;
  for (const char* bad : {"/etc/passwd", "../x", "nodes/../../x", "", ".", "nodes/.."}) {
    EXPECT_FALSE(cache_layout::check_file_key(bad)) << bad;
  }
}

TEST(DocumentJson, ValuesAndWalks) {
  // Every "chunks" member of a node is removed through nested "nodes" arrays, leaving {} when
  // nothing else remains. A non-array "nodes" is dropped too. The "chunks" inside the "text"
  // object stays, since only nodes are walked.
  EXPECT_EQ(json::write_compact(document_json::strip_chunks_from_structure(
                J(R"([{"title":"A","chunks":[{"chunk_id":0}],"nodes":[{"chunks":[],"nodes":"x"}],"text":{"chunks":1}}])"))),
            R"([{"nodes":[{}],"text":{"chunks":1},"title":"A"}])");
  // Ids are collected in pre-order, and only numbers that fit 32 bits count. A string "3", the
  // value 4294967296, a bare chunk entry 7 and -1 are all skipped.
  std::vector<uint32_t> ids;
  document_json::walk_node_ids(J(R"({"node_id":"3"})"), ids);
  document_json::walk_node_ids(J(R"([{"node_id":2,"nodes":[{"node_id":5}]},{"node_id":4294967296}])"), ids);
  EXPECT_EQ(ids, (std::vector<uint32_t>{2, 5}));
  ids.clear();
  document_json::walk_chunk_ids(
      J(R"({"chunks":[{"chunk_id":1},7,{"chunk_id":-1}],"nodes":[{"chunks":[{"chunk_id":0}]}]})"), ids);
  EXPECT_EQ(ids, (std::vector<uint32_t>{1, 0}));
  EXPECT_EQ(*document_json::serialize_document_json(J(R"({"b":[],"a":{"x":[1,2.5,"\u0001/é"]}})")),
            "{\n  \"a\": {\n    \"x\": [\n      1,\n      2.5,\n      \"\\u0001/é\"\n    ]\n  },\n  \"b\": []\n}\n");
  // A present "structure" is required, and null is accepted. A frontmatter that is not an object
  // yields none instead of failing.
  auto on_disk = document_json::parse_document_on_disk(J(R"({"id":"a","structure":null,"frontmatter":3})"));
  ASSERT_TRUE(on_disk);
  EXPECT_TRUE(on_disk->structure.is_null());
  EXPECT_FALSE(on_disk->frontmatter);
  EXPECT_FALSE(document_json::parse_document_on_disk(J(R"({"id":"a"})")));
}

TEST_F(EntryTest, Metadata) {
  // With HOME unset, these values give an empty object. With HOME set, a source path under it is
  // written as "~/s/SKILL.md", and a non-empty pipeline and non-null params are written.
  unsetenv("HOME");
  ASSERT_TRUE(document_json::write_entry_metadata(at("e1"), {"/x/s.md", "", json::Value()}));
  EXPECT_EQ(read("e1/metadata.json"), "{}\n");
  setenv("HOME", at("home").c_str(), 1);
  ASSERT_TRUE(document_json::write_entry_metadata(at("e2"), {at("home/s/SKILL.md"), "bm25", J(R"({"if_add_node_id":true})")}));
  EXPECT_EQ(read("e2/metadata.json"),
            "{\n  \"index_params\": {\n    \"if_add_node_id\": true\n  },\n  \"pipeline\": \"bm25\",\n"
            "  \"source_path\": \"~/s/SKILL.md\"\n}\n");
}

TEST_F(EntryTest, AtomicWriteRefusesAPathWithoutFileName) {
  // A path ending in ".." has no file name, so it is refused, and the error quotes the path as
  // given.
  auto r = document_json::write_bytes_atomic(at("out/sub/.."), "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "invalid output path: " + at("out/sub/.."));
}

TEST_F(EntryTest, MergedDocumentAndSourcePathUpdate) {
  auto missing = document_json::load_merged_document_from_entry(at("none"), std::nullopt);
  // The error names the entry's nodes folder and carries the OS error text.
  EXPECT_EQ(missing.error(), "page_index.json not readable at " + at("none/nodes") + ": No such file or directory (os error 2)");

  write("e/nodes/page_index.json", R"({"id":"d","path":"/old","structure":[{"node_id":2}]})");
  std::string variant = at("e/chunks/bm25/default");
  // Without chunk_index.json the merged document is page_index.json alone. A malformed chunk index
  // fails with the parser's own message. A valid one replaces "structure", while "id" and "path"
  // still come from page_index.json.
  EXPECT_EQ(json::write_compact(*document_json::load_merged_document_from_entry(at("e"), variant)),
            R"({"id":"d","path":"/old","structure":[{"node_id":2}]})");
  write("e/chunks/bm25/default/chunk_index.json", "{not json");
  EXPECT_EQ(document_json::load_merged_document_from_entry(at("e"), variant).error(),
            "key must be a string at line 1 column 2");
  write("e/chunks/bm25/default/chunk_index.json", R"({"structure":[{"node_id":2,"chunks":[{"chunk_id":0}]}]})");
  EXPECT_EQ(json::write_compact(*document_json::load_merged_document_from_entry(at("e"), variant)),
            R"({"id":"d","path":"/old","structure":[{"chunks":[{"chunk_id":0}],"node_id":2}]})");

  // The new path is written in "~" form to both metadata.json and page_index.json. The second
  // argument's value shows up in neither file.
  auto updated = document_json::update_document_source_path(at("e"), "ignored", at("home/new.md"));
  ASSERT_TRUE(updated) << updated.error();
  EXPECT_EQ(updated->get("path")->as_string(), "~/new.md");
  EXPECT_EQ(read("e/metadata.json"), "{\n  \"source_path\": \"~/new.md\"\n}\n");
  EXPECT_EQ(read("e/nodes/page_index.json"),
            "{\n  \"id\": \"d\",\n  \"path\": \"~/new.md\",\n  \"structure\": [\n    {\n      \"node_id\": 2\n    }\n  ]\n}\n");
}

TEST_F(EntryTest, WriteEntryAndValidity) {
  // The document id is the file name without ".md", lower-cased ("skill guide"), and its path is
  // stored in "~" form.
  auto index = pageindex::build::build_page_index_for_content(at("home/s/Skill Guide.md"), kSkill, {});
  ASSERT_TRUE(index) << index.error();
  ASSERT_TRUE(index->documents.contains("skill guide"));
  EXPECT_EQ(index->documents.at("skill guide").path, "~/s/Skill Guide.md");
  index->files["chunks/bm25/default/c0.md"] = "chunk";
  // Only the nodes files are written: the chunk file placed in index->files and metadata.json are
  // not. An id the index lacks is refused.
  ASSERT_TRUE(pageindex::build::write_page_index_entry(*index, at("abc"), "skill guide", std::nullopt));
  EXPECT_FALSE(fs::exists(at("abc/chunks")));
  EXPECT_FALSE(fs::exists(at("abc/metadata.json")));
  EXPECT_EQ(read("abc/nodes/n3.md"), index->files.at("nodes/n3.md"));
  EXPECT_EQ(pageindex::build::write_page_index_entry(*index, at("abc"), "other", std::nullopt).error(),
            "skill document not found: other");

  // An empty second argument skips the name check. The entry's folder name "abc" passes and "abd"
  // fails.
  EXPECT_TRUE(pageindex::build::page_index_valid(at("abc"), ""));
  EXPECT_TRUE(pageindex::build::page_index_valid(at("abc"), "abc"));
  EXPECT_FALSE(pageindex::build::page_index_valid(at("abc"), "abd"));
  // A missing node file makes the entry invalid. A structure with no node ids needs no node files,
  // but a page_index.json with no "structure" is invalid.
  ASSERT_TRUE(fs::remove_file(at("abc/nodes/n3.md")));
  EXPECT_FALSE(pageindex::build::page_index_valid(at("abc"), ""));
  write("empty/nodes/page_index.json", R"({"structure":[{"title":"no ids"}]})");
  EXPECT_TRUE(pageindex::build::page_index_valid(at("empty"), ""));
  write("bare/nodes/page_index.json", R"({"id":"x"})");
  EXPECT_FALSE(pageindex::build::page_index_valid(at("bare"), ""));
}

TEST_F(EntryTest, StorageAndTheHotCache) {
  auto built = pageindex::build::build_page_index_for_content(at("home/Alpha.md"), kSkill, {});
  ASSERT_TRUE(built);
  ASSERT_TRUE(skills_io::write_skills_index(*built, at("entry")));
  write("entry/nodes/deeper/n9.md", "not loaded");
  write("entry/chunks/bm25/default/c0.md", "c0");
  write("entry/chunks/bm25/v2/c0.md", "v2");
  write("entry/chunks/loose.md", "ignored");

  // The document is keyed by the requested name "beta" while its id stays "alpha". With no variant
  // given, the chunk files of every variant folder are loaded (the two c0.md files). A file
  // directly under chunks and a node file in a subfolder are not loaded.
  auto all = skills_io::load_skills_index_from_entry_impl(at("entry"), "beta", std::nullopt);
  ASSERT_TRUE(all) << all.error();
  EXPECT_EQ(all->documents.at("beta").id, "alpha");
  EXPECT_EQ(all->files.size(), built->files.size() + 2);
  EXPECT_FALSE(all->files.contains("nodes/deeper/n9.md"));
  EXPECT_EQ(all->files.at("chunks/bm25/v2/c0.md"), "v2");
  EXPECT_FALSE(all->variant_pipeline);

  // Given a variant folder, only that variant's chunks are loaded. Here the folder is absent, so
  // none are, yet the pipeline and hash still come from the folder path.
  auto one = skills_io::load_skills_index_from_entry_impl(at("entry"), "alpha", at("entry/chunks/bm25/missing"));
  ASSERT_TRUE(one);
  EXPECT_EQ(one->files, built->files);
  EXPECT_EQ(one->documents, built->documents);
  EXPECT_EQ(one->variant_pipeline, "bm25");
  EXPECT_EQ(one->variant_params_hash, "missing");

  // A chunk folder outside the entry passes while it is empty or absent, and is refused once it
  // holds a file.
  EXPECT_TRUE(skills_io::load_skills_index_from_entry_impl(at("entry"), "alpha", at("elsewhere")).has_value());
  write("elsewhere/c0.md", "x");
  EXPECT_EQ(skills_io::load_skills_index_from_entry_impl(at("entry"), "alpha", at("elsewhere")).error(),
            "chunk folder '" + at("elsewhere") + "' of skill entry 'alpha' is not under its entry folder '" +
                at("entry") + "'");

  // The cache serves a load after the files are gone; a refresh replaces the cached copy.
  auto first = skills_io::load_skills_index_from_dir(at("entry"));
  ASSERT_TRUE(first);
  fs::remove_all(at("entry/chunks"));
  // After the chunks are deleted the cache still serves the first load's files. A refresh reloads
  // from disk, and a failed refresh leaves the earlier copy in place.
  auto cached = skills_io::load_skills_index_from_entry(at("entry"), "alpha", std::nullopt);
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->files, first->files);
  skills_io::refresh_skills_index_cache(at("entry"), "alpha", std::nullopt);
  EXPECT_EQ(skills_io::load_skills_index_from_entry(at("entry"), "alpha", std::nullopt)->files, built->files);
  fs::remove_all(at("entry"));
  skills_io::refresh_skills_index_cache(at("entry"), "alpha", std::nullopt);  // fails, keeps the copy
  EXPECT_EQ(skills_io::load_skills_index_from_entry(at("entry"), "alpha", std::nullopt)->files, built->files);

  // A numeric id gives no doc id to infer from, and no document is found.
  write("numeric/nodes/page_index.json", R"({"id":5,"structure":[]})");
  EXPECT_EQ(skills_io::load_skills_index_from_dir(at("numeric")).error(),
            "could not infer doc_id from entry directory: " + at("numeric"));
  EXPECT_EQ(skills_io::load_skills_index_from_entry_impl(at("numeric"), "x", std::nullopt).error(),
            "no skill document found in entry directory: " + at("numeric"));
}

TEST_F(EntryTest, WriteSkillsIndexChecksEveryKeyFirst) {
  pageindex::SkillsIndex index;
  index.files = {{"nodes/n1.md", "one"}, {"chunks/bm25/default/c0.md", "zero"}};
  // Keys become relative paths under the output folder. Even an empty index creates that folder.
  ASSERT_TRUE(skills_io::write_skills_index(index, at("out")));
  EXPECT_EQ(read("out/nodes/n1.md"), "one");
  EXPECT_EQ(read("out/chunks/bm25/default/c0.md"), "zero");
  ASSERT_TRUE(skills_io::write_skills_index(pageindex::SkillsIndex(), at("empty")));
  EXPECT_TRUE(fs::is_dir(at("empty")));

  // A key with ".." fails with the key in the message, and the output folder is not created.
  index.files["../escape.md"] = "x";
  auto r = skills_io::write_skills_index(index, at("bad"));
  EXPECT_EQ(r.error(), "skills index file key leaves the output folder: ../escape.md");
  EXPECT_FALSE(fs::exists(at("bad")));
}

TEST_F(EntryTest, FolderBuildKeysEachDocumentUnderItsId) {
  // Each document's id comes from its path: "a/SKILL.md" becomes "a__skill" and "c.md" becomes
  // "c". Its files are keyed under "<id>/". notes.MD and the file in .hidden are not indexed.
  write("skills/a/SKILL.md", "# Alpha\nalpha text\n");
  write("skills/b/SKILL.md", "# Beta\nbeta text\n");
  write("skills/c.md", "# Gamma\ngamma text\n");
  write("skills/notes.MD", "# no");
  write("skills/.hidden/x.markdown", "# no");
  auto index = pageindex::build::build_skills_index_with_options({at("skills")}, {}, false);
  ASSERT_TRUE(index) << index.error();
  std::vector<std::string> keys;
  for (const auto& [k, v] : index->files) keys.push_back(k);
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"a__skill/nodes/n2.md", "a__skill/nodes/page_index.json",
                                            "b__skill/nodes/n2.md", "b__skill/nodes/page_index.json",
                                            "c/nodes/n2.md", "c/nodes/page_index.json"}));
  EXPECT_TRUE(index->files.at("b__skill/nodes/n2.md").ends_with("\n---\n# Beta\nbeta text"));
  EXPECT_EQ(index->key_prefix("a__skill"), "a__skill/");

  // The "md" list gives each node file's prefixed path, in id order.
  json::Value dict = index->to_skills_dict();
  std::string ids;
  for (const json::Value& item : dict.get("md")->as_array()) ids += item.get("file_path")->as_string() + " ";
  EXPECT_EQ(ids, "a__skill/nodes/n2.md b__skill/nodes/n2.md c/nodes/n2.md ");

  // The same document built alone keeps the entry folder's own keys.
  auto alone = pageindex::build::build_skills_index_with_options({at("skills/a")}, {}, false);
  ASSERT_TRUE(alone);
  EXPECT_TRUE(alone->files.contains("nodes/n2.md"));
  EXPECT_EQ(alone->key_prefix("skill"), "");

  // Ids that collide: the first in name order wins and the second is not read.
  write("dup/Git/Commit.md", "# First");
  write("dup/git__commit.md", "# Second");
  write("dup/zz.md", "# Z");
  auto dup = pageindex::build::build_skills_index_with_options({at("dup")}, {}, false);
  ASSERT_TRUE(dup);
  EXPECT_TRUE(dup->files.at("git__commit/nodes/n2.md").ends_with("# First"));
}

TEST_F(EntryTest, FolderBuildRefusesUnusableIds) {
  // A line break in a file name makes its id unusable. "...md" gives the id "..", which cannot
  // prefix the files of a several-document index.
  for (const std::string name : {"lf/a\nb.md", "cr/a\rb.md"}) {
    write(name, "# A");
    const std::string folder = name.substr(0, 2);
    EXPECT_EQ(pageindex::build::build_skills_index_with_options({at(folder)}, {}, false).error(),
              "document id of " + at(name) + " holds a line break");
  }
  write("dots/...md", "# A");
  write("dots/b.md", "# B");
  EXPECT_EQ(pageindex::build::build_skills_index_with_options({at("dots")}, {}, false).error(),
            "document id '..' of " + at("dots/...md") + " cannot prefix the files of an index of several documents");
  // A missing folder is named in the error. "~" expands through HOME. An empty folder list gives
  // an empty index.
  EXPECT_EQ(pageindex::build::build_skills_index_with_options({at("nothing")}, {}, false).error(),
            "skills directory not found: " + at("nothing"));
  auto home = pageindex::build::build_skills_index_with_options({"~/none"}, {}, false);
  EXPECT_EQ(home.error(), "skills directory not found: " + at("home/none"));
  EXPECT_TRUE(pageindex::build::build_skills_index_with_options({}, {}, false)->documents.empty());
}

TEST(BuildIds, FromSourcePath) {
  // Ids are lower-cased beyond ASCII: "ΣΑΣ" gives "σας" with a final sigma. A trailing slash uses
  // the last folder name. "/", "a/.." and invalid UTF-8 fall back to "skill".
  EXPECT_EQ(pageindex::build::doc_id_from_source_path("/x/Über.md"), "über");
  EXPECT_EQ(pageindex::build::doc_id_from_source_path("/x/ΣΑΣ.md"), "σας");
  EXPECT_EQ(pageindex::build::doc_id_from_source_path("/x/"), "x");
  EXPECT_EQ(pageindex::build::doc_id_from_source_path("/"), "skill");
  EXPECT_EQ(pageindex::build::doc_id_from_source_path("a/.."), "skill");
  EXPECT_EQ(pageindex::build::doc_id_from_source_path("bad\xff.md"), "skill");
}
