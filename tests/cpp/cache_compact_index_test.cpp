// The kept form of a skills index: the whole index given back byte for byte, the search's
// reader answering as over the whole index, and files that would not come back kept as they are.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tavik_indexer/cache/compact_index.h"
#include "tavik_indexer/cache/skills_registry.h"
#include "tavik_indexer/pageindex/document_json.h"
#include "tavik_indexer/pageindex/front_header.h"
#include "tavik_indexer/pageindex/reconstruct.h"
#include "tavik_indexer/skills_io.h"

namespace cache = tavik_indexer::cache;
namespace pi = tavik_indexer::pageindex;
namespace fs = std::filesystem;

namespace {

// One skill source with front matter, a preamble, nested and empty headings, a numbered list, a
// fenced code block and a table, so the built index has many kinds of node and chunk files.
constexpr const char* kSkill = R"(---
name: compact
description: A skill with a bit of everything.
---

Preamble text before the first heading.

# Compact skill

Intro paragraph about widgets. It has two sentences about gadgets.

## Install

1. Run the installer for widgets.
2. Check the gadgets folder.

```bash
python scripts/install.py --widgets input.json
```

## Empty heading

### Deep section

- A list item about widgets and gadgets.
- Another item, with `code` in it.

| Column | Value |
|---|---|
| a | b |
)";

// Each test builds a one-skill catalog from kSkill in its own folder and loads the whole index
// into full_, the reference that every compacted or rebuilt result is compared against.
class CompactIndex : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep runs and tests from sharing a folder.
    dir_ = fs::temp_directory_path() / ("compact_index_test_" + std::to_string(getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_ / "src");
    const std::string source = (dir_ / "src" / "SKILL.md").string();
    std::ofstream(source, std::ios::binary) << kSkill;
    // The "bm25" and "p" given here are the two parts that chunk_index_key's path names.
    auto refs = cache::ensure_skills_registry_from_specs({cache::SkillSourceSpec{source, std::nullopt, std::nullopt}},
                                                         (dir_ / "cat").string(), pi::PageIndexConfig{}, "bm25", "p",
                                                         cache::CachePolicy::Auto);
    ASSERT_TRUE(refs.has_value()) << refs.error();
    // One source spec was given, so exactly one entry ref must come back.
    ASSERT_EQ(refs->size(), 1u);
    ref_ = refs->front();
    auto full = tavik_indexer::skills_io::load_skills_index_from_entry_impl(ref_.entry_dir, ref_.doc_id,
                                                                           ref_.bm25_chunk_dir);
    ASSERT_TRUE(full.has_value()) << full.error();
    full_ = std::move(*full);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string chunk_index_key() const { return "chunks/bm25/p/chunk_index.json"; }

  fs::path dir_;
  cache::SkillEntryRef ref_;
  pi::SkillsIndex full_;
};

// Rebuilds the markdown of one node id or one chunk id; on failure it returns the error as text,
// so an EXPECT_EQ shows it instead of stopping.
std::string rebuilt(const pi::SkillsIndex& index, const std::string& doc_id, bool chunks, uint32_t id) {
  const std::string spec = std::to_string(id);
  pi::reconstruct::Selection selection;
  (chunks ? selection.chunk_id_specs : selection.node_id_specs) = std::span(&spec, 1);
  auto r = pi::reconstruct::reconstruct_skill_markdown(index, doc_id, selection);
  return r ? r->markdown : "error: " + r.error();
}

