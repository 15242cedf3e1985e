// The skills pipeline over stand-in entries: early result, gate, search, budget selection.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "bm25_search_fixture.h"
#include "platform/json/write.h"
#include "tavik_indexer/pipeline/skills/search_and_select.h"

namespace bs = tavik_indexer::bm25_search;
namespace skills = tavik_indexer::pipeline::skills;
namespace json = platform::json;
using bm25_search_fixture::entry;
using bm25_search_fixture::FakeEntries;

namespace {

// Runs the pipeline with the sources of the given FakeEntries. A failed result is recorded as a
// test failure carrying its error text, and a null value is returned, so the calling test goes on
// and fails on its own lookups.
json::Value run(FakeEntries& fake, const json::Array& entries, std::string_view query,
                const skills::SkillsSearchOptions& options = {}) {
  auto r = skills::search_skills_and_select(entries, query, options, fake.sources());
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
  return r ? std::move(*r) : json::Value();
}

// Lists the member names of an object in the order it iterates them. The expected lists in these
// tests are alphabetical, so the comparisons also check the member order.
std::vector<std::string> keys(const json::Value& v) {
  std::vector<std::string> out;
  for (const auto& [k, _] : v.as_object()) out.push_back(k);
  return out;
}

// Two skills whose files are both named SKILL.md: one document id, two entry folders.
FakeEntries two_skills() {
  FakeEntries fake;
  // The pdf skill has two chunks and the xls skill has one, which is why "merge pdf" over both
  // entries gives three trace rows.
  fake.add_skill("/e/pdf", "skill", {{1, "Merge PDF documents."}, {2, "Rotate PDF pages."}});
  fake.add_skill("/e/xls", "skill", {{1, "Merge spreadsheet cells."}});
  return fake;
}

}  // namespace

// Two inputs take the early path: an empty entry list, and a query made only of whitespace (a
// space, U+3000 and a line feed). The result then has no budget_trace member and empty row lists,
// and it echoes the options. An unset threshold shows as 0.5 and an unset upper limit shows as
// null.
TEST(SkillsPipeline, EarlyResultRunsNothing) {
  FakeEntries fake = two_skills();
  skills::SkillsSearchOptions options;
  options.threshold = 0.25;
  options.frontmatter_upper_limit = 0.4;
  EXPECT_EQ(json::write_compact(run(fake, {}, "merge", options)),
            R"({"frontmatter_trace":{"rows":[],"upper_limit":0.4},"matches":[],"threshold":0.25,"trace_rows":[]})");
  EXPECT_EQ(json::write_compact(run(fake, {entry("/e/pdf", "skill")}, " \u3000\n")),
            R"({"frontmatter_trace":{"rows":[],"upper_limit":null},"matches":[],"threshold":0.5,"trace_rows":[]})");
  // An empty log shows that neither early result asked any source for anything.
  EXPECT_TRUE(fake.log.empty());
}

// Without max_tokens the budget_trace member is still present but empty. Without an upper limit
// the gate records no rows. Only /e/pdf clears the default threshold for "merge pdf".
TEST(SkillsPipeline, FullResultWithoutGateOrBudget) {
  FakeEntries fake = two_skills();
  const json::Value out = run(fake, {entry("/e/pdf", "skill"), entry("/e/xls", "skill")}, "merge pdf");
  EXPECT_EQ(keys(out), (std::vector<std::string>{"budget_trace", "frontmatter_trace", "matches", "threshold",
                                                 "trace_rows"}));
  EXPECT_EQ(json::write_compact(*out.get("frontmatter_trace")), R"({"rows":[],"upper_limit":null})");
  EXPECT_TRUE(out.get("budget_trace")->as_array().empty());
  EXPECT_EQ(out.get("trace_rows")->as_array().size(), 3u);
  ASSERT_EQ(out.get("matches")->as_array().size(), 1u);
  EXPECT_EQ(out.get("matches")->as_array()[0].get("entry_dir")->as_string(), "/e/pdf");
}

