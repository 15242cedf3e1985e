// Skills search, selection side: frontmatter and name rules, the skills block, and greedy
// selection under a token budget over a stand-in passage builder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "platform/json/parse.h"
#include "platform/json/write.h"
#include "platform/number_text.h"
#include "tavik_indexer/bm25/score_text.h"
#include "tavik_indexer/bm25_search/greedy_select.h"
#include "tavik_indexer/bm25_search/piece_token_counter.h"
#include "tavik_indexer/bm25_search/skill_entry.h"
#include "tavik_indexer/bm25_search/skill_match.h"
#include "tavik_indexer/bm25_search/skills_block.h"
#include "tavik_indexer/tiktoken/tiktoken.h"

namespace bs = tavik_indexer::bm25_search;
namespace tk = tavik_indexer::tiktoken;
namespace json = platform::json;

namespace {

// The fixed text render_skills_block puts before the <agent-skills> element. An empty match list
// renders as an empty string, without this text.
const std::string kNote =
    "Based on the user query added chunks of descriptions of skills (not entire skill). The entire skill could be "
    "retrieved with the file path, though in most cases it likely excessive.";

json::Value parse(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : json::Value();
}

// Counts tokens under the encoding currently configured. A failed count is taken as 1 so that the
// test does not throw on an empty optional.
size_t count(std::string_view text) { return tk::count_tokens(text).value_or(1); }

// Builds a SkillMatch with the fixed doc_id "d" and, by default, a score of 1.0. Every other field
// keeps its default.
bs::SkillMatch match(std::string name, std::string path, std::string markdown, double score = 1.0) {
  bs::SkillMatch m;
  m.doc_id = "d";
  m.name = std::move(name);
  m.file_path = std::move(path);
  m.markdown = std::move(markdown);
  m.score = score;
  return m;
}

}  // namespace

// Frontmatter is removed only when the text starts with "---\n" and a later line starts with
// "---". The cases show what follows that: the closing dashes and any line feeds after them are
// dropped, but "\r\n", a space or a fourth dash stays. An unclosed block, a short text, or dashes
// that are not at the start leave the text unchanged.
TEST(StripFrontmatter, Cases) {
  struct Case {
    std::string text, expected;
  } cases[] = {
      {"---\nname: a\n---\n\n\nBody", "Body"},
      {"---\nname: a\nnever closed", "---\nname: a\nnever closed"},
      {"--", "--"},
      {"Body\n---\nmore", "Body\n---\nmore"},
      {"---\nx\n---\r\nBody", "\r\nBody"},
      {"---\nx\n----y", "-y"},
      {"---\nx\n---", ""},
      {"---\nx\n---\n \nBody", " \nBody"},
  };
  for (const Case& c : cases) EXPECT_EQ(bs::strip_frontmatter(c.text), c.expected) << c.text;
}

// Only a line that starts exactly with lowercase "name:" counts. The first such line wins, even
// when its value is empty. The value is trimmed of both ASCII and ideographic spaces. A leading
// "---" line and CRLF endings are handled. An indented or capitalised key gives nullopt.
TEST(NameFromFrontmatter, FirstNameLineWins) {
  struct Case {
    std::string frontmatter;
    std::optional<std::string> expected;
  } cases[] = {
      {"---\nname:   pdf-tools  \n---", "pdf-tools"},
      {"name: a\r\nname: b", "a"},
      {"name:\nname: later", ""},
      {" name: indented", std::nullopt},
      {"Name: capital", std::nullopt},
      {"title: x", std::nullopt},
      {"name:\u3000wide\u3000", "wide"},
  };
  for (const Case& c : cases) EXPECT_EQ(bs::name_from_frontmatter(c.frontmatter), c.expected) << c.frontmatter;
}

