// Cache settings, the LRU, cache folders and the build lock.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fcntl.h>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/fs.h"
#include "platform/json/parse.h"
#include "tavik_indexer/cache/folders.h"
#include "tavik_indexer/cache/lock.h"
#include "tavik_indexer/cache/lru.h"
#include "tavik_indexer/cache/memory_config.h"

namespace cache = tavik_indexer::cache;
namespace pfs = platform::fs;
using namespace std::chrono_literals;

namespace {

class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = ::testing::TempDir() + "cache_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { (void)pfs::remove_all(dir_); }
  std::string path(const std::string& rel) const { return dir_ + "/" + rel; }
  std::string dir_;
};

// Sets (or with nullptr unsets) an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = ::getenv(name)) old_ = old;
    if (value) ::setenv(name, value, 1); else ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1); else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Runs "+K" (insert K with the step number as value) and "?K" (look K up) in order; returns
// the keys present at the end, in order, each with its value.
std::string run_lru(size_t capacity, const std::string& ops) {
  cache::LruCache<std::string, int> lru(capacity);
  std::istringstream in(ops);
  std::string op;
  std::vector<std::string> seen;
  for (int step = 0; in >> op; ++step) {
    if (op[0] == '+') {
      lru.insert(op.substr(1), step);
    } else {
      (void)lru.get_cloned(op.substr(1));
    }
    if (std::find(seen.begin(), seen.end(), op.substr(1)) == seen.end()) seen.push_back(op.substr(1));
  }
  std::string out;
  for (const auto& k : seen) {
    if (auto v = lru.get_cloned(k)) out += k + "=" + std::to_string(*v) + " ";
  }
  return out;
}

TEST(LruCache, InsertReplaceEvict) {
  struct Row {
    size_t capacity;
    const char* ops;
    const char* left;
  };
  const Row rows[] = {
      {0, "+A +B", "B=1 "},                         // capacity 0 keeps one entry
      {1, "+A +B", "B=1 "},
      {1, "+A +A", "A=1 "},                         // a replacement keeps one entry
      {3, "+A +B +C ?A +D", "A=0 C=2 D=4 "},        // the least recently stored or found goes
      {3, "+A +B +C ?X +D", "B=1 C=2 D=4 "},        // a miss changes no recency
      {3, "+A +B +C +C", "A=0 B=1 C=3 "},           // replacing in a full cache evicts nothing
      {3, "+A +B +C +A +D", "A=3 C=2 D=4 "},        // a replacement counts as a use
      {2, "?A +A ?A +B ?A +C", "A=1 C=5 "},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.ops);
    EXPECT_EQ(run_lru(r.capacity, r.ops), r.left);
  }
  cache::LruCache<std::string, int> lru(2);
  EXPECT_EQ(lru.insert("k", 1), std::nullopt);
  EXPECT_EQ(lru.insert("k", 2), std::optional<int>(1));
  EXPECT_EQ(lru.size(), 1u);
}

TEST(LruCache, ByteBound) {
  cache::LruCache<std::string, int> lru(10, 100);
  lru.insert("a", 1, 40);
  lru.insert("b", 2, 40);
  EXPECT_TRUE(lru.find("a") != nullptr);  // b is now the least recently used
  lru.insert("c", 3, 30);                 // 110 bytes: b goes
  EXPECT_EQ(lru.get_cloned("b"), std::nullopt);
  EXPECT_EQ(lru.bytes(), 70u);
  lru.grow("c", 40);  // 110 again: a goes, never the entry that grew
  EXPECT_EQ(lru.get_cloned("a"), std::nullopt);
  EXPECT_EQ(lru.get_cloned("c"), std::optional<int>(3));
  lru.insert("c", 4, 20);  // a replacement gives its old size back
  EXPECT_EQ(lru.bytes(), 20u);
  lru.insert("big", 5, 500);  // larger than the bound: kept alone
  EXPECT_EQ(lru.size(), 1u);
  EXPECT_EQ(lru.get_cloned("big"), std::optional<int>(5));
}

constexpr const char* kCacheVars[] = {"TAVIK_CACHE_LAZY_REGISTRY",        "TAVIK_CACHE_ASYNC_DISK",
                                      "TAVIK_CACHE_LRU_CHUNK_BODIES",     "TAVIK_CACHE_LRU_MERGED_DOCUMENTS",
                                      "TAVIK_CACHE_LRU_SKILLS_INDEX",     "TAVIK_CACHE_LRU_SEARCH_INDEXES",
                                      "TAVIK_CACHE_LRU_TOOL_CATALOGS"};

