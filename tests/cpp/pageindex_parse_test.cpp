// Line-based Markdown reading of skill files: headers, fences, frontmatter and preamble,
// sections.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tavik_indexer/pageindex/parse.h"

namespace parse = tavik_indexer::pageindex::parse;

namespace {

// An empty header means the line must not parse as a header; otherwise the pair holds the expected
// level and title.
struct HeaderCase {
  std::string line;
  std::optional<std::pair<int, std::string>> header;  // level, title
};

// Renders each parsed header as title@line_num so a whole parse compares as one vector. Line
// numbers are 1-based: "# Real" on the fourth line gives "Real@4".
std::vector<std::string> titles_of(const std::string& text) {
  std::vector<std::string> out;
  for (const auto& h : parse::extract_nodes_from_markdown(text).headers) {
    out.push_back(h.title + "@" + std::to_string(h.line_num));
  }
  return out;
}

}  // namespace

// The cases pin the header rule: 1 to 6 hashes, then a plain U+0020 space, then a non-blank title.
// Leading Unicode whitespace before the hashes and trailing blanks after the title are trimmed.
// Closing hashes stay part of the title.
TEST(MarkdownParse, HeaderLines) {
  const HeaderCase cases[] = {
      {"# Title", std::pair(1, "Title")},
      {"    ## Indented", std::pair(2, "Indented")},
      {"## Setup ##", std::pair(2, "Setup ##")},
      {"###### Six", std::pair(6, "Six")},
      {"#  Spaced   out  ", std::pair(1, "Spaced   out")},
      {"\xC2\xA0# After nbsp", std::pair(1, "After nbsp")},  // Unicode White_Space is trimmed
      {"#Title", std::nullopt},
      {"#\tTitle", std::nullopt},
      {"# ", std::nullopt},
      {"#", std::nullopt},
      {"######", std::nullopt},
      {"####### Seven", std::nullopt},
      {"#\xC2\xA0No", std::nullopt},  // only U+0020 after the hashes
      {"text # not", std::nullopt},
  };
  // ASSERT rather than EXPECT, so c.header is only dereferenced below when both sides agree a
  // header exists.
  for (const HeaderCase& c : cases) {
    auto h = parse::header_line(c.line);
    ASSERT_EQ(h.has_value(), c.header.has_value()) << c.line;
    if (h) {
      EXPECT_EQ(h->level, c.header->first) << c.line;
      EXPECT_EQ(h->title, c.header->second) << c.line;
    }
  }
}

TEST(MarkdownParse, LinesAndFences) {
  EXPECT_TRUE(parse::split_lines("").empty());
  // A final newline does not open an empty last line, so "a\n" is one line.
  EXPECT_EQ(parse::split_lines("a\n"), (std::vector<std::string_view>{"a"}));
  // Both CR LF and a lone trailing CR end a line.
  EXPECT_EQ(parse::split_lines("a\r\nb\r"), (std::vector<std::string_view>{"a", "b"}));
  // Two newlines give two empty lines, not three.
  EXPECT_EQ(parse::split_lines("\n\n"), (std::vector<std::string_view>{"", ""}));
  // Only the CR directly before LF belongs to the line ending; the earlier CR stays in the line's
  // text.
  EXPECT_EQ(parse::split_lines("a\r\r\nb"), (std::vector<std::string_view>{"a\r", "b"}));
  // count_lines must match split_lines on every input, so callers can count lines without building
  // the views.
  for (const char* t : {"", "a", "a\n", "\n\n", "a\nb", "a\r\nb\r\n"}) {
    EXPECT_EQ(parse::count_lines(t), parse::split_lines(t).size()) << t;
  }

  // Each fence line toggles, whatever follows the backticks; an unclosed fence hides the rest.
  EXPECT_EQ(titles_of("```python\n# not a header\n```\n# Real"), (std::vector<std::string>{"Real@4"}));
  EXPECT_EQ(titles_of("# A\n  ```\n# hidden\n## also hidden"), (std::vector<std::string>{"A@1"}));
  // CR LF input still gives 1-based header lines, A@1 and B@2.
  EXPECT_EQ(titles_of("# A\r\n## B\r\n"), (std::vector<std::string>{"A@1", "B@2"}));
}

