// The skills caches' own figures (cache::skills_cache_stats): asked for without making the
// caches, the accounting of what they keep, and their bounds under registrations, searches and
// stores past them. The program is one process, so the group starts unmade; the first test
// sets the capacities it is made with, and the tests run in order.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/json/parse.h"
#include "tavik_indexer/bm25_search/entry_folder_sources.h"
#include "tavik_indexer/cache/hot.h"
#include "tavik_indexer/cache/memory_config.h"
#include "tavik_indexer/cache/skills_registry.h"
#include "tavik_indexer/pipeline/skills/search_and_select.h"

namespace cache = tavik_indexer::cache;
namespace json = platform::json;
namespace fs = std::filesystem;

namespace {

constexpr uint64_t kChunkFolders = 4;
constexpr uint64_t kSkillsIndexes = 3;
constexpr uint64_t kMergedDocuments = 500;

// prefix + i (appended: g++ 12 misreads "s" + std::to_string(i) under -Wrestrict).
std::string numbered(std::string prefix, int i) {
  prefix += std::to_string(i);
  return prefix;
}

std::map<std::string, cache::SkillsCacheStats> stats_by_name() {
  std::map<std::string, cache::SkillsCacheStats> out;
  for (cache::SkillsCacheStats& s : cache::skills_cache_stats()) out.emplace(s.name, std::move(s));
  return out;
}

// Every cache within both of its bounds.
void expect_within_bounds(const std::map<std::string, cache::SkillsCacheStats>& stats) {
  for (const auto& [name, s] : stats) {
    EXPECT_LE(s.entries, s.capacity) << name;
    EXPECT_LE(s.bytes, s.byte_capacity) << name;
    EXPECT_EQ(s.entries == 0, s.bytes == 0) << name;  // an entry always accounts for something
  }
}

class SkillsCacheFigures : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = fs::temp_directory_path() / numbered("cache_stats_test_", static_cast<int>(getpid()));
    fs::create_directories(dir_);
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }

  // `count` skills, each with sections enough to cut into several chunks, registered under
  // one catalog root; the entries as a search takes them.
  static json::Array register_skills(const std::string& name, int count) {
    std::vector<cache::SkillSourceSpec> specs;
    for (int i = 0; i < count; ++i) {
      const fs::path source = dir_ / name / numbered("s", i) / "SKILL.md";
      fs::create_directories(source.parent_path());
      std::ofstream out(source, std::ios::binary);
      out << "---\nname: skill-" << i << "\ndescription: Widgets and gadgets, skill " << i << ".\n---\n\n# Skill "
          << i << "\n\n";
      for (int section = 0; section < 6; ++section) {
        out << "## Section " << section << "\n\n";
        for (int line = 0; line < 12; ++line) {
          out << "Widgets number " << i << " meet gadgets in section " << section << ", line " << line
              << ", with a sentence long enough to count.\n";
        }
        out << "\n";
      }
      specs.push_back(cache::SkillSourceSpec{source.string(), std::nullopt, std::nullopt});
    }
    auto refs = cache::ensure_skills_registry_from_specs(specs, (dir_ / name / "root").string(),
                                                         tavik_indexer::pageindex::PageIndexConfig{}, "bm25", "p",
                                                         cache::CachePolicy::Auto);
    EXPECT_TRUE(refs.has_value()) << refs.error();
    json::Array entries;
    if (!refs) return entries;
    for (const cache::SkillEntryRef& ref : *refs) {
      json::Object e;
      e.insert_or_assign("entry_dir", json::Value(ref.entry_dir));
      e.insert_or_assign("doc_id", json::Value(ref.doc_id));
      e.insert_or_assign("source_path", json::Value(ref.source_path));
      e.insert_or_assign("cache_key", json::Value(ref.content_sha256));
      if (ref.bm25_chunk_dir) e.insert_or_assign("bm25_chunk_dir", json::Value(*ref.bm25_chunk_dir));
      if (ref.document != nullptr) {
        if (const json::Value* fm = ref.document->get("frontmatter")) e.insert_or_assign("frontmatter", *fm);
      }
      entries.push_back(json::Value(std::move(e)));
    }
    return entries;
  }

  static size_t search_every_skill(const json::Array& entries) {
    tavik_indexer::pipeline::skills::SkillsSearchOptions options;
    options.threshold = 0.0;
    auto r = tavik_indexer::pipeline::skills::search_skills_and_select(
        entries, "widgets gadgets section", options, tavik_indexer::bm25_search::entry_folder_sources());
    EXPECT_TRUE(r.has_value()) << r.error();
    return r ? r->get("matches")->as_array().size() : 0;
  }

  static inline fs::path dir_;
};

