// The BM25 index cache: hot, disk and memory paths, in this process and across processes.
//
// The hot cache of this test binary holds one index (set before its first use), so a second
// key evicts the first.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/fs.h"
#include "platform/json/parse.h"
#include "tavik_indexer/bm25/config.h"
#include "tavik_indexer/cache/bm25_index.h"
#include "tavik_indexer/cache/folders.h"
#include "tavik_indexer/cache/hot.h"
#include "tavik_indexer/cache/lock.h"
#include "tavik_indexer/cache/memory_config.h"

namespace bm25 = tavik_indexer::bm25;
namespace cache = tavik_indexer::cache;
namespace pfs = platform::fs;
using cache::CacheStatus;
using namespace std::chrono_literals;

namespace {

constexpr platform::fts::AnalyzerOptions kStemmed{true, true};
constexpr platform::fts::AnalyzerOptions kPlain{true, false};
const bm25::Corpus kCorpus = {"reading files from a folder", "sending an email", "running tasks"};

class Bm25Cache : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv(cache::kForceMemoryEnv);
    std::string tmpl = ::testing::TempDir() + "cache_bm25_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    use_index_dir(dir_ + "/idx");
  }
  void TearDown() override {
    ::unsetenv(cache::kForceMemoryEnv);
    bm25::configure_search(bm25::Bm25SearchConfig{});
    (void)pfs::remove_all(dir_);
  }
  static void use_index_dir(const std::string& index_dir) {
    bm25::Bm25SearchConfig c;
    c.index_dir = index_dir;
    bm25::configure_search(c);
  }
  std::string key_folder(const std::string& key) const { return dir_ + "/idx/" + key; }
  std::string index_folder(const std::string& key) const { return key_folder(key) + "/search_index"; }
  // A key of this test's own, so tests never share hot entries.
  std::string key(const char* name) const { return name + std::string("-") + dir_.substr(dir_.size() - 6); }

  std::string dir_;
};

cache::CacheResult<cache::Bm25IndexHandle> open(const bm25::Corpus& corpus, const std::string& key,
                                                bool force_memory = false,
                                                platform::fts::AnalyzerOptions analyzer = kStemmed) {
  auto r = cache::build_or_open_bm25_index(corpus, key, force_memory, analyzer);
  EXPECT_TRUE(r.has_value()) << r.error();
  return std::move(*r);
}

// Runs this binary's child test in a new process: it opens `key` under `index_dir` and
// reports the status it got as its exit code.
int status_in_new_process(const std::string& index_dir, const std::string& key) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("TAVIK_TEST_INDEX_DIR", index_dir.c_str(), 1);
    ::setenv("TAVIK_TEST_KEY", key.c_str(), 1);
    ::execl("/proc/self/exe", "cache_bm25_test", "--gtest_filter=Bm25CacheChild.*", "--gtest_brief=1",
            static_cast<char*>(nullptr));
    ::_exit(99);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Bm25CacheChild, OpensFromDisk) {
  const char* index_dir = ::getenv("TAVIK_TEST_INDEX_DIR");
  if (index_dir == nullptr) GTEST_SKIP() << "run by status_in_new_process";
  bm25::Bm25SearchConfig c;
  c.index_dir = index_dir;
  bm25::configure_search(c);
  auto r = cache::build_or_open_bm25_index(kCorpus, ::getenv("TAVIK_TEST_KEY"), false, kStemmed);
  ::_exit(r ? 10 + static_cast<int>(r->status) + (r->disk_backed ? 5 : 0) : 1);
}

TEST_F(Bm25Cache, EmptyCorpusIsNeitherCachedNorWritten) {
  auto r = open({}, key("empty"));
  EXPECT_EQ(r.status, CacheStatus::MemoryFallback);
  EXPECT_FALSE(r.disk_backed);
  EXPECT_EQ(r.value.index->num_docs(), 0u);
  EXPECT_FALSE(pfs::exists(dir_ + "/idx"));
  EXPECT_FALSE(cache::lookup_index_handle({key("empty"), kStemmed}).has_value());
}

