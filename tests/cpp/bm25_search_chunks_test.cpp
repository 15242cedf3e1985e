// Skills search, chunk side: the structure walk and the chunk search over stand-in entries.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "bm25_search_fixture.h"
#include "platform/json/write.h"
#include "tavik_indexer/bm25_search/chunk_search.h"

namespace bs = tavik_indexer::bm25_search;
namespace json = platform::json;
using bm25_search_fixture::entry;
using bm25_search_fixture::FakeEntries;

namespace {

// Parses JSON for a test input; on failure it reports the text and returns a default Value, so the
// test goes on and fails on content instead of stopping.
json::Value parse(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : json::Value();
}

// Runs the chunk search over the fake's sources, with threshold 0.5 and no exclusions unless
// given; on error it reports the message and returns an empty result, so later expectations fail
// instead of reading an empty Result.
bs::ChunkSearchResult search(FakeEntries& fake, json::Array entries, std::string_view query,
                             double threshold = 0.5, std::set<bs::SkillKey> excluded = {}) {
  auto r = bs::search_skill_chunks(entries, query, threshold, excluded, fake.sources());
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
  return r ? std::move(*r) : bs::ChunkSearchResult{};
}

// "doc#id:passed" per trace row.
std::vector<std::string> rows(const bs::ChunkSearchResult& r) {
  std::vector<std::string> out;
  for (const json::Value& row : r.trace_rows) {
    // Passing rows end in "+" and the rest in "-", e.g. "pdf#1+" for chunk 1 of document pdf that
    // met the threshold.
    out.push_back(row.get("doc_id")->as_string() + "#" + row.get("item_id")->as_string() +
                  (row.get("passed")->as_bool() ? "+" : "-"));
  }
  return out;
}

}  // namespace

TEST(WalkStructure, ChunkReferences) {
  const json::Value tree = parse(R"({"kind": "frontmatter", "chunks": [{"chunk_id": 1}], "nodes": [
      {"chunks": [{"chunk_id": 3}, {"chunk_id": 2.0}, {"chunk_id": -1}, {"chunk_id": 18446744073709551615},
                  {"other": 4}, 7],
       "nodes": {"chunks": [{"chunk_id": 9}]}},
      {"kind": "section", "chunks": [{"chunk_id": 5000000000}], "nodes": [{"chunks": [{"chunk_id": 3}]}]}]})");
  std::vector<int64_t> ids;
  bs::walk_structure(tree, ids);
  // Only integral ids within int64 are expected: 2.0 and 18446744073709551615 drop out, while -1
  // and 5000000000 stay. Refs without chunk_id, bare numbers, the root's own chunk 1 and chunk 9
  // under a "nodes" object are not expected. The duplicate 3 is kept in walk order.
  EXPECT_EQ(ids, (std::vector<int64_t>{3, -1, 5000000000, 3}));
  ids.clear();
  // A top-level array is expected to give nothing, even with a chunk reference inside it.
  bs::walk_structure(parse("[{\"chunks\": [{\"chunk_id\": 1}]}]"), ids);
  EXPECT_TRUE(ids.empty());
}

TEST(ChunkSearch, NothingToSearch) {
  FakeEntries fake;
  bs::ChunkSearchResult r = search(fake, {}, "pdf", 0.25);
  EXPECT_EQ(json::write_compact(r.take_json()), R"({"matches":[],"threshold":0.25,"trace_rows":[]})");
  // A non-object, an entry without doc_id and one without entry_dir are all dropped before any
  // source is called, so the log stays empty.
  r = search(fake, {json::Value("x"), parse(R"({"entry_dir": "/e"})"), parse(R"({"doc_id": "d"})")}, "pdf");
  EXPECT_TRUE(r.trace_rows.empty());
  EXPECT_TRUE(fake.log.empty());
}