TEST(MemoryCacheConfig, EnvironmentRules) {
  std::vector<std::unique_ptr<ScopedEnv>> cleared;
  for (const char* v : kCacheVars) cleared.push_back(std::make_unique<ScopedEnv>(v, nullptr));
  EXPECT_EQ(cache::MemoryCacheConfig::from_env(), cache::MemoryCacheConfig{});
  EXPECT_EQ(cache::MemoryCacheConfig{}, (cache::MemoryCacheConfig{false, true, 1024, 1024, 1024, 32, 128}));

  struct Switch {
    const char* value;
    bool on;
  };
  const Switch switches[] = {{"1", true},     {"true", true},  {" yes\t", true}, {"\u3000true\u00a0", true},
                             {"", false},     {"TRUE", false}, {"Yes", false},   {"on", false},
                             {"0", false},    {"\xff", true}};  // not UTF-8: the default (on) stays
  for (const Switch& s : switches) {
    SCOPED_TRACE(s.value);
    ScopedEnv env("TAVIK_CACHE_ASYNC_DISK", s.value);
    EXPECT_EQ(cache::MemoryCacheConfig::from_env().async_disk_writes, s.on);
  }
  {
    ScopedEnv env("TAVIK_CACHE_LAZY_REGISTRY", "yes");
    EXPECT_TRUE(cache::MemoryCacheConfig::from_env().lazy_registry);
  }

  struct Count {
    const char* value;
    uint64_t n;
  };
  const Count counts[] = {{" +64 ", 64},  {"0", 0},         {"007", 7},   {"18446744073709551615", UINT64_MAX},
                          {"-1", 1024},    {"1e3", 1024},     {"64 words", 1024}, {"18446744073709551616", 1024},
                          {"", 1024},      {"+", 1024},       {"+ 5", 1024}, {"\xff", 1024},
                          {"6\u00a04", 1024}};
  for (const Count& c : counts) {
    SCOPED_TRACE(c.value);
    ScopedEnv env("TAVIK_CACHE_LRU_CHUNK_BODIES", c.value);
    EXPECT_EQ(cache::MemoryCacheConfig::from_env().lru_chunk_bodies, c.n);
    EXPECT_EQ(cache::env_usize("TAVIK_CACHE_LRU_CHUNK_BODIES", 1024), c.n);
  }
  ScopedEnv a("TAVIK_CACHE_LRU_MERGED_DOCUMENTS", "1");
  ScopedEnv b("TAVIK_CACHE_LRU_SKILLS_INDEX", "2");
  ScopedEnv c("TAVIK_CACHE_LRU_SEARCH_INDEXES", "3");
  ScopedEnv d("TAVIK_CACHE_LRU_TOOL_CATALOGS", "4");
  EXPECT_EQ(cache::MemoryCacheConfig::from_env(), (cache::MemoryCacheConfig{false, true, 1024, 1, 2, 3, 4}));
}

TEST(MemoryCacheConfig, ConfigureRows) {
  std::vector<std::unique_ptr<ScopedEnv>> cleared;
  for (const char* v : kCacheVars) cleared.push_back(std::make_unique<ScopedEnv>(v, nullptr));
  ScopedEnv env_tools("TAVIK_CACHE_LRU_TOOL_CATALOGS", "77");
  struct Row {
    const char* config;
    cache::MemoryCacheConfig expected;
  };
  const Row rows[] = {
      {R"({"lru_chunk_bodies": 100, "lru": {"chunk_bodies": 10}})", {false, true, 10, 1024, 1024, 32, 77}},
      {R"({"lru_chunk_bodies": -5, "lru_merged_documents": 10.0, "lazy_registry": 1, "async_disk_writes": "no"})",
       {false, true, 1024, 1024, 1024, 32, 77}},
      {R"({"lazy_registry": true, "async_disk_writes": false, "lru_chunk_bodies": 0, "lru_merged_documents": 1,
           "lru_skills_index": 2, "lru_search_indexes": 3, "lru_tool_catalogs": 4})",
       {true, false, 0, 1, 2, 3, 4}},
      {R"({"lru": {"merged_documents": 5, "skills_index": 6, "search_indexes": 7, "tool_catalogs": 8,
                   "lazy_registry": true}})",
       {false, true, 1024, 5, 6, 7, 8}},
      {R"({"lru": 5, "LRU_CHUNK_BODIES": 3, "lru_tool_catalogs": true})", {false, true, 1024, 1024, 1024, 32, 77}},
      {"null", {false, true, 1024, 1024, 1024, 32, 77}},
      {"[]", {false, true, 1024, 1024, 1024, 32, 77}},
      {"{}", {false, true, 1024, 1024, 1024, 32, 77}},  // after the rows above: back to the environment
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.config);
    auto value = platform::json::parse(r.config);
    ASSERT_TRUE(value.has_value());
    cache::configure_memory_cache(*value);
    EXPECT_EQ(cache::memory_cache_config(), r.expected);
  }
}

