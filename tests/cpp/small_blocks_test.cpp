// Small blocks in per-thread pages: placement, release from any thread, page reuse.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "platform/small_blocks.h"

namespace sb = platform::small_blocks;

namespace {

struct Block {
  unsigned char* p;
  size_t n;
  unsigned char fill;
};

size_t pages_in_use() { return sb::stats().in_use; }

// Runs fn on a fresh thread that gives up its pages when fn returns, as a thread ending does.
template <class Fn>
void on_thread(Fn fn) {
  std::thread([&] {
    fn();
    sb::retire_thread();
  }).join();
}

// A thread that allocates once takes over the pages ended threads left behind.
void collect_abandoned() {
  on_thread([] { sb::release(sb::allocate(16)); });
}

void expect_intact(const Block& b) {
  for (size_t i = 0; i < b.n; ++i) ASSERT_EQ(b.p[i], b.fill) << "block of " << b.n << " bytes, byte " << i;
}

}  // namespace

// First, while nothing is reserved yet: a child process under an address-space limit reserves
// an eighth of it at most, and its blocks still work.
TEST(SmallBlocks, ReservationStaysWithinAnAddressSpaceLimit) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's own reservations exceed any small limit";
#else
  if (sb::stats().reserved != 0) GTEST_SKIP() << "the range is reserved already";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    constexpr rlim_t kLimit = rlim_t{16} << 30;
    rlimit limit{kLimit, kLimit};
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(2);
    void* p = sb::allocate(100);
    if (p == nullptr || !sb::owns(p)) _exit(3);
    const size_t reserved = sb::stats().reserved;
    if (reserved == 0 || reserved > kLimit / 8) _exit(4);
    sb::release(p);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
#endif
}

TEST(SmallBlocks, BlocksAreAlignedDisjointAndOwned) {
  const size_t before = pages_in_use();
  on_thread([&] {
    std::vector<Block> blocks;
    for (int round = 0; round < 3; ++round) {
      for (size_t n = 0; n <= sb::kMaxBlock; ++n) {
        auto* p = static_cast<unsigned char*>(sb::allocate(n));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u) << n;
        EXPECT_TRUE(sb::owns(p));
        EXPECT_TRUE(sb::owns(p + (n == 0 ? 0 : n - 1)));
        const unsigned char fill = static_cast<unsigned char>(n * 7 + round);
        std::memset(p, fill, n);
        blocks.push_back({p, n, fill});
      }
      // Every other block freed, so that the next round reuses freed blocks beside new ones.
      std::vector<Block> kept;
      for (size_t i = 0; i < blocks.size(); ++i) {
        if (i % 2 == 0) {
          sb::release(blocks[i].p);
        } else {
          kept.push_back(blocks[i]);
        }
      }
      blocks = kept;
    }
    // Writing every block in full left every other live block as written.
    for (const Block& b : blocks) expect_intact(b);
    for (const Block& b : blocks) sb::release(b.p);
  });
  EXPECT_EQ(pages_in_use(), before);

  int on_stack = 0;
  void* from_malloc = std::malloc(64);
  EXPECT_FALSE(sb::owns(&on_stack));
  EXPECT_FALSE(sb::owns(from_malloc));
  EXPECT_FALSE(sb::owns(nullptr));
  std::free(from_malloc);
}

TEST(SmallBlocks, PagesOfAnEndedThreadComeBackWhenTheirBlocksDo) {
  const size_t before = pages_in_use();
  std::vector<void*> kept;
  // About 100 pages of blocks, still out when their thread ends.
  on_thread([&] {
    for (int i = 0; i < 100 * 63; ++i) kept.push_back(sb::allocate(1000));
  });
  EXPECT_GE(pages_in_use(), before + 90);
  for (void* p : kept) sb::release(p);
  collect_abandoned();
  EXPECT_EQ(pages_in_use(), before);
}

TEST(SmallBlocks, FreedPagesAreReusedNotReserved) {
  const sb::Stats start = sb::stats();
  for (int round = 0; round < 5; ++round) {
    on_thread([] {
      std::vector<void*> blocks;
      for (int i = 0; i < 100 * 63; ++i) blocks.push_back(sb::allocate(1000));
      for (void* p : blocks) sb::release(p);
    });
  }
  const sb::Stats end = sb::stats();
  EXPECT_EQ(end.in_use, start.in_use);
  EXPECT_LE(end.warm + end.cold, start.warm + start.cold + 110);
}

TEST(SmallBlocks, ThreadsAllocateAndReleaseEachOthersBlocks) {
  const size_t before = pages_in_use();
  constexpr int kThreads = 8;
  std::mutex shared_lock;
  std::vector<Block> shared;  // blocks handed between threads
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 rng(t);
      std::vector<Block> mine;
      for (int i = 0; i < 20000; ++i) {
        const int action = static_cast<int>(rng() % 5);
        if (action < 2) {
          const size_t n = rng() % (sb::kMaxBlock + 1);
          auto* p = static_cast<unsigned char*>(sb::allocate(n));
          ASSERT_NE(p, nullptr);
          const unsigned char fill = static_cast<unsigned char>(rng());
          std::memset(p, fill, n);
          mine.push_back({p, n, fill});
        } else if (action == 2 && !mine.empty()) {
          expect_intact(mine.back());
          sb::release(mine.back().p);
          mine.pop_back();
        } else if (action == 3 && !mine.empty()) {
          std::lock_guard<std::mutex> hold(shared_lock);
          shared.push_back(mine.back());
          mine.pop_back();
        } else {
          Block b{};
          {
            std::lock_guard<std::mutex> hold(shared_lock);
            if (shared.empty()) continue;
            b = shared.back();
            shared.pop_back();
          }
          expect_intact(b);
          sb::release(b.p);
        }
      }
      // Half the blocks outlive their thread.
      std::lock_guard<std::mutex> hold(shared_lock);
      for (size_t i = 0; i < mine.size(); ++i) {
        if (i % 2 == 0) {
          expect_intact(mine[i]);
          sb::release(mine[i].p);
        } else {
          shared.push_back(mine[i]);
        }
      }
      sb::retire_thread();
    });
  }
  for (std::thread& th : threads) th.join();
  for (const Block& b : shared) {
    expect_intact(b);
    sb::release(b.p);
  }
  collect_abandoned();
  EXPECT_EQ(pages_in_use(), before);
}