TEST_F(Bm25Cache, BuiltOnceOnDiskThenOpened) {
  const std::string k = key("k1");
  auto first = open(kCorpus, k);
  EXPECT_EQ(first.status, CacheStatus::Miss);
  EXPECT_TRUE(first.disk_backed);
  EXPECT_EQ(first.value.index->num_docs(), 3u);
  EXPECT_EQ(*pfs::list_dir(key_folder(k)), std::vector<std::string>{"search_index"});  // no lock, no temporary

  auto again = open(kCorpus, k, /*force_memory=*/true);  // the hot handle serves even so
  EXPECT_EQ(again.status, CacheStatus::Miss);
  EXPECT_TRUE(again.disk_backed);
  EXPECT_EQ(again.value.index, first.value.index);

  EXPECT_EQ(status_in_new_process(dir_ + "/idx", k), 10 + 0 + 5);  // "hit", disk-backed

  // A second key evicts the first from the hot cache; the first is then opened from disk.
  EXPECT_EQ(open(kCorpus, key("k2")).status, CacheStatus::Miss);
  auto reopened = open(kCorpus, k);
  EXPECT_EQ(reopened.status, CacheStatus::Hit);
  EXPECT_TRUE(reopened.disk_backed);
  EXPECT_NE(reopened.value.index, first.value.index);
}

TEST_F(Bm25Cache, ForcedMemory) {
  ::setenv(cache::kForceMemoryEnv, "", 1);
  auto first = open(kCorpus, key("mem"));
  EXPECT_EQ(first.status, CacheStatus::MemoryFallback);
  EXPECT_FALSE(first.disk_backed);
  EXPECT_FALSE(pfs::exists(dir_ + "/idx"));
  ::unsetenv(cache::kForceMemoryEnv);
  auto second = open(kCorpus, key("mem"));  // kept in memory even now that the disk could serve
  EXPECT_EQ(second.status, CacheStatus::MemoryFallback);
  EXPECT_EQ(second.value.index, first.value.index);

  EXPECT_EQ(open(kCorpus, key("mem2"), /*force_memory=*/true).status, CacheStatus::MemoryFallback);
  EXPECT_FALSE(pfs::exists(dir_ + "/idx"));
  // A key that is not one plain folder name never reaches the disk.
  EXPECT_EQ(open(kCorpus, "../escape").status, CacheStatus::MemoryFallback);
  EXPECT_EQ(open(kCorpus, "..").status, CacheStatus::MemoryFallback);
  EXPECT_FALSE(pfs::exists(dir_ + "/escape"));
}