// Of the nine elements, three survive: the objects whose entry_dir and doc_id are both strings,
// even empty ones. bm25_chunk_dir falls back to entry_dir. A non-string frontmatter becomes
// nullopt, and a null source_path becomes "".
TEST(ParseEntries, RequiredKeysAndDefaults) {
  const json::Value entries = parse(R"([
    {"entry_dir": "e1", "doc_id": "a", "source_path": "s", "frontmatter": "f", "cache_key": "k",
     "bm25_chunk_dir": "c"},
    {"entry_dir": "e2", "doc_id": "b", "frontmatter": 3, "source_path": null},
    {"entry_dir": "e3"}, {"doc_id": "x"}, {"entry_dir": 1, "doc_id": "y"}, 5, "s",
    {"entry_dir": "", "doc_id": ""}])");
  const auto parsed = bs::parse_entries(entries.as_array());
  ASSERT_EQ(parsed.size(), 3u);
  EXPECT_EQ(parsed[0].bm25_chunk_dir, "c");
  EXPECT_EQ(parsed[0].frontmatter, "f");
  EXPECT_EQ(parsed[0].cache_key, "k");
  EXPECT_EQ(parsed[1].bm25_chunk_dir, "e2");
  EXPECT_EQ(parsed[1].frontmatter, std::nullopt);
  EXPECT_EQ(parsed[1].source_path, "");
  EXPECT_EQ(parsed[2].entry_dir, "");
}

// A match with an empty name gets no name attribute. A match whose body is empty after the
// frontmatter is stripped is left out of the block. A block holding only such matches still gets
// the note and an empty element. Leading blank lines of a body that has no frontmatter are
// dropped.
TEST(SkillsBlock, ExactText) {
  const std::vector<bs::SkillMatch> matches = {
      match("pdf", "/s/pdf/SKILL.md", "---\nname: pdf\n---\n\n# PDF\nUse it."),
      match("", "/s/x.md", "\n\nJust text"),
      match("empty", "/s/e.md", "---\nname: empty\n---\n\n"),
  };
  EXPECT_EQ(bs::render_skills_block(matches), kNote +
                                                  "\n\n<agent-skills>\n"
                                                  "<skill name=\"pdf\" path=\"/s/pdf/SKILL.md\">\n# PDF\nUse it.\n</skill>\n"
                                                  "<skill path=\"/s/x.md\">\nJust text\n</skill>\n"
                                                  "</agent-skills>");
  EXPECT_EQ(bs::render_skills_block({}), "");
  EXPECT_EQ(bs::render_skills_block(std::vector{matches[2]}), kNote + "\n\n<agent-skills>\n</agent-skills>");
}

// In attribute values, the characters ", < and & are escaped and > is not. This is enough to stop
// a name such as "</skill>" from closing the element.
TEST(SkillsBlock, AttributeValuesAreEscaped) {
  const std::vector<bs::SkillMatch> matches = {match("a\"b</skill>&c", "p\"<&>.md", "Body")};
  EXPECT_EQ(bs::render_skills_block(matches),
            kNote + "\n\n<agent-skills>\n<skill name=\"a&quot;b&lt;/skill>&amp;c\" path=\"p&quot;&lt;&amp;>.md\">\n"
                    "Body\n</skill>\n</agent-skills>");
}

// In this text, a cut is made only where line feeds are followed by a letter. There is no cut
// before "/", "<" or a space. after_line_feeds (o200k_base) keeps the whole run of line feeds with
// the piece before. before_last_line_feed (p50k_base) moves the last line feed of the run into the
// next piece.
TEST(PieceTokenCounter, CutsPerEncodingFamily) {
  using Cuts = bs::PieceCuts;
  const std::string text = "# A\n\nBody.\nMore\n/path\n<|endoftext|>\n x\n";
  auto joined = [](const std::vector<std::string_view>& pieces) {
    std::vector<std::string> out(pieces.begin(), pieces.end());
    return out;
  };
  EXPECT_EQ(joined(bs::PieceTokenCounter::pieces(text, Cuts::after_line_feeds)),
            (std::vector<std::string>{"# A\n\n", "Body.\n", "More\n/path\n<|endoftext|>\n x\n"}));
  EXPECT_EQ(joined(bs::PieceTokenCounter::pieces(text, Cuts::before_last_line_feed)),
            (std::vector<std::string>{"# A\n", "\nBody.", "\nMore\n/path\n<|endoftext|>\n x\n"}));
  EXPECT_EQ(joined(bs::PieceTokenCounter::pieces(text, Cuts::none)), (std::vector<std::string>{text}));
  EXPECT_EQ(bs::piece_cuts_for("o200k_base"), Cuts::after_line_feeds);
  EXPECT_EQ(bs::piece_cuts_for("p50k_base"), Cuts::before_last_line_feed);
}

