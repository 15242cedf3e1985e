// PassLruCache: least recently used first, except that a running pass keeps what it used.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tavik_indexer/cache/pass_lru.h"

namespace cache = tavik_indexer::cache;

namespace {

using Cache = cache::PassLruCache<std::string, int>;

std::string key(int i) { return std::string("k").append(std::to_string(i)); }

// One pass over keys 0..n-1 in order, storing each miss; returns the misses.
int walk(cache::PassClock& clock, Cache& c, int n) {
  const uint64_t pass = clock.begin();
  int misses = 0;
  for (int i = 0; i < n; ++i) {
    if (c.find(key(i)) != nullptr) continue;
    ++misses;
    (void)c.insert(key(i), i, 1);
  }
  clock.end(pass);
  return misses;
}

TEST(PassLruCache, OutsidePassesItIsLeastRecentlyUsed) {
  cache::PassClock clock;
  Cache c(clock, 3);
  c.insert("a", 1);
  c.insert("b", 2);
  c.insert("c", 3);
  ASSERT_NE(c.find("a"), nullptr);
  EXPECT_EQ(c.find("missing"), nullptr);  // a miss changes no order
  EXPECT_EQ(c.insert("d", 4), std::nullopt);
  EXPECT_EQ(c.find("b"), nullptr);  // the least recently used
  EXPECT_EQ(*c.find("a"), 1);
  EXPECT_EQ(c.insert("a", 10), std::optional<int>(1));  // a replacement evicts nothing
  EXPECT_EQ(c.size(), 3u);
  Cache one(clock, 0);  // keeps one entry
  one.insert("x", 1);
  one.insert("y", 2);
  EXPECT_EQ(one.size(), 1u);
  EXPECT_EQ(*one.find("y"), 2);
}

// A walk over more keys than fit misses on every key under plain LRU; here, from the second
// pass on, only on the keys that do not fit.
TEST(PassLruCache, RepeatedWalksMissOnlyWhatDoesNotFit) {
  struct Case {
    int capacity, keys;
  };
  for (const Case& k : {Case{80, 80}, Case{80, 100}, Case{80, 250}, Case{1, 3}}) {
    cache::PassClock clock;
    Cache c(clock, k.capacity);
    EXPECT_EQ(walk(clock, c, k.keys), k.keys);
    for (int pass = 0; pass < 3; ++pass) EXPECT_EQ(walk(clock, c, k.keys), k.keys - k.capacity) << k.keys;
    for (int i = 0; i < k.capacity; ++i) EXPECT_NE(c.find(key(i)), nullptr);
  }
}

TEST(PassLruCache, WhatARunningPassUsedStaysWhatNoPassUsesGoes) {
  cache::PassClock clock;
  Cache c(clock, 2);
  c.insert("old", 0);
  const uint64_t pass = clock.begin();
  c.insert("a", 1);  // evicts nothing: the cache had room
  EXPECT_EQ(c.insert("b", 2), std::nullopt);  // evicts "old", which no running pass used
  EXPECT_EQ(c.find("old"), nullptr);
  EXPECT_EQ(c.insert("c", 3), std::optional<int>(3));  // handed back, nothing evicted
  EXPECT_NE(c.find("a"), nullptr);
  EXPECT_NE(c.find("b"), nullptr);
  // A pass begun later does not free what the older running pass holds.
  const uint64_t later = clock.begin();
  EXPECT_EQ(c.insert("c", 3), std::optional<int>(3));
  clock.end(pass);
  // Only the later pass runs now, and it used neither: a new key evicts the least recently used.
  EXPECT_EQ(c.insert("c", 3), std::nullopt);
  EXPECT_EQ(c.find("a"), nullptr);
  clock.end(later);
  // No pass runs: least recently used first.
  EXPECT_EQ(c.insert("d", 4), std::nullopt);
  EXPECT_EQ(c.find("b"), nullptr);
  EXPECT_NE(c.find("c"), nullptr);
}

TEST(PassLruCache, ByteBounds) {
  cache::PassClock clock;
  Cache c(clock, 10, 100);
  c.insert("a", 1, 40);
  c.insert("b", 2, 40);
  const uint64_t pass = clock.begin();
  ASSERT_NE(c.find("b"), nullptr);
  // Room for 70 bytes means evicting "a" and "b"; "b" is held, so nothing goes.
  EXPECT_EQ(c.insert("big", 3, 70), std::optional<int>(3));
  EXPECT_EQ(c.bytes(), 80u);
  EXPECT_EQ(c.insert("small", 4, 20), std::nullopt);  // fits beside them
  EXPECT_EQ(c.insert("mid", 5, 30), std::nullopt);    // evicts "a", which the pass did not use
  EXPECT_EQ(c.find("a"), nullptr);
  EXPECT_EQ(c.bytes(), 90u);
  // Growing in place keeps the bound, whatever the pass used.
  c.grow("mid", 30);
  EXPECT_LE(c.bytes(), 100u);
  EXPECT_NE(c.find("mid"), nullptr);
  clock.end(pass);
  // Alone, a value over the bound is kept once nothing holds the others.
  EXPECT_EQ(c.insert("huge", 6, 500), std::nullopt);
  EXPECT_EQ(c.size(), 1u);
  EXPECT_EQ(c.bytes(), 500u);
  c.shrink("huge", 1000);
  EXPECT_EQ(c.bytes(), 0u);
  std::vector<std::string> keys;
  c.for_each_key([&](const std::string& k) { keys.push_back(k); });
  EXPECT_EQ(keys, std::vector<std::string>{"huge"});
}

}  // namespace
