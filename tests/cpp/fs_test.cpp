// File helpers (OS error texts, atomic replace) and SHA-256 digests.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/fs.h"
#include "platform/sha256.h"

namespace fs = platform::fs;

namespace {

class FsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = ::testing::TempDir() + "fs_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
  std::string path(const std::string& rel) const { return dir_ + "/" + rel; }
  std::string dir_;
};

TEST_F(FsTest, ErrorsReadLikeTheOs) {
  auto missing = fs::read_file(path("nope.json"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");

  auto dir_read = fs::read_file(dir_);
  ASSERT_FALSE(dir_read.has_value());
  EXPECT_EQ(dir_read.error(), "Is a directory (os error 21)");

  ASSERT_TRUE(fs::write_file(path("f"), "x").has_value());
  auto over_file = fs::create_dirs(path("f"));
  ASSERT_FALSE(over_file.has_value());
  EXPECT_EQ(over_file.error(), "File exists (os error 17)");

  auto list = fs::list_dir(path("nope"));
  ASSERT_FALSE(list.has_value());
  EXPECT_EQ(list.error(), "No such file or directory (os error 2)");
}

TEST_F(FsTest, WriteReadAndList) {
  std::string bytes("a\0b\xff", 4);
  ASSERT_TRUE(fs::write_file(path("bin"), bytes).has_value());
  EXPECT_EQ(fs::read_file(path("bin")).value(), bytes);
  ASSERT_TRUE(fs::write_file(path("bin"), "short").has_value());  // truncates
  EXPECT_EQ(fs::read_file(path("bin")).value(), "short");

  std::string big(300000, 'q');
  ASSERT_TRUE(fs::write_file(path("big"), big).has_value());
  EXPECT_EQ(fs::read_file(path("big")).value(), big);

  ASSERT_TRUE(fs::write_file(path("bad.txt"), "ok \xc3\x28").has_value());
  EXPECT_EQ(fs::read_text_file(path("bad.txt")).error(), "stream did not contain valid UTF-8");
  EXPECT_EQ(fs::read_text_file(path("bin")).value(), "short");

  ASSERT_TRUE(fs::create_dirs(path("x/y/z")).has_value());
  ASSERT_TRUE(fs::create_dirs(path("x/y/z/")).has_value());  // already there
  EXPECT_TRUE(fs::is_dir(path("x/y/z")));
  EXPECT_FALSE(fs::is_file(path("x/y/z")));
  EXPECT_TRUE(fs::is_file(path("big")));
  EXPECT_FALSE(fs::exists(path("x/nothing")));

  auto names = fs::list_dir(dir_).value();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"bad.txt", "big", "bin", "x"}));

  ASSERT_TRUE(fs::remove_file(path("bin")).has_value());
  EXPECT_EQ(fs::remove_file(path("bin")).error(), "No such file or directory (os error 2)");
}

TEST_F(FsTest, AtomicWriteReplacesAndLeavesNoTemporary) {
  std::string target = path("entry/nodes/page_index.json");
  ASSERT_TRUE(fs::write_file_atomic(target, "old").has_value());  // creates the folders
  ASSERT_TRUE(fs::write_file_atomic(target, "new\n").has_value());
  EXPECT_EQ(fs::read_file(target).value(), "new\n");
  EXPECT_EQ(fs::list_dir(path("entry/nodes")).value(), std::vector<std::string>{"page_index.json"});

  // A rename onto a folder fails; the temporary file is removed and the folder untouched.
  ASSERT_TRUE(fs::create_dirs(path("entry/taken/inner")).has_value());
  auto onto_dir = fs::write_file_atomic(path("entry/taken"), "x");
  ASSERT_FALSE(onto_dir.has_value());
  EXPECT_EQ(onto_dir.error(), "Is a directory (os error 21)");
  auto names = fs::list_dir(path("entry")).value();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"nodes", "taken"}));

  EXPECT_EQ(fs::write_file_atomic(path(".."), "x").error(), "invalid output path: " + path(".."));
  EXPECT_EQ(fs::write_file_atomic(path("bad\xff"), "x").error(), "invalid output path: " + path("bad\xEF\xBF\xBD"));
  EXPECT_EQ(fs::write_file_atomic("/", "x").error(), "invalid output path: /");
}