// Counting in pieces must give exactly the count of the whole text, under every published
// encoding, with special tokens recognised or not.
TEST(PieceTokenCounter, AgreesWithCountingTheWholeText) {
  const char* pieces[] = {"# Heading", "Some prose.", "  indented  ", "trailing   ", "punct!?.", "<|endoftext|>",
                          "```\ncode()\n```", "caf\xc3\xa9 \xe6\x97\xa5", "1234567", "\n\nblank\n\n", "---",
                          "a/b/c", "'s 'll", "\t\ttabs", ">\n<", "</skill>", "\n", "\n\n", "\r\n", " ",
                          "\n/path", "x\xc2\xa0\ny", "\xe3\x80\x80", "x\n \ny", "42\n\n7", "'S", "##",
                          "\n\n\n\n", "<|", "|>"};
  // The fixed seed makes the 1500 texts per encoding repeatable. Each text joins one to eight
  // fragments, with line feeds, CRLF, non-breaking and ideographic spaces, digit runs,
  // contractions and special-token markers meeting at random.
  std::mt19937 rng(11);
  for (const tk::TiktokenConfig& config :
       {tk::TiktokenConfig{"cl100k_base", false}, tk::TiktokenConfig{"o200k_base", true},
        tk::TiktokenConfig{"p50k_base", false}, tk::TiktokenConfig{"r50k_base", false},
        tk::TiktokenConfig{"r50k_base", true}}) {
    // configure_and_refresh changes the encoding for the whole process. The counter is created
    // after each change, and the default configuration is restored at the end so that later tests
    // see the default.
    tk::configure_and_refresh(config);
    bs::PieceTokenCounter counter;
    for (int i = 0; i < 1500; ++i) {
      std::string text;
      for (unsigned k = 0, n = 1 + rng() % 8; k < n; ++k) text += pieces[rng() % std::size(pieces)];
      ASSERT_EQ(counter.count(text), tk::count_tokens(text).value()) << config.encoding << " " << text;
    }
  }
  tk::configure_and_refresh(tk::TiktokenConfig{});
}

// ---------------------------------------------------------------------------------------
// Greedy selection over a stand-in builder: the passage of a skill is the text of each of
// its requested items, in the order requested, separated by blank lines.

namespace {

// Builds passages from the items map. Each request is logged as "doc:id,id". Unknown or empty
// items are skipped, and the rest are joined by blank lines in the order requested. If no text
// remains, no match is returned. The name comes from the frontmatter's name line when there is
// one, else from the doc id. A request for fail_doc fails.
struct FakeSkills {
  // (doc_id, item id) -> item text
  std::map<std::pair<std::string, std::string>, std::string> items;
  std::vector<std::string> requests;  // "doc_id:id,id" per call
  std::string fail_doc;

  bs::MatchBuilder builder() {
    // The lambda captures this, so the FakeSkills must outlive the builder. It is also why every
    // call appends to the same requests log.
    return [this](const bs::MatchRequest& r) -> platform::Result<std::optional<bs::SkillMatch>> {
      std::string log = std::string(r.doc_id) + ":";
      for (size_t i = 0; i < r.item_ids.size(); ++i) log += (i ? "," : "") + r.item_ids[i];
      requests.push_back(log);
      if (r.doc_id == fail_doc) return platform::fail("Document " + fail_doc + " not found");
      std::string markdown;
      for (const std::string& id : r.item_ids) {
        auto it = items.find({std::string(r.doc_id), id});
        if (it == items.end() || it->second.empty()) continue;
        if (!markdown.empty()) markdown += "\n\n";
        markdown += it->second;
      }
      if (markdown.empty()) return std::optional<bs::SkillMatch>();
      bs::SkillMatch m;
      m.doc_id = r.doc_id;
      m.entry_dir = r.entry_dir;
      m.file_path = r.file_path;
      m.markdown = markdown;
      m.name = r.frontmatter ? bs::name_from_frontmatter(*r.frontmatter).value_or(std::string(r.doc_id))
                             : std::string(r.doc_id);
      m.score = r.score;
      // At least one token, so a non-empty passage never costs nothing.
      m.token_count = std::max<size_t>(1, count(markdown));
      return std::optional(std::move(m));
    };
  }
};

// Builds a search row in which entry_dir and file_path are both derived from the doc id. For
// example, doc "a" gives "/e/a" and "/s/a.md", so all rows of one document share both.
json::Value survivor(std::string_view doc, std::string_view id, double score, bool passed = true) {
  json::Object o;
  o.insert_or_assign("doc_id", std::string(doc));
  o.insert_or_assign("entry_dir", "/e/" + std::string(doc));
  o.insert_or_assign("file_path", "/s/" + std::string(doc) + ".md");
  o.insert_or_assign("item_id", std::string(id));
  o.insert_or_assign("passed", passed);
  o.insert_or_assign("score", score);
  return o;
}

// Runs the greedy selection. A failure is recorded as a test failure with its text, and an empty
// selection is returned.
bs::SkillSelection select(FakeSkills& skills, json::Array survivors, int64_t max_tokens,
                          std::string_view item_kind = "chunk") {
  auto r = bs::greedy_select_skill_items(std::move(survivors), item_kind, max_tokens, skills.builder());
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
  return r ? std::move(*r) : bs::SkillSelection{};
}

// Writes each trace row as "file_path#item_id", followed by "+" if it passed or "-" if it did not.
std::vector<std::string> trace_summary(const json::Array& trace) {
  std::vector<std::string> out;
  for (const json::Value& row : trace) {
    out.push_back(row.get("file_path")->as_string() + "#" + row.get("item_id")->as_string() +
                  (row.get("passed")->as_bool() ? "+" : "-"));
  }
  return out;
}

}  // namespace