TEST_F(Bm25Cache, FoldersThatDoNotVerifyAreRebuilt) {
  struct Case {
    const char* name;
    std::function<void(const std::string& folder)> spoil;
  };
  const Case cases[] = {
      {"unrelated", [](const std::string& f) { ASSERT_TRUE(pfs::write_file_atomic(f + "/notes.txt", "x")); }},
      {"truncated",
       [](const std::string& f) {
         auto bytes = pfs::read_file(f + "/bm25.tfts");
         ASSERT_TRUE(bytes.has_value());
         ASSERT_TRUE(pfs::write_file(f + "/bm25.tfts", bytes->substr(0, bytes->size() / 2)));
       }},
      {"other_corpus",
       [](const std::string& f) {
         ASSERT_TRUE(pfs::remove_all(f));
         ASSERT_TRUE(bm25::build_disk_index({"one document only"}, f, kStemmed));
       }},
      {"other_analyzer",
       [](const std::string& f) {
         ASSERT_TRUE(pfs::remove_all(f));
         ASSERT_TRUE(bm25::build_disk_index(kCorpus, f, kPlain));
       }},
      {"plain_file",
       [](const std::string& f) {
         ASSERT_TRUE(pfs::remove_all(f));
         ASSERT_TRUE(pfs::write_file(f, "not a folder"));
       }},
      {"fifo",
       [](const std::string& f) {
         ASSERT_TRUE(pfs::remove_all(f));
         ASSERT_EQ(::mkfifo(f.c_str(), 0666), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string k = key(c.name);
    const std::string folder = index_folder(k);
    if (std::string(c.name) != "unrelated") {
      ASSERT_TRUE(bm25::build_disk_index(kCorpus, folder, kStemmed));
    } else {
      ASSERT_TRUE(pfs::create_dirs(folder));
    }
    c.spoil(folder);
    auto r = cache::build_or_open_bm25_index(kCorpus, k, false, kStemmed);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->status, CacheStatus::Miss);
    EXPECT_EQ(r->value.index->num_docs(), 3u);
    EXPECT_EQ(r->value.index->analyzer_options(), kStemmed);
    EXPECT_EQ(*pfs::list_dir(key_folder(k)), std::vector<std::string>{"search_index"});
    EXPECT_EQ(*pfs::list_dir(folder), std::vector<std::string>{"bm25.tfts"});
  }
}

// The index is built with the analyzer the key names, and queries are analysed with the
// index's own, whatever the process-wide analyzer does meanwhile.
TEST_F(Bm25Cache, IndexAndQueriesKeepTheirAnalyzer) {
  bm25::Bm25SearchConfig c;
  c.index_dir = dir_ + "/idx";
  c.stem_language = "none";
  bm25::configure_search(c);
  auto stemmed = open(kCorpus, key("an"), false, kStemmed);
  EXPECT_EQ(stemmed.value.index->analyzer_options(), kStemmed);
  EXPECT_EQ(stemmed.value.analyze_query("running folders"), (std::vector<std::string>{"run", "folder"}));
  auto plain = open(kCorpus, key("an"), false, kPlain);  // same key, other analyzer: not the same index
  EXPECT_EQ(plain.value.index->analyzer_options(), kPlain);
  EXPECT_EQ(plain.value.analyze_query("running folders"), (std::vector<std::string>{"running", "folders"}));
  auto scores = bm25::score_corpus_cached("running", kCorpus, key("an2"), kStemmed);
  ASSERT_TRUE(scores.has_value());
  EXPECT_GT(scores->at(2), 0.0);
}

TEST_F(Bm25Cache, TildeIndexDir) {
  const char* old = ::getenv("HOME");
  const std::string saved = old ? old : "";
  ::setenv("HOME", (dir_ + "/h").c_str(), 1);
  use_index_dir("~/x");
  EXPECT_EQ(open(kCorpus, key("home")).status, CacheStatus::Miss);
  ::setenv("HOME", saved.c_str(), 1);
  EXPECT_TRUE(pfs::is_dir(dir_ + "/h/x/" + key("home") + "/search_index"));
}

// Another process holds the key's build lock for longer than a builder waits.
TEST_F(Bm25Cache, HeldLockFallsBackToMemoryAfterFiveSeconds) {
  const std::string k = key("held");
  int ready[2], go[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(go), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    auto lock = cache::BuildLock::acquire(key_folder(k));
    char c = lock ? 'y' : 'n';
    (void)!::write(ready[1], &c, 1);
    (void)!::read(go[0], &c, 1);
    ::_exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  const auto t0 = std::chrono::steady_clock::now();
  auto r = open(kCorpus, k);
  const auto waited = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(waited, 5000ms);
  EXPECT_LT(waited, 7000ms);
  EXPECT_EQ(r.status, CacheStatus::MemoryFallback);
  EXPECT_FALSE(pfs::exists(index_folder(k)));
  EXPECT_TRUE(pfs::exists(key_folder(k) + "/.build.lock"));  // the owner's file stays

  const auto t1 = std::chrono::steady_clock::now();
  auto later = open(kCorpus, k);  // the memory handle, at once
  EXPECT_LT(std::chrono::steady_clock::now() - t1, 1000ms);
  EXPECT_EQ(later.status, CacheStatus::MemoryFallback);
  EXPECT_EQ(later.value.index, r.value.index);
  (void)!::write(go[1], &c, 1);
  ::waitpid(child, nullptr, 0);
}

// A builder killed in the middle leaves nothing that opens: the next caller takes its lock
// over at once and builds afresh.
TEST_F(Bm25Cache, KilledBuildLeavesNoIndex) {
  const std::string k = key("killed");
  std::vector<std::string> texts;
  for (int i = 0; i < 400000; ++i) texts.push_back("document number " + std::to_string(i) + " about running tasks");
  const bm25::Corpus big(texts.begin(), texts.end());
  const pid_t child = ::fork();
  if (child == 0) {
    (void)cache::build_or_open_bm25_index(big, k, false, kStemmed);
    ::_exit(0);
  }
  const std::string lock_path = key_folder(k) + "/.build.lock";
  for (int i = 0; i < 1000 && !pfs::exists(lock_path); ++i) std::this_thread::sleep_for(2ms);
  ASSERT_TRUE(pfs::exists(lock_path));
  std::this_thread::sleep_for(20ms);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ASSERT_FALSE(pfs::exists(index_folder(k))) << "the build finished before it could be killed";

  auto r = open(big, k);
  EXPECT_EQ(r.status, CacheStatus::Miss);
  EXPECT_EQ(r.value.index->num_docs(), big.size());
  EXPECT_EQ(*pfs::list_dir(key_folder(k)), std::vector<std::string>{"search_index"});  // its leftovers are gone
}

}  // namespace

namespace {
// Before the hot cache's first use: one BM25 index.
class OneHotIndex : public ::testing::Environment {
  void SetUp() override { cache::configure_memory_cache(*platform::json::parse(R"({"lru_search_indexes": 0})")); }
};
[[maybe_unused]] ::testing::Environment* const kOneHotIndex = ::testing::AddGlobalTestEnvironment(new OneHotIndex);
}  // namespace