TEST_F(FsTest, ConcurrentAtomicWritersNeverShareATemporary) {
  // Threads of one process replacing the same file: every write succeeds, the file holds
  // one complete content, and no temporary file is left.
  const std::string target = path("shared/page_index.json");
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      std::string content(4096 + t, static_cast<char>('a' + t));
      for (int i = 0; i < 100; ++i) {
        if (!fs::write_file_atomic(target, content)) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  std::string got = fs::read_file(target).value();
  ASSERT_GE(got.size(), 4096u);
  EXPECT_EQ(got, std::string(got.size(), got[0]));
  EXPECT_EQ(fs::list_dir(path("shared")).value(), std::vector<std::string>{"page_index.json"});

  // A stale temporary of the older ".<name>.<pid>.tmp" form is neither used nor removed.
  const std::string stale = path("shared/.page_index.json." + std::to_string(::getpid()) + ".tmp");
  ASSERT_TRUE(fs::write_file(stale, "stale").has_value());
  ASSERT_TRUE(fs::write_file_atomic(target, "fresh").has_value());
  EXPECT_EQ(fs::read_file(target).value(), "fresh");
  EXPECT_EQ(fs::read_file(stale).value(), "stale");
}

TEST_F(FsTest, FoldersAppearComplete) {
  const std::string target = path("cache/entry");
  auto fill = [](std::string text) {
    return [text](const std::string& dir) -> platform::Result<void> {
      if (auto r = fs::create_dirs(dir + "/sub"); !r) return r;
      return fs::write_file(dir + "/sub/f", text);
    };
  };
  ASSERT_TRUE(fs::build_dir_atomic(target, fill("one")).has_value());
  EXPECT_EQ(fs::read_file(target + "/sub/f").value(), "one");

  // Another writer got there first: the existing folder stays and the temporary one goes.
  auto second = fs::build_dir_atomic(target, fill("two"));
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error(), "Directory not empty (os error 39)");
  EXPECT_EQ(fs::read_file(target + "/sub/f").value(), "one");
  EXPECT_EQ(fs::list_dir(path("cache")).value(), std::vector<std::string>{"entry"});

  // Replacing swaps the folders in one step and removes the old content.
  ASSERT_TRUE(fs::build_dir_atomic(target, fill("three"), /*replace=*/true).has_value());
  EXPECT_EQ(fs::read_file(target + "/sub/f").value(), "three");
  EXPECT_EQ(fs::list_dir(path("cache")).value(), std::vector<std::string>{"entry"});

  // A failing fill leaves nothing behind and returns its error.
  auto failing = fs::build_dir_atomic(path("cache/other"), [](const std::string& dir) -> platform::Result<void> {
    (void)fs::write_file(dir + "/partial", "x");
    return platform::fail("disk full");
  });
  ASSERT_FALSE(failing.has_value());
  EXPECT_EQ(failing.error(), "disk full");
  EXPECT_EQ(fs::list_dir(path("cache")).value(), std::vector<std::string>{"entry"});

  ASSERT_TRUE(fs::remove_all(path("cache")).has_value());
  EXPECT_FALSE(fs::exists(path("cache")));
  EXPECT_TRUE(fs::remove_all(path("cache")).has_value());  // already gone
}