// The filter drops: rows that did not pass; a passed flag stored as the number 1; an empty item
// id; and a non-object. Duplicates of (doc, item) keep the higher score, 0.7. For the tie at 0.9,
// /s/a.md comes before /s/b.md although b came first in the input. None of these items has text,
// so each passage is empty and costs nothing, and all three rows pass.
TEST(GreedySelect, FiltersDeduplicatesAndOrdersCandidates) {
  FakeSkills skills;
  json::Value dup_low = survivor("a", "1", 0.4);
  json::Value dup_high = survivor("a", "1", 0.7);
  json::Value tie_b = survivor("b", "2", 0.9);
  json::Value tie_a = survivor("a", "3", 0.9);
  json::Value failed = survivor("c", "1", 1.0, false);
  json::Value no_item = survivor("c", "", 1.0);
  json::Value passed_one = survivor("c", "2", 1.0);
  passed_one.as_object().insert_or_assign("passed", 1u);
  json::Array survivors = {dup_low, dup_high, tie_b, tie_a, failed, no_item, passed_one, json::Value("x")};
  bs::SkillSelection s = select(skills, survivors, 1000000);
  EXPECT_EQ(trace_summary(s.budget_trace),
            (std::vector<std::string>{"/s/a.md#3+", "/s/b.md#2+", "/s/a.md#1+"}));
  EXPECT_EQ(s.budget_trace[2].get("score")->as_double_exact(), 0.7);
  // Equal scores: the first one stays.
  json::Value eq_first = survivor("a", "1", 0.5);
  eq_first.as_object().insert_or_assign("marker", "first");
  s = select(skills, json::Array{eq_first, survivor("a", "1", 0.5)}, 1000000);
  ASSERT_EQ(s.selected.size(), 1u);
  EXPECT_EQ(s.selected[0].get("marker")->as_string(), "first");
  // A held survivor without a numeric score is replaced by any later one.
  json::Value no_score = survivor("a", "1", 0.0);
  no_score.as_object().insert_or_assign("score", "0.9");
  s = select(skills, json::Array{no_score, survivor("a", "1", 0.1)}, 1000000);
  EXPECT_EQ(s.budget_trace[0].get("score")->as_double_exact(), 0.1);
  // Nothing to try.
  s = select(skills, json::Array{failed, json::Value(nullptr)}, 1000000);
  // With no candidate left, take_json still gives all three arrays, each empty.
  EXPECT_EQ(json::write_compact(s.take_json()), R"({"budget_trace":[],"matches":[],"selected":[]})");
}

// Each request carries every id already taken for the document plus the new one. The ids are in
// numeric order, so 9 comes before 10. The non-numeric "x" comes before both.
TEST(GreedySelect, ItemIdsReachTheBuilderInNumericOrder) {
  FakeSkills skills;
  skills.items = {{{"a", "10"}, "ten"}, {{"a", "9"}, "nine"}, {{"a", "x"}, "ex"}};
  select(skills, json::Array{survivor("a", "10", 0.9), survivor("a", "9", 0.8), survivor("a", "x", 0.7)}, 1000000);
  EXPECT_EQ(skills.requests, (std::vector<std::string>{"a:10", "a:9,10", "a:x,9,10"}));
}