TEST_F(CompactIndex, TheReaderLeavesOutWhatItNeverReadsAndTheWholeComesBack) {
  const cache::CompactSkillsIndex kept = cache::compact_skills_index(full_);
  const pi::SkillsIndex& reader = *kept.reader;
  EXPECT_FALSE(reader.files.contains("nodes/page_index.json"));
  EXPECT_FALSE(reader.files.contains(chunk_index_key()));
  ASSERT_TRUE(full_.files.contains(chunk_index_key()));
  // Counts the node files the reader holds shorter than the full index; a bool adds 1 or 0.
  size_t cut = 0;
  for (const auto& [key, text] : full_.files) {
    if (!key.starts_with("nodes/n")) continue;
    const std::string& kept_text = reader.files.at(key);
    cut += kept_text.size() < text.size();
    // The kept text must be a prefix of the full file with the same token count read from its
    // front matter, so counting tokens does not need the cut body.
    EXPECT_TRUE(text.starts_with(kept_text)) << key;
    EXPECT_EQ(pi::retrieve::token_count_from_decomposed_frontmatter(kept_text),
              pi::retrieve::token_count_from_decomposed_frontmatter(text));
  }
  EXPECT_GT(cut, 3u);
  size_t full_text = 0, kept_text = 0;
  for (const auto& [key, text] : full_.files) full_text += text.size();
  for (const auto& [key, text] : reader.files) kept_text += text.size();
  // The reader must hold under a third of the full text, e.g. 100 kept bytes against 300 or more.
  EXPECT_LT(kept_text * 3, full_text);
  EXPECT_LT(kept.bytes, cache::skills_index_bytes(full_));
  // The kept form gives back the original index byte for byte.
  EXPECT_EQ(cache::whole_skills_index(kept), full_);

  // Every node and every chunk rebuilds the same passage from the reader.
  std::vector<uint32_t> nodes, chunks;
  const pi::SkillDocument& doc = full_.documents.at(ref_.doc_id);
  pi::document_json::walk_node_ids(doc.structure, nodes);
  pi::document_json::walk_chunk_ids(doc.structure, chunks);
  ASSERT_GT(chunks.size(), 2u);
  // From the reader, every node id and every chunk id must rebuild exactly what the full index
  // rebuilds.
  for (uint32_t id : nodes) EXPECT_EQ(rebuilt(reader, ref_.doc_id, false, id), rebuilt(full_, ref_.doc_id, false, id));
  for (uint32_t id : chunks) EXPECT_EQ(rebuilt(reader, ref_.doc_id, true, id), rebuilt(full_, ref_.doc_id, true, id));
}

// Files that writing again would not give back, and indexes the reader form is not made for,
// are kept as they are.
TEST_F(CompactIndex, WhatWouldNotComeBackIsKeptAsItIs) {
  pi::SkillsIndex edited = full_;
  edited.files[chunk_index_key()] += " ";  // written by another hand
  std::string& page = edited.files["nodes/page_index.json"];
  // A newline after the first character makes page_index.json differ from what writing it again
  // would produce.
  page = page.substr(0, 1).append("\n").append(page, 1);
  std::string& node = edited.files.at("nodes/n2.md");
  // Only the header changes, so the body still matches the node's text and the file is still cut.
  node.insert(node.find("\n---\n"), "\nextra: 1");  // the same body under another header still cuts
  edited.files["nodes/n3.md"] += "tail";  // a body that is not the node's text does not
  const cache::CompactSkillsIndex kept = cache::compact_skills_index(edited);
  EXPECT_EQ(kept.reader->files.at(chunk_index_key()), edited.files.at(chunk_index_key()));
  EXPECT_EQ(kept.reader->files.at("nodes/page_index.json"), edited.files.at("nodes/page_index.json"));
  EXPECT_EQ(kept.reader->files.at("nodes/n3.md"), edited.files.at("nodes/n3.md"));
  EXPECT_LT(kept.reader->files.at("nodes/n2.md").size(), edited.files.at("nodes/n2.md").size());
  // Even with the edited files, the whole index comes back equal to the edited input.
  EXPECT_EQ(cache::whole_skills_index(kept), edited);

  pi::SkillsIndex two = full_;
  // With a second document, compaction keeps everything as it is: nothing to restore and the
  // reader equals the input.
  two.documents.emplace("other", two.documents.at(ref_.doc_id));
  const cache::CompactSkillsIndex whole = cache::compact_skills_index(two);
  EXPECT_TRUE(whole.restored.empty());
  EXPECT_EQ(*whole.reader, two);
}

}  // namespace