// A NaN upper limit is echoed as null. The number 7 is skipped. The entry with a frontmatter gets
// one gate row, and that row fails. The entry without one gets no gate row and goes on to be
// searched. A threshold of 0 lets through any chunk the search passes.
TEST(SkillsPipeline, GateLeavesFailedSkillsOut) {
  FakeEntries fake = two_skills();
  skills::SkillsSearchOptions options;
  options.frontmatter_upper_limit = std::nan("");
  options.threshold = 0.0;
  const json::Value out = run(fake, {json::Value(7), entry("/e/pdf", "skill", "name: pdf"), entry("/e/xls", "skill")},
                              "merge", options);
  const json::Value& gate = *out.get("frontmatter_trace");
  EXPECT_TRUE(gate.get("upper_limit")->is_null());
  ASSERT_EQ(gate.get("rows")->as_array().size(), 1u);
  EXPECT_FALSE(gate.get("rows")->as_array()[0].get("passed")->as_bool());
  // Only the skill without a frontmatter is searched.
  ASSERT_EQ(out.get("matches")->as_array().size(), 1u);
  EXPECT_EQ(out.get("matches")->as_array()[0].get("entry_dir")->as_string(), "/e/xls");
  // The first source call recorded is the completion of /e/xls, so the gated-out entry is never
  // completed.
  EXPECT_EQ(fake.log.front(), "complete /e/xls");
  // Under a budget each candidate is completed from its own entry, though an excluded entry
  // and a value that is no entry stand before it.
  options.max_tokens = 100000;
  const json::Value selected = run(
      fake, {json::Value(7), entry("/e/pdf", "skill", "name: pdf"), entry("/e/xls", "skill")}, "merge", options);
  ASSERT_EQ(selected.get("matches")->as_array().size(), 1u);
  EXPECT_EQ(selected.get("matches")->as_array()[0].get("entry_dir")->as_string(), "/e/xls");
  EXPECT_EQ(selected.get("budget_trace")->as_array().size(), 1u);
}

// Budget selection completes each row from the entry its chunk came from, even when another
// entry shares the document id.
TEST(SkillsPipeline, BudgetSelectionKeepsEachRowWithItsOwnEntry) {
  FakeEntries fake = two_skills();
  skills::SkillsSearchOptions options;
  options.threshold = 0.0;
  options.max_tokens = 100000;
  options.frontmatter_upper_limit = 2.0;
  // Here the frontmatter sits in a nested "document" object, not at the top of the entry. The
  // match is still named "sheets", so the pipeline reads it from there.
  json::Value xls = entry("/e/xls", "skill");
  json::Object document;
  document.insert_or_assign("frontmatter", "name: sheets");
  xls.as_object().insert_or_assign("document", std::move(document));
  const json::Value out =
      run(fake, {json::Value("skip me"), entry("/e/pdf", "skill", "name: pdf"), xls}, "merge", options);
  // Keying on the skill name makes the comparison independent of the order of the matches.
  std::map<std::string, std::string> by_name;
  for (const json::Value& m : out.get("matches")->as_array()) {
    by_name[m.get("name")->as_string()] = m.get("entry_dir")->as_string() + " " + m.get("markdown")->as_string();
  }
  // Each markdown is a "# skill" heading followed by that entry's own chunk texts, one per line.
  EXPECT_EQ(by_name, (std::map<std::string, std::string>{
                         {"pdf", "/e/pdf # skill\nMerge PDF documents.\nRotate PDF pages."},
                         {"sheets", "/e/xls # skill\nMerge spreadsheet cells."}}));
  const json::Array& budget = out.get("budget_trace")->as_array();
  // Three rows, one per chunk of the two skills, and all of them fit the 100000-token budget.
  ASSERT_EQ(budget.size(), 3u);
  for (const json::Value& row : budget) EXPECT_TRUE(row.get("passed")->as_bool());
  // The trace rows returned keep their five keys.
  EXPECT_EQ(keys(out.get("trace_rows")->as_array()[0]),
            (std::vector<std::string>{"doc_id", "file_path", "item_id", "passed", "score"}));
}

// With a NaN threshold, the threshold is echoed as null and no chunk passes the search, so there
// are no budget candidates. With a threshold of 0, both pdf chunks become candidates. Each then
// fails the one-token budget, so budget_trace has two rows while matches stays empty.
TEST(SkillsPipeline, BudgetThatAdmitsNothingEmptiesTheMatches) {
  FakeEntries fake = two_skills();
  skills::SkillsSearchOptions options;
  options.max_tokens = 1;
  options.threshold = std::nan("");
  const json::Value out = run(fake, {entry("/e/pdf", "skill"), entry("/e/xls", "skill")}, "merge pdf", options);
  EXPECT_TRUE(out.get("threshold")->is_null());
  EXPECT_TRUE(out.get("matches")->as_array().empty());
  // Rows that did not pass the search are not candidates.
  EXPECT_TRUE(out.get("budget_trace")->as_array().empty());
  options.threshold = 0.0;
  const json::Value admitted_none = run(fake, {entry("/e/pdf", "skill")}, "merge pdf", options);
  EXPECT_TRUE(admitted_none.get("matches")->as_array().empty());
  EXPECT_EQ(admitted_none.get("budget_trace")->as_array().size(), 2u);
}

// fail_complete makes completing /e/xls fail. The pipeline returns that error text unchanged; it
// does not drop the skill and go on.
TEST(SkillsPipeline, ErrorsPassThrough) {
  FakeEntries fake = two_skills();
  fake.fail_complete = "/e/xls";
  auto r = skills::search_skills_and_select({entry("/e/pdf", "skill"), entry("/e/xls", "skill")}, "merge", {},
                                            fake.sources());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "cannot complete /e/xls");
}