// item 2 is two hundred words, too long for what is left of the budget once item 1 is in. It is
// rejected, and the short "Beta." from the next document still fits.
TEST(GreedySelect, BudgetSkipsACandidateThatOverflowsAndTakesALaterOne) {
  FakeSkills skills;
  const std::string long_text(400, 'w');
  std::string words;
  for (int i = 0; i < 200; ++i) words += " word" + std::to_string(i);
  skills.items = {{{"a", "1"}, "Alpha one."}, {{"a", "2"}, words}, {{"b", "1"}, "Beta."}};
  json::Array survivors = {survivor("a", "1", 0.9), survivor("a", "2", 0.8), survivor("b", "1", 0.7)};
  // The budget the first two candidates need, less one.
  bs::SkillMatch first = match("a", "/s/a.md", "Alpha one.");
  // The builder names a skill from doc "a" as "a" with path "/s/a.md". So this single-match block
  // is the same block the first try counts, and row 0 must report exactly `one` tokens.
  const size_t one = count(bs::render_skills_block(std::vector{first}));
  bs::SkillSelection s = select(skills, survivors, static_cast<int64_t>(one + 40));
  EXPECT_EQ(trace_summary(s.budget_trace),
            (std::vector<std::string>{"/s/a.md#1+", "/s/a.md#2-", "/s/b.md#1+"}));
  EXPECT_EQ(s.budget_trace[0].get("tokens")->as_u64(), one);
  for (const json::Value& row : s.budget_trace) {
    if (row.get("passed")->as_bool()) {
      EXPECT_LE(row.get("tokens")->as_u64(), one + 40);
    }
  }
  // Only item 1 of document a was taken, so its match holds that text alone, with its score of
  // 0.9.
  ASSERT_EQ(s.matches.size(), 2u);
  EXPECT_EQ(s.matches[0].markdown, "Alpha one.");
  EXPECT_EQ(s.matches[0].score, 0.9);
  // The third row counts the block with both skills in it.
  EXPECT_EQ(s.budget_trace[2].get("tokens")->as_u64(), count(bs::render_skills_block(s.matches)));
  ASSERT_EQ(s.selected.size(), 2u);
  EXPECT_EQ(s.selected[1].get("doc_id")->as_string(), "b");
}

// "Alpha." costs at least one token, so a zero budget rejects it.
TEST(GreedySelect, ZeroAndNegativeBudgets) {
  FakeSkills skills;
  skills.items = {{{"a", "1"}, "Alpha."}};
  bs::SkillSelection s = select(skills, json::Array{survivor("a", "1", 0.9)}, 0);
  EXPECT_EQ(trace_summary(s.budget_trace), (std::vector<std::string>{"/s/a.md#1-"}));
  EXPECT_TRUE(s.matches.empty());
  EXPECT_TRUE(s.selected.empty());
  // An empty passage with nothing else selected costs nothing and passes.
  s = select(skills, json::Array{survivor("a", "7", 0.9)}, 0);
  EXPECT_EQ(trace_summary(s.budget_trace), (std::vector<std::string>{"/s/a.md#7+"}));
  EXPECT_EQ(s.budget_trace[0].get("tokens")->as_u64(), 0u);
  EXPECT_TRUE(s.matches.empty());
  EXPECT_EQ(s.selected.size(), 1u);
  s = select(skills, json::Array{survivor("a", "7", 0.9)}, -1);
  EXPECT_EQ(trace_summary(s.budget_trace), (std::vector<std::string>{"/s/a.md#7-"}));
}

