// The catalog folder writer from native threads, and its path rules.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/fs.h"
#include "plenko_tools/catalog_io.h"

namespace catalog_io = plenko_tools::catalog_io;
namespace build = plenko_tools::build;
namespace stdfs = std::filesystem;

namespace {

// Tests the catalog folder writer against real folders on disk. It checks which paths count as
// hidden below the output folder, how the path collector walks a tree, that two writers and a
// reader running at once never meet a partly written tools.json or leave .tmp files behind, and
// that an empty output path means the working directory. TempDir gives each test its own folder
// made by mkdtemp and removes the whole tree when it goes out of scope, so tests never share
// files.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (stdfs::temp_directory_path() / "catalog_io_test.XXXXXX").string();
    // mkdtemp rewrites the trailing XXXXXX of the writable buffer in place and creates a folder
    // with that unique name.
    path_ = ::mkdtemp(tmpl.data());
  }
  // remove_all also takes out the directory symlink made in the collector test, without following
  // it.
  ~TempDir() { stdfs::remove_all(path_); }
  // Joins with a plain "/" and returns a string, so tmp / "a/b" can be handed straight to the
  // string-taking catalog and platform calls.
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST(CatalogIo, HiddenPaths) {
  struct Case {
    const char* path;
    const char* out;
    bool hidden;
  } cases[] = {
      {"out/a/.b/c.json", "out", true},   {"out/.x", "out", true},          {"out/a/b.json", "out", false},
      {".cache/out/a.json", ".cache/out", false}, {"elsewhere/.x", "out", false}, {"out/a/../b", "out", true},
      {"out//a/./b", "out", false},
  };
  // Only a dot-named component below the output folder hides a path. ".cache/out/a.json" is
  // visible because the dot sits in the output folder itself, "elsewhere/.x" is visible because it
  // lies outside, and "out/a/../b" counts as hidden through its ".." part.
  for (const Case& c : cases) EXPECT_EQ(catalog_io::should_skip_hidden(c.path, c.out), c.hidden) << c.path;
}

TEST(CatalogIo, CollectPathsListsFoldersBeforeContents) {
  TempDir tmp;
  stdfs::create_directories(tmp / "a/b");
  platform::fs::write_file(tmp / "a/b/f", "x").value();
  // The expected listing has "link" but no "link/b", so the collector lists a directory symlink
  // without descending into it.
  stdfs::create_directory_symlink(tmp / "a", tmp / "link");
  std::vector<std::string> out;
  ASSERT_TRUE(catalog_io::collect_paths(tmp.path(), out).has_value());
  std::vector<std::string> rel;
  // Drops the temporary folder prefix and its slash, so "<tmp>/a/b" becomes "a/b".
  for (const std::string& p : out) rel.push_back(p.substr(tmp.path().size() + 1));
  // Sorting serves only the set comparison; the order check below uses the unsorted out.
  std::sort(rel.begin(), rel.end());
  EXPECT_EQ(rel, (std::vector<std::string>{"a", "a/b", "a/b/f", "link"}));
  EXPECT_LT(std::find(out.begin(), out.end(), tmp / "a/b") - out.begin(),
            std::find(out.begin(), out.end(), tmp / "a/b/f") - out.begin());
  std::vector<std::string> none;
  // A regular file given as the root succeeds and collects nothing.
  EXPECT_TRUE(catalog_io::collect_paths(tmp / "a/b/f", none).has_value());
  EXPECT_TRUE(none.empty());
}

// Two threads write the same targets with different texts while a third reads them: every
// read sees one complete version.
TEST(CatalogIo, ConcurrentWritersNeverTearAFile) {
  TempDir tmp;
  std::string out = tmp / "out";
  build::CatalogIndex a, b;
  // The two versions differ in length (100000 'a' against 150000 'b'), so a truncated or mixed
  // file matches neither and is counted as torn.
  a.files = {{"tools.json", std::string(100000, 'a')}, {"schemas/decomposed/x.json", "1"}};
  b.files = {{"tools.json", std::string(150000, 'b')}, {"schemas/decomposed/x.json", "2"}};
  std::atomic<bool> done{false};
  std::atomic<int> failures{0}, torn{0};
  auto writer = [&](const build::CatalogIndex& index) {
    for (int i = 0; i < 60; ++i) {
      if (!catalog_io::write_catalog_index(index, out, false)) ++failures;
    }
  };
  std::thread reader([&] {
    while (!done) {
      // Failed reads, such as before the first write lands, are skipped; only texts that were read
      // are compared.
      auto text = platform::fs::read_file(out + "/tools.json");
      if (text && *text != a.files.at("tools.json") && *text != b.files.at("tools.json")) ++torn;
    }
  });
  // std::cref hands each thread a reference to its index instead of a copy.
  std::thread t1(writer, std::cref(a)), t2(writer, std::cref(b));
  t1.join();
  t2.join();
  // done is set only after both writers have joined, so the reader runs for the whole writing
  // period.
  done = true;
  reader.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(torn, 0);
  // directory_iterator is not recursive, so this checks for leftover .tmp entries only at the top
  // level of out.
  for (const auto& e : stdfs::directory_iterator(out)) EXPECT_FALSE(e.path().string().ends_with(".tmp"));
}

TEST(CatalogIo, EmptyOutputFolderIsTheWorkingDirectory) {
  TempDir tmp;
  std::string cwd = stdfs::current_path().string();
  // chdir changes the working directory of the whole process, so it is restored below before any
  // assertion can end the test inside the folder that is about to be deleted.
  ASSERT_EQ(::chdir(tmp.path().c_str()), 0);
  build::CatalogIndex index;
  index.files = {{"tools.json", "[]"}};
  // An empty output folder is passed here, so the result should land in the working directory set
  // just above.
  auto r = catalog_io::write_catalog_index(index, "", true);
  ASSERT_EQ(::chdir(cwd.c_str()), 0);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
  EXPECT_EQ(platform::fs::read_file(tmp / "tools.json").value(), "[]");
}

}  // namespace