// Frontmatter is recognised only when the first non-blank line is a "---" delimiter and a closing
// one follows. The preamble is the text before the first header, minus frontmatter and outer blank
// lines. Its line number is that of its first non-blank line, e.g. 6 for "Intro" after two blanks
// and three frontmatter lines.
TEST(MarkdownParse, PrefixCases) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> frontmatter;
    std::optional<uint32_t> frontmatter_line;
    std::optional<std::string> preamble;
    std::optional<uint32_t> preamble_line;
  };
  const Case cases[] = {
      {"after blank lines", "\n\n---\ntitle: x\n---\nIntro\n# A", "---\ntitle: x\n---", 3, "Intro", 6},
      {"crlf", "---\r\ntitle: x\r\n---\r\nIntro\r\n# A\r\n", "---\ntitle: x\n---", 1, "Intro", 4},
      {"delimiter with trailing blanks", "--- \n---\n# A", "---\n\n---", 1, std::nullopt, std::nullopt},
      {"inner lines kept as they are", "---\n  k: v  \n\n---", "---\n  k: v  \n\n---", 1, std::nullopt,
       std::nullopt},
      {"no closing delimiter", "---\nIntro text\n# A", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"frontmatter after text is none", "Intro\n---\nx\n---\n# A", std::nullopt, std::nullopt, "Intro\n---\nx\n---",
       1},
      {"starts with a header", "# A\nbody", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"no headers", "  \nline one\n\nline two\n", std::nullopt, std::nullopt, "line one\n\nline two", 2},
      {"fenced preamble", "```\ncode\n```\n# A", std::nullopt, std::nullopt, "```\ncode\n```", 2},
      {"header inside a fence", "```\n# x\n```\n# A", std::nullopt, std::nullopt, "```\n# x\n```", 2},
      {"only frontmatter", "---\nname: s\n---\n", "---\nname: s\n---", 1, std::nullopt, std::nullopt},
      {"empty", "", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"blank only", "\n \n\t\n", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  // Each field is checked on its own, so a failure names the case and the part that differs.
  for (const Case& c : cases) {
    parse::SkillPrefix p = parse::extract_skill_prefix(c.text);
    EXPECT_EQ(p.frontmatter, c.frontmatter) << c.name;
    EXPECT_EQ(p.frontmatter_line, c.frontmatter_line) << c.name;
    EXPECT_EQ(p.preamble, c.preamble) << c.name;
    EXPECT_EQ(p.preamble_line, c.preamble_line) << c.name;
  }
  // Without a closing delimiter the header is still found.
  EXPECT_EQ(titles_of("---\nIntro text\n# A"), (std::vector<std::string>{"A@3"}));
}

TEST(MarkdownParse, SectionsEndAtTheNextHeaderOfAnyLevel) {
  auto parsed = parse::extract_nodes_from_markdown("# A\nbody\n## B\nmore\n\n# C\n");
  auto sections = parse::extract_node_text_content(parsed.headers, parsed.lines);
  ASSERT_EQ(sections.size(), 3u);
  EXPECT_EQ(sections[0].text, "# A\nbody");
  EXPECT_EQ(sections[0].level, 1);
  EXPECT_EQ(sections[1].text, "## B\nmore");
  EXPECT_EQ(sections[1].level, 2);
  EXPECT_EQ(sections[2].text, "# C");
  EXPECT_EQ(sections[2].line_num, 6u);

  // Headers that do not point at a header line are dropped.
  std::vector<parse::HeaderNode> stale = {{"gone", 2}, {"far", 99}, {"A", 1}};
  auto kept = parse::extract_node_text_content(stale, parsed.lines);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].title, "A");
}