// The trace row carries file_path, item_id, the item_kind passed in, passed, score and tokens; it
// has no doc_id. The numeric score 1 is read as 1.0 and is tried first. The NaN score comes after
// it and shows as null. The frontmatter on row one names the match, and the ids are joined in
// numeric order.
TEST(GreedySelect, TraceRowsAndMatchFields) {
  FakeSkills skills;
  skills.items = {{{"a", "1"}, "Alpha."}, {{"a", "2"}, "More."}};
  json::Value one = survivor("a", "1", std::numeric_limits<double>::quiet_NaN());
  json::Value two = survivor("a", "2", 0.0);
  two.as_object().insert_or_assign("score", 1u);
  one.as_object().insert_or_assign("frontmatter", "name: alpha-skill");
  bs::SkillSelection s = select(skills, json::Array{one, two}, 100000, "node");
  ASSERT_EQ(s.budget_trace.size(), 2u);
  const uint64_t tokens = s.budget_trace[0].get("tokens")->as_u64();
  EXPECT_EQ(json::write_compact(s.budget_trace[0]),
            R"({"file_path":"/s/a.md","item_id":"2","item_kind":"node","passed":true,"score":1.0,"tokens":)" +
                std::to_string(tokens) + "}");
  EXPECT_TRUE(s.budget_trace[1].get("score")->is_null());
  ASSERT_EQ(s.matches.size(), 1u);
  EXPECT_EQ(s.matches[0].name, "alpha-skill");
  EXPECT_EQ(s.matches[0].markdown, "Alpha.\n\nMore.");
  EXPECT_EQ(s.matches[0].score, 1.0);  // the NaN score is passed over
}

// The builder's error for document b comes back unchanged, and no partial selection is returned.
TEST(GreedySelect, BuilderErrorEndsTheCall) {
  FakeSkills skills;
  skills.items = {{{"a", "1"}, "Alpha."}};
  skills.fail_doc = "b";
  auto r = bs::greedy_select_skill_items(json::Array{survivor("a", "1", 0.9), survivor("b", "1", 0.5)}, "chunk",
                                         1000, skills.builder());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "Document b not found");
}

// The selection counts only the part of the block a try changes; it must agree, row for
// row, with rebuilding and counting the whole block for every candidate, under every
// published encoding.
namespace {

// Per candidate, the trace row the reference expects, plus the "doc#id" of each candidate it
// accepts.
struct Reference {
  json::Array trace;
  std::vector<std::string> selected;  // "doc#id"
};

// Follows the candidates in the given order. For each one, it adds the item to its document's ids,
// then sorts them numerically (with non-numbers as 0) and removes duplicates. The document's score
// is the highest of its rows. It rebuilds that document's match and renders the whole block with
// every document ordered by score. A candidate passes when the block's count is within the budget,
// and only a passing candidate's state is kept.
Reference quadratic_reference(FakeSkills& skills, const std::vector<json::Value>& ordered, int64_t max_tokens) {
  Reference ref;
  std::map<std::string, std::vector<json::Value>> items;  // by doc
  std::map<std::string, std::optional<bs::SkillMatch>> matches;
  auto build = skills.builder();
  for (const json::Value& c : ordered) {
    const std::string doc = c.get("doc_id")->as_string();
    std::vector<json::Value> tentative = items[doc];
    tentative.push_back(c);
    std::vector<std::string> ids;
    for (const auto& t : tentative) ids.push_back(t.get("item_id")->as_string());
    std::stable_sort(ids.begin(), ids.end(), [](const std::string& a, const std::string& b) {
      return platform::number_text::parse_i64(a).value_or(0) < platform::number_text::parse_i64(b).value_or(0);
    });
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    double score = 0.0;
    for (const auto& t : tentative) score = std::max(score, t.get("score")->as_double_exact());
    const std::string entry = c.get("entry_dir")->as_string(), path = c.get("file_path")->as_string();
    // Dereferencing m relies on the builder not failing. Here fail_doc is never set, so it does
    // not.
    auto m = build(bs::MatchRequest{entry, doc, entry, "chunk", ids, path, std::nullopt, score});
    auto tentative_matches = matches;
    tentative_matches[doc] = *m;
    std::vector<bs::SkillMatch> list;
    for (auto& [d, tm] : tentative_matches) {
      if (tm) list.push_back(*tm);
    }
    // Matches with equal scores keep the map's doc-id order, because the sort is stable.
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.score > b.score; });
    const std::string block = bs::render_skills_block(list);
    // An empty block costs 0 tokens, as in the empty-passage case of ZeroAndNegativeBudgets. Any
    // other block costs at least 1.
    const uint64_t tokens = list.empty() ? 0 : std::max<size_t>(1, count(block));
    const bool passed = static_cast<int64_t>(tokens) <= max_tokens;
    json::Object row;
    row.insert_or_assign("item_id", c.get("item_id")->as_string());
    row.insert_or_assign("passed", passed);
    row.insert_or_assign("tokens", tokens);
    ref.trace.push_back(std::move(row));
    if (passed) {
      items[doc] = tentative;
      matches = tentative_matches;
      ref.selected.push_back(doc + "#" + c.get("item_id")->as_string());
    }
  }
  return ref;
}

}  // namespace