TEST_F(SkillsCacheFigures, AreAskedForWithoutMakingTheCaches) {
  EXPECT_TRUE(cache::skills_cache_stats().empty());
  // Asked for before their first use: the settings made now still reach them.
  // Entries are written before registration returns, so none is written after the folder is gone.
  cache::configure_memory_cache(*json::parse(R"({"lru_chunk_bodies": 4, "lru_skills_index": 3,
                                                 "lru_merged_documents": 500, "async_disk_writes": false})"));
  EXPECT_TRUE(cache::skills_cache_stats().empty());
  (void)register_skills("one", 1);

  const std::vector<cache::SkillsCacheStats> all = cache::skills_cache_stats();
  std::vector<std::string> names;
  for (const auto& s : all) names.push_back(s.name);
  EXPECT_EQ(names, (std::vector<std::string>{"chunk_bodies", "merged_documents", "skills_index", "source_prefixes",
                                             "kept_counts"}));
  auto stats = stats_by_name();
  EXPECT_EQ(stats["chunk_bodies"].capacity, kChunkFolders);
  EXPECT_EQ(stats["merged_documents"].capacity, kMergedDocuments);
  EXPECT_EQ(stats["skills_index"].capacity, kSkillsIndexes);
  EXPECT_EQ(stats["source_prefixes"].capacity, kSkillsIndexes);  // beside the skills indexes
  EXPECT_EQ(stats["kept_counts"].capacity, kSkillsIndexes);
  EXPECT_EQ(stats["chunk_bodies"].byte_capacity, cache::kChunkTextBytes);
  EXPECT_EQ(stats["merged_documents"].byte_capacity, cache::kMergedDocumentBytes);
  EXPECT_EQ(stats["skills_index"].byte_capacity, cache::kSkillsIndexBytes);
  EXPECT_EQ(stats["source_prefixes"].byte_capacity, cache::kSourcePrefixBytes);
  EXPECT_EQ(stats["kept_counts"].byte_capacity, cache::kKeptCountBytes);
  uint64_t bounds = 0;
  for (const auto& [name, s] : stats) bounds += s.byte_capacity;
  EXPECT_EQ(bounds, uint64_t{368} << 20);  // the README's "at most 368 MiB"
  EXPECT_EQ(stats["merged_documents"].entries, 1u);
  EXPECT_GT(stats["merged_documents"].bytes, 0u);
  expect_within_bounds(stats);

  // Changing the settings now changes nothing: the caches keep the capacities of their first use.
  cache::configure_memory_cache(
      *json::parse(R"({"lru_chunk_bodies": 100, "lru_skills_index": 100, "async_disk_writes": false})"));
  EXPECT_EQ(stats_by_name()["chunk_bodies"].capacity, kChunkFolders);
  EXPECT_EQ(stats_by_name()["skills_index"].capacity, kSkillsIndexes);
}

// A merged document accounts for its JSON size: storing adds it, replacing its key swaps it.
TEST_F(SkillsCacheFigures, MergedDocumentsAccountForWhatTheyKeep) {
  const uint64_t before = stats_by_name()["merged_documents"].bytes;
  const uint64_t entries = stats_by_name()["merged_documents"].entries;
  const json::Value small = *json::parse(R"({"id": "a", "nodes": [1, 2, "three"]})");
  const json::Value large = *json::parse(R"({"id": "a", "nodes": [1, 2, "three", "a longer text, and more of it"]})");
  (void)cache::store_merged_document("/accounting/e", std::nullopt, small);
  auto stats = stats_by_name();
  EXPECT_EQ(stats["merged_documents"].bytes, before + cache::json_bytes(small));
  EXPECT_EQ(stats["merged_documents"].entries, entries + 1);
  (void)cache::store_merged_document("/accounting/e", std::nullopt, large);
  stats = stats_by_name();
  EXPECT_EQ(stats["merged_documents"].bytes, before + cache::json_bytes(large));
  EXPECT_EQ(stats["merged_documents"].entries, entries + 1);
  (void)cache::store_merged_document("/accounting/e", std::string("v"), small);  // another key
  EXPECT_EQ(stats_by_name()["merged_documents"].bytes,
            before + cache::json_bytes(large) + cache::json_bytes(small));
  expect_within_bounds(stats_by_name());
}

// A search over more skills than the caches hold leaves each at its count bound, and a
// repeated search keeps them there.
TEST_F(SkillsCacheFigures, SearchesPastTheCapacityKeepTheCountBounds) {
  const int skills = 10;
  const json::Array entries = register_skills("ten", skills);
  ASSERT_EQ(entries.size(), static_cast<size_t>(skills));
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(search_every_skill(entries), static_cast<size_t>(skills));
    auto stats = stats_by_name();
    expect_within_bounds(stats);
    EXPECT_EQ(stats["chunk_bodies"].entries, kChunkFolders);
    EXPECT_EQ(stats["skills_index"].entries, kSkillsIndexes);
    EXPECT_GE(stats["merged_documents"].entries, static_cast<uint64_t>(skills));  // all of them fit
    EXPECT_GT(stats["chunk_bodies"].bytes, 0u);
    EXPECT_GT(stats["skills_index"].bytes, 0u);
  }
}

// Stores past a byte bound keep what fits, the most recently stored, and no more.
TEST_F(SkillsCacheFigures, StoresPastTheByteBoundKeepItsBytes) {
  const size_t each = size_t{1} << 20;
  const int stored = static_cast<int>(cache::kMergedDocumentBytes / each) + 20;
  ASSERT_LT(static_cast<uint64_t>(stored), kMergedDocuments);  // the byte bound binds, not the count
  for (int i = 0; i < stored; ++i) {
    (void)cache::store_merged_document(numbered("/bytes/e", i), std::nullopt,
                                       json::Value(std::string(each, static_cast<char>('a' + i % 26))));
  }
  const auto stats = stats_by_name();
  expect_within_bounds(stats);
  const cache::SkillsCacheStats& docs = stats.at("merged_documents");
  EXPECT_LT(docs.entries, static_cast<uint64_t>(stored));
  EXPECT_GT(docs.bytes + 2 * each, docs.byte_capacity);  // full up to about one document
  EXPECT_NE(cache::get_merged_document(numbered("/bytes/e", stored - 1), std::nullopt), nullptr);
  EXPECT_EQ(cache::get_merged_document("/bytes/e0", std::nullopt), nullptr);
}

}  // namespace