TEST(CachePolicy, Words) {
  using P = cache::CachePolicy;
  const std::pair<std::optional<std::string_view>, P> rows[] = {
      {std::nullopt, P::Auto},          {"", P::Auto},           {"mem", P::Auto},
      {"none", P::Auto},                {" Force_Memory\t", P::ForceMemory}, {"memory", P::ForceMemory},
      {"\u00a0memory\u3000", P::ForceMemory}, {"DISK", P::ForceDisk}, {"force_disk", P::ForceDisk},
      {"force-disk", P::Auto},          {"f\u00f6rce_disk", P::Auto},
  };
  for (const auto& [word, policy] : rows) {
    SCOPED_TRACE(word.value_or("<none>"));
    EXPECT_EQ(cache::cache_policy_from_str(word), policy);
  }
}

TEST(CacheFolders, ExpandTilde) {
  ScopedEnv home("HOME", "/h");
  EXPECT_EQ(cache::expand_tilde("~/x"), "/h/x");
  EXPECT_EQ(cache::expand_tilde("~/~/x"), "/h/x");
  EXPECT_EQ(cache::expand_tilde("~/a\xff"), "/h/a\uFFFD");
  EXPECT_EQ(cache::expand_tilde("~"), "~");
  EXPECT_EQ(cache::expand_tilde("~name/x"), "~name/x");
  EXPECT_EQ(cache::expand_tilde("/a/~/x\xff"), "/a/~/x\xff");
  {
    ScopedEnv empty("HOME", "");
    ScopedEnv profile("USERPROFILE", "/p");
    EXPECT_EQ(cache::expand_tilde("~/x"), "/p/x");
  }
  ScopedEnv none("HOME", nullptr);
  ScopedEnv no_profile("USERPROFILE", nullptr);
  EXPECT_EQ(cache::expand_tilde("~/x"), "~/x");
}

TEST_F(TempDir, DiskAvailable) {
  ScopedEnv no_force(cache::kForceMemoryEnv, nullptr);
  EXPECT_TRUE(cache::disk_available(dir_));
  EXPECT_EQ(pfs::list_dir(dir_)->size(), 0u);  // the probe is gone

  ASSERT_TRUE(pfs::write_file(path("file"), "x"));
  EXPECT_FALSE(cache::disk_available(path("file")));
  EXPECT_FALSE(cache::disk_available(path("file/sub")));  // its parent is no folder

  // A missing folder under missing parents: the parents appear, the folder does not.
  EXPECT_TRUE(cache::disk_available(path("p/q/leaf")));
  EXPECT_TRUE(pfs::is_dir(path("p/q")));
  EXPECT_FALSE(pfs::exists(path("p/q/leaf")));

  // A probe left behind by someone else does not get in the way.
  ASSERT_TRUE(pfs::write_file(path(cache::kProbeFileName), ""));
  EXPECT_TRUE(cache::disk_available(dir_));

  EXPECT_FALSE(cache::disk_available(""));
  EXPECT_FALSE(cache::disk_available("single_relative_name_that_does_not_exist"));

  // The system would take a path with a NUL byte as its part before the NUL: such a folder is
  // not usable, and nothing is created at that shorter path.
  EXPECT_FALSE(cache::disk_available(path("cut") + std::string(1, '\0') + "rest/entries/leaf"));
  EXPECT_FALSE(pfs::exists(path("cut")));

  {
    ScopedEnv force(cache::kForceMemoryEnv, "");
    EXPECT_FALSE(cache::disk_available(dir_));
  }
  if (::geteuid() != 0) {  // root writes anywhere
    ASSERT_EQ(::chmod(dir_.c_str(), 0555), 0);
    EXPECT_FALSE(cache::disk_available(dir_));
    ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
  }
}

std::string lock_owner(const std::string& lock_path) { return pfs::read_file(lock_path).value_or("<none>"); }