// What a rename onto the path could not replace goes; what it replaces, or what is of the
// kind to go there, stays.
TEST_F(FsTest, ClearingTheWayForARename) {
  ASSERT_TRUE(fs::create_dirs(path("folder/inner")).has_value());
  ASSERT_TRUE(fs::write_file(path("folder/inner/f"), "x").has_value());
  ASSERT_TRUE(fs::write_file(path("file"), "x").has_value());
  ASSERT_EQ(::symlink("folder", path("link").c_str()), 0);
  struct Row {
    const char* name;
    bool folder;
    bool kept;
  };
  const Row rows[] = {
      {"missing", false, false}, {"file", false, true}, {"link", false, true}, {"folder", true, true},
      {"link", true, false},     {"file", true, false}, {"folder", false, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.name) + (r.folder ? " for a folder" : " for a file"));
    struct stat st;
    const bool was = ::lstat(path(r.name).c_str(), &st) == 0;
    EXPECT_TRUE(fs::clear_for_rename(path(r.name), r.folder).has_value());
    EXPECT_EQ(::lstat(path(r.name).c_str(), &st) == 0, was && r.kept);
  }
  EXPECT_EQ(fs::list_dir(dir_).value(), std::vector<std::string>{});
}

// The system would read "f" for "f\0x": nothing may reach it.
TEST_F(FsTest, PathsWithANulNeverReachTheSystem) {
  ASSERT_TRUE(fs::write_file(path("f"), "kept").has_value());
  ASSERT_TRUE(fs::create_dirs(path("d")).has_value());
  const std::string f = path("f") + std::string(1, '\0') + "x";
  const std::string d = path("d") + std::string(1, '\0') + "/sub";
  const std::string nul = "path contains a NUL byte";
  EXPECT_EQ(fs::read_file(f).error(), nul);
  EXPECT_EQ(fs::write_file(f, "x").error(), nul);
  EXPECT_EQ(fs::write_file_atomic(f, "x").error(), nul);
  EXPECT_EQ(fs::remove_file(f).error(), nul);
  EXPECT_EQ(fs::remove_all(f).error(), nul);
  EXPECT_EQ(fs::create_dirs(d).error(), nul);
  EXPECT_EQ(fs::list_dir(d).error(), nul);
  EXPECT_EQ(fs::build_dir_atomic(d, [](const std::string&) -> platform::Result<void> { return {}; }).error(), nul);
  EXPECT_FALSE(fs::exists(f) || fs::is_file(f) || fs::is_dir(d) || fs::file_id(f).has_value());
  EXPECT_EQ(fs::read_file(path("f")).value(), "kept");
  auto names = fs::list_dir(dir_).value();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"d", "f"}));
  EXPECT_TRUE(fs::list_dir(path("d")).value().empty());
}

// A temporary goes only when a killed writer of a file of this write left it: the writer's
// exact name pattern, a pid that no process has, and older than an hour.
TEST_F(FsTest, StaleTemporariesOfDeadWriters) {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  const std::string dead = std::to_string(child), alive = std::to_string(::getpid());
  struct Row {
    std::string name;
    long age_seconds;
    bool removed;
  };
  const Row rows[] = {
      {".a.json." + dead + "." + dead + ".0.tmp", 7200, true},
      {".a.json." + dead + ".1.12.tmp", 3700, true},
      {".b.md." + dead + ".1.0.tmp", 7200, true},
      {".a.json." + dead + "." + dead + ".1.tmp", 600, false},   // recent: maybe another host's writer
      {".a.json." + alive + "." + alive + ".0.tmp", 7200, false},  // the writer lives
      {".a.json.1.1.0.tmp", 7200, false},                         // pid 1 lives (EPERM when not root)
      {".c.json." + dead + ".1.0.tmp", 7200, false},              // not a file of this write
      {".a.json." + dead + ".tmp", 7200, false},                  // the older pattern
      {".a.json." + dead + ".01.0.tmp", 7200, false},             // not as the writer prints numbers
      {".a.json." + dead + ".1.0.tmp.x", 7200, false},
      {"a.json." + dead + ".1.0.tmp", 7200, false},
  };
  auto plant = [&](const std::string& name, long age_seconds) {
    ASSERT_TRUE(fs::write_file(path(name), "half").has_value());
    const time_t then = ::time(nullptr) - age_seconds;
    const struct timespec times[2] = {{then, 0}, {then, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path(name).c_str(), times, 0), 0);
  };
  for (const Row& r : rows) plant(r.name, r.age_seconds);
  ASSERT_TRUE(fs::create_dirs(path(".a.json." + dead + ".2.0.tmp")).has_value());  // a folder stays
  fs::remove_stale_temps(dir_, {"a.json", "b.md"});
  for (const Row& r : rows) EXPECT_EQ(!fs::exists(path(r.name)), r.removed) << r.name;
  EXPECT_TRUE(fs::is_dir(path(".a.json." + dead + ".2.0.tmp")));

  // By target paths: each folder with the names written into it.
  ASSERT_TRUE(fs::create_dirs(path("sub")).has_value());
  const std::string in_sub = "sub/.x.json." + dead + ".1.0.tmp", on_top = ".x.json." + dead + ".1.0.tmp";
  plant(in_sub, 7200);
  plant(on_top, 7200);
  fs::remove_stale_temps_of({path("sub/x.json"), path("sub/y.json")});
  EXPECT_FALSE(fs::exists(path(in_sub)));
  EXPECT_TRUE(fs::exists(path(on_top)));
}