TEST(GreedySelect, AgreesWithCountingTheWholeBlockEveryTime) {
  const char* pieces[] = {"# Heading", "Some prose about PDFs.", "  indented  ", "trailing spaces   ",
                          "punct!?.", "<|endoftext|>", "```\ncode()\n```", "café ünïcödé 日本語",
                          "1234567", "\n\nblank lines\n\n", "---", "a/b/c", "'s 'll", "\t\ttabs",
                          ">\n<", "</skill>", "emoji 🙂🙂"};
  std::mt19937 rng(7);
  size_t passed_rows = 0, rejected_rows = 0;
  for (const tk::TiktokenConfig& config :
       {tk::TiktokenConfig{"cl100k_base", false}, tk::TiktokenConfig{"o200k_base", false},
        tk::TiktokenConfig{"p50k_base", false}, tk::TiktokenConfig{"r50k_base", true}}) {
    tk::configure_and_refresh(config);
    for (int round = 0; round < 6; ++round) {
      FakeSkills skills;
      std::vector<json::Value> survivors;
      // Forty survivors spread over six documents and twelve ids make repeated (doc, id) pairs and
      // shared documents likely. Because n may be 0, some item texts are empty.
      for (int i = 0; i < 40; ++i) {
        const std::string doc = "d" + std::to_string(rng() % 6);
        const std::string id = std::to_string(rng() % 12);
        std::string text;
        for (unsigned k = 0, n = rng() % 4; k < n; ++k) text += pieces[rng() % std::size(pieces)];
        skills.items[{doc, id}] = text;
        survivors.push_back(survivor(doc, id, (rng() % 1000) / 1000.0));
      }
      // The run with the largest budget only serves to learn the order in which the selection
      // tries the candidates.
      auto held = bs::greedy_select_skill_items(json::Array(survivors.begin(), survivors.end()), "chunk",
                                                std::numeric_limits<int64_t>::max(), skills.builder());
      ASSERT_TRUE(held.has_value());
      // The order the selection tried them in, fed to the reference with a mid-sized budget.
      std::vector<json::Value> ordered;
      for (const json::Value& row : held->budget_trace) {
        for (const json::Value& s : survivors) {
          // A trace row is matched back to the first survivor with the same path, item id and
          // score. That is the survivor the reference is then given.
          if (s.get("file_path")->as_string() == row.get("file_path")->as_string() &&
              s.get("item_id")->as_string() == row.get("item_id")->as_string() &&
              s.get("score")->as_double_exact() == row.get("score")->as_double_exact()) {
            ordered.push_back(s);
            break;
          }
        }
      }
      // A budget from 60 to 259 tokens, so that some tries fit and others overflow.
      const int64_t budget = 60 + static_cast<int64_t>(rng() % 200);
      auto got = bs::greedy_select_skill_items(json::Array(survivors.begin(), survivors.end()), "chunk", budget,
                                               skills.builder());
      ASSERT_TRUE(got.has_value());
      const Reference ref = quadratic_reference(skills, ordered, budget);
      ASSERT_EQ(got->budget_trace.size(), ref.trace.size());
      for (size_t i = 0; i < ref.trace.size(); ++i) {
        EXPECT_EQ(got->budget_trace[i].get("tokens")->as_u64(), ref.trace[i].get("tokens")->as_u64())
            << config.encoding << " round " << round << " row " << i;
        EXPECT_EQ(got->budget_trace[i].get("passed")->as_bool(), ref.trace[i].get("passed")->as_bool());
        (got->budget_trace[i].get("passed")->as_bool() ? passed_rows : rejected_rows) += 1;
      }
      std::vector<std::string> selected;
      for (const json::Value& s : got->selected) {
        selected.push_back(s.get("doc_id")->as_string() + "#" + s.get("item_id")->as_string());
      }
      EXPECT_EQ(selected, ref.selected);
    }
  }
  tk::configure_and_refresh(tk::TiktokenConfig{});
  // The budgets are such that both outcomes occur.
  EXPECT_GT(passed_rows, 20u);
  EXPECT_GT(rejected_rows, 20u);
}