TEST_F(TempDir, BuildLockInOneProcess) {
  const std::string folder = path("a/b");
  const std::string lock_path = folder + "/.build.lock";
  const std::string me = std::to_string(::getpid()) + "\n";
  {
    auto lock = cache::BuildLock::acquire(folder);
    ASSERT_TRUE(lock.has_value()) << lock.error();
    EXPECT_EQ(lock_owner(lock_path), me);
    struct stat st;
    ASSERT_EQ(::stat(lock_path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~[] { mode_t m = ::umask(0); ::umask(m); return m; }());

    // A second owner in this process waits and gives up, leaving the file alone.
    const auto t0 = std::chrono::steady_clock::now();
    auto second = cache::BuildLock::acquire(folder, 200ms);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 200ms);
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error(), "File exists (os error 17)");
    EXPECT_EQ(lock_owner(lock_path), me);
  }
  EXPECT_FALSE(pfs::exists(lock_path));

  // A waiter takes the lock once its owner lets go.
  std::optional<cache::BuildLock> first(*cache::BuildLock::acquire(folder));
  std::thread release([&] {
    std::this_thread::sleep_for(150ms);
    first.reset();
  });
  auto waited = cache::BuildLock::acquire(folder, 3000ms);
  release.join();
  ASSERT_TRUE(waited.has_value()) << waited.error();
  EXPECT_TRUE(pfs::exists(lock_path));

  // An owner whose file was replaced under it leaves the successor's file in place.
  ASSERT_TRUE(pfs::remove_file(lock_path));
  {
    auto successor = cache::BuildLock::acquire(folder, 0ms);
    ASSERT_TRUE(successor.has_value()) << successor.error();
    waited = std::unexpected(std::string("released"));  // the first owner goes
    EXPECT_TRUE(pfs::exists(lock_path));
  }
  EXPECT_FALSE(pfs::exists(lock_path));

  ASSERT_TRUE(pfs::write_file(path("plain"), "x"));
  auto refused = cache::BuildLock::acquire(path("plain/sub"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "Not a directory (os error 20)");
}

// Many threads: never two owners at once.
TEST_F(TempDir, BuildLockExcludesThreads) {
  std::atomic<int> inside{0}, most{0}, done{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5; ++i) {
        auto lock = cache::BuildLock::acquire(dir_, 10000ms);
        if (!lock) continue;
        most = std::max(most.load(), ++inside);
        std::this_thread::sleep_for(2ms);
        --inside;
        ++done;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(most.load(), 1);
  EXPECT_EQ(done.load(), 30);
}

// A child process that takes the lock, reports, and waits to be told to go (or killed).
pid_t hold_lock_in_child(const std::string& folder, int& go_fd) {
  int ready[2], go[2];
  EXPECT_EQ(::pipe(ready), 0);
  EXPECT_EQ(::pipe(go), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ready[0]);
    ::close(go[1]);
    auto lock = cache::BuildLock::acquire(folder);
    char c = lock ? 'y' : 'n';
    (void)!::write(ready[1], &c, 1);
    (void)!::read(go[0], &c, 1);
    lock = std::unexpected(std::string());  // release before leaving
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(go[0]);
  char c = 0;
  EXPECT_EQ(::read(ready[0], &c, 1), 1);
  EXPECT_EQ(c, 'y');
  ::close(ready[0]);
  go_fd = go[1];
  return pid;
}

TEST_F(TempDir, BuildLockAcrossProcesses) {
  const std::string lock_path = path(".build.lock");
  int go = -1;
  pid_t child = hold_lock_in_child(dir_, go);
  EXPECT_EQ(lock_owner(lock_path), std::to_string(child) + "\n");
  auto refused = cache::BuildLock::acquire(dir_, 300ms);
  EXPECT_FALSE(refused.has_value());

  // Its owner killed, the file is taken over at once.
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::close(go);
  ASSERT_TRUE(pfs::exists(lock_path));
  {
    // No wait allowed: only a lock taken on the first try succeeds.
    auto taken = cache::BuildLock::acquire(dir_, 0ms);
    ASSERT_TRUE(taken.has_value()) << taken.error();
    EXPECT_EQ(lock_owner(lock_path), std::to_string(::getpid()) + "\n");
  }
  EXPECT_FALSE(pfs::exists(lock_path));

  // A file with no owner and a modification time in the future is taken over at once too.
  ASSERT_TRUE(pfs::write_file(lock_path, "999999\n"));
  struct timeval future[2];
  ::gettimeofday(&future[0], nullptr);
  future[0].tv_sec += 86400;
  future[1] = future[0];
  ASSERT_EQ(::utimes(lock_path.c_str(), future), 0);
  EXPECT_TRUE(cache::BuildLock::acquire(dir_, 0ms).has_value());

  // A live owner elsewhere: the lock passes on when it lets go.
  child = hold_lock_in_child(dir_, go);
  std::thread release([&] {
    std::this_thread::sleep_for(100ms);
    char c = 'g';
    (void)!::write(go, &c, 1);
  });
  auto after = cache::BuildLock::acquire(dir_, 3000ms);
  release.join();
  ::waitpid(child, nullptr, 0);
  ::close(go);
  ASSERT_TRUE(after.has_value()) << after.error();
}

}  // namespace