// A live writer of another user: kill() answers EPERM, not ESRCH, and its temporary stays.
// The sweep runs in a child that pid 1 does not belong to: as root the child drops to an
// unprivileged user first, as root's own kill() never answers EPERM.
TEST_F(FsTest, TemporariesOfAnotherUsersLiveWriterStay) {
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ASSERT_GT(gone, 0);
  ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
  const std::string others = ".a.json.1.1.0.tmp", dead = ".a.json." + std::to_string(gone) + ".1.0.tmp";
  for (const std::string& name : {others, dead}) {
    ASSERT_TRUE(fs::write_file(path(name), "half").has_value());
    const time_t then = ::time(nullptr) - 7200;
    const struct timespec times[2] = {{then, 0}, {then, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path(name).c_str(), times, 0), 0);
  }
  ASSERT_EQ(::chmod(dir_.c_str(), 0777), 0);  // so the dead writer's file can go, whoever sweeps

  constexpr int kNoOtherUser = 77;
  const pid_t child = ::fork();
  if (child == 0) {
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) {
      ::_exit(2);
    }
    errno = 0;
    if (::kill(1, 0) == 0 || errno != EPERM) ::_exit(kNoOtherUser);
    fs::remove_stale_temps(dir_, {"a.json"});
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == kNoOtherUser) GTEST_SKIP() << "pid 1 belongs to this user";
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(fs::exists(path(others)));
  EXPECT_FALSE(fs::exists(path(dead)));
}

TEST(PathTest, ParentAndJoin) {
  EXPECT_EQ(fs::parent_path("a/b/c.json"), "a/b");
  EXPECT_EQ(fs::parent_path("a/b/"), "a");
  EXPECT_EQ(fs::parent_path("c.json"), "");
  EXPECT_EQ(fs::parent_path("/c"), "/");
  EXPECT_EQ(fs::join("a/", "b"), "a/b");
  EXPECT_EQ(fs::join("a", "b/c"), "a/b/c");
  EXPECT_EQ(fs::join("", "b"), "b");
}

TEST(Sha256Test, KnownDigests) {
  namespace sha = platform::sha256;
  EXPECT_EQ(sha::hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha::hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

  sha::Hasher h;
  h.update("a");
  h.update("");
  h.update("bc");
  EXPECT_EQ(h.hex_digest(), sha::hex("abc"));
  h.update("abc");  // starts over after a digest
  EXPECT_EQ(h.hex_digest(), sha::hex("abc"));

  std::string million(1000000, 'a');
  EXPECT_EQ(sha::hex(million), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

}  // namespace