TEST(ChunkSearch, ScoresTracesAndRebuildsPassingChunks) {
  FakeEntries fake;
  fake.add_skill("/e/pdf", "pdf", {{1, "Merge PDF files."}, {2, "Rotate pages of a PDF."}, {3, "Unrelated words."}});
  fake.add_skill("/e/xls", "xls", {{1, "Spreadsheet formulas."}});
  bs::ChunkSearchResult r =
      search(fake, {entry("/e/pdf", "pdf", "---\nname:   pdf-tools  \n---"), entry("/e/xls", "xls")}, "merge pdf");
  // Only pdf#1 holds both query words, so it scores 1.0 and the xls chunk scores 0.0; at 0.5 only
  // pdf#1 passes.
  EXPECT_EQ(rows(r), (std::vector<std::string>{"pdf#1+", "pdf#2-", "pdf#3-", "xls#1-"}));
  EXPECT_EQ(r.trace_rows[0].get("score")->as_double_exact(), 1.0);
  EXPECT_EQ(r.trace_rows[3].get("score")->as_double_exact(), 0.0);
  EXPECT_EQ(json::write_compact(r.trace_rows[0]).substr(0, 62),
            R"({"doc_id":"pdf","file_path":"/e/pdf/SKILL.md","item_id":"1","p)");
  EXPECT_EQ(r.row_entries, (std::vector<size_t>{0, 0, 0, 1}));
  ASSERT_EQ(r.matches.size(), 1u);
  const bs::SkillMatch& m = r.matches[0];
  // The frontmatter name is trimmed of its surrounding spaces.
  EXPECT_EQ(m.name, "pdf-tools");
  EXPECT_EQ(m.markdown, "# pdf\nMerge PDF files.");
  EXPECT_EQ(m.entry_dir, "/e/pdf");
  EXPECT_EQ(m.file_path, "/e/pdf/SKILL.md");
  EXPECT_EQ(m.score, 1.0);
  EXPECT_EQ(m.token_count, tavik_indexer::tiktoken::count_tokens(m.markdown).value());
  // Each entry is completed, in order, before the one rebuild, and that rebuild asks only for the
  // passing chunk 1.
  EXPECT_EQ(fake.log, (std::vector<std::string>{"complete /e/pdf", "complete /e/xls", "rebuild /e/pdf|pdf:1"}));
}

TEST(ChunkSearch, EqualScoresAllPassAtHalfInEntryAndChunkOrder) {
  FakeEntries fake;
  fake.add_skill("/e/a", "a", {{2, "alpha"}, {1, "beta"}});
  fake.add_skill("/e/b", "b", {{1, "gamma"}});
  bs::ChunkSearchResult r = search(fake, {entry("/e/b", "b"), entry("/e/a", "a")}, "zzz");
  // "zzz" matches no chunk, so every score ties at 0.5 and meets the threshold; rows keep the
  // given entry order (b before a) and chunk id order within an entry.
  EXPECT_EQ(rows(r), (std::vector<std::string>{"b#1+", "a#1+", "a#2+"}));
  EXPECT_EQ(r.trace_rows[0].get("score")->as_double_exact(), 0.5);
  ASSERT_EQ(r.matches.size(), 2u);
  EXPECT_EQ(r.matches[1].markdown, "# a\nbeta\nalpha");
  // A NaN threshold passes nothing and shows null.
  r = search(fake, {entry("/e/a", "a")}, "alpha", std::nan(""));
  // Here a#2 holds the query word and is listed first, so score comes before entry and chunk
  // order.
  EXPECT_EQ(rows(r), (std::vector<std::string>{"a#2-", "a#1-"}));
  EXPECT_TRUE(r.matches.empty());
  EXPECT_EQ(json::write_compact(*r.take_json().get("threshold")), "null");
}

// Every skill file named SKILL.md has the document id "skill": each match must still be
// rebuilt from its own entry's chunks.
TEST(ChunkSearch, SkillsSharingADocumentIdKeepTheirOwnPassages) {
  FakeEntries fake;
  fake.add_skill("/e/one", "skill", {{1, "Merge PDF documents."}});
  fake.add_skill("/e/two", "skill", {{1, "Merge spreadsheet cells."}, {2, "Merge PDF pages."}});
  bs::ChunkSearchResult r =
      search(fake, {entry("/e/one", "skill", "name: one"), entry("/e/two", "skill", "name: two")}, "merge", 0.0);
  // With threshold 0.0 every chunk passes, and each match is rebuilt under its own entry although
  // both documents have the id "skill".
  ASSERT_EQ(r.matches.size(), 2u);
  std::map<std::string, std::string> by_name;
  for (const bs::SkillMatch& m : r.matches) by_name[m.name] = m.entry_dir + " " + m.markdown;
  EXPECT_EQ(by_name["one"], "/e/one # skill\nMerge PDF documents.");
  EXPECT_EQ(by_name["two"], "/e/two # skill\nMerge spreadsheet cells.\nMerge PDF pages.");
}

TEST(ChunkSearch, ChunkFilesAndEntriesThatAreSkipped) {
  FakeEntries fake;
  fake.add_skill("/e/a", "a", {{1, "alpha"}, {2, " \n\t"}, {3, "gamma"}});
  // Chunk 3 loses its file, chunk 1 becomes a bare header and chunk 2 is whitespace, so no row
  // from /e/a is expected.
  fake.files.erase("/e/a/c3.md");
  fake.files["/e/a/c1.md"] = "---\nonly a header\n---";
  // Chunk id -1 is stored as c4294967295.md in the entry's own chunk folder, and its row shows
  // item id 4294967295.
  fake.add_skill("/e/b", "stored-id", {{-1, "last chunk"}}, "/e/b/chunks/bm25/p1");
  // The /e/c document has no "id" and gives no rows; /e/none has no document and is passed over
  // without failing the search.
  fake.documents["/e/c|/e/c"] = parse(R"({"path": "/x", "structure": []})");  // no "id"
  json::Value b = entry("/e/b", "b");
  b.as_object().insert_or_assign("bm25_chunk_dir", "/e/b/chunks/bm25/p1");
  b.as_object().insert_or_assign("source_path", "");
  bs::ChunkSearchResult r = search(fake, {entry("/e/a", "a"), b, entry("/e/c", "c"), entry("/e/none", "n")}, "chunk");
  EXPECT_EQ(rows(r), (std::vector<std::string>{"stored-id#4294967295+"}));
  // The stored document's id and path stand in for the entry's.
  EXPECT_EQ(r.trace_rows[0].get("file_path")->as_string(), "/src/stored-id.md");
  ASSERT_EQ(r.matches.size(), 1u);
  EXPECT_EQ(r.matches[0].name, "stored-id");
  EXPECT_EQ(r.matches[0].entry_dir, "/e/b");
}

TEST(ChunkSearch, ExclusionDuplicatesAndErrors) {
  FakeEntries fake;
  fake.add_skill("/e/a", "a", {{1, "alpha"}});
  fake.add_skill("/e/b", "b", {{1, "beta"}});
  bs::ChunkSearchResult r = search(fake, {entry("/e/a", "a"), entry("/e/a", "a"), entry("/e/b", "b")}, "alpha", 0.5,
                                   {bs::SkillKey("/e/b", "b"), bs::SkillKey("/e/b", "")});
  // The duplicated /e/a entry is scored twice but gives one match, and /e/b is left out by its
  // exclusion key.
  EXPECT_EQ(rows(r), (std::vector<std::string>{"a#1+", "a#1+"}));
  EXPECT_EQ(r.matches.size(), 1u);
  EXPECT_EQ(fake.log.back(), "rebuild /e/a|a:1");

  // A failed completion ends the whole search with that entry's message.
  fake.fail_complete = "/e/b";
  auto failed = bs::search_skill_chunks({entry("/e/a", "a"), entry("/e/b", "b")}, "alpha", 0.5, {}, fake.sources());
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "cannot complete /e/b");

  // A failing rebuild also becomes the search's error.
  fake.add_skill("/e/m", "missing", {{1, "alpha"}});
  failed = bs::search_skill_chunks({entry("/e/m", "missing")}, "alpha", 0.5, {}, fake.sources());
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "Document missing not found");
}
