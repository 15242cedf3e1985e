// Line-based reading of a skill file's Markdown: frontmatter block, preamble, ATX headers
// outside backtick fences, and the text section under each header.
//
// The rules are deliberately small and line-oriented: the frontmatter is kept as text, and
// neither setext headers nor tilde fences are recognised. Lines split at "\n" with one "\r"
// before it removed; line numbers are 1-based. Stateless and thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavik_indexer::pageindex::parse {

// The lines of `text`, as views into it. A final "\n" starts no extra line; "" has none.
std::vector<std::string_view> split_lines(std::string_view text);
// The number of lines split_lines gives, without building them.
size_t count_lines(std::string_view text);

// A line whose trimmed text begins with three backticks; it toggles the fence state.
bool is_fence_line(std::string_view line);

struct HeaderLine {
  int level;               // 1 to 6
  std::string_view title;  // trimmed, trailing "#" kept
};
// One to six "#", then a space, then a non-blank title; nullopt for any other line.
std::optional<HeaderLine> header_line(std::string_view line);

struct SkillPrefix {
  std::optional<std::string> frontmatter;  // "---\n" + inner lines + "\n---"
  std::optional<std::string> preamble;     // trimmed, never empty
  std::optional<uint32_t> frontmatter_line;
  std::optional<uint32_t> preamble_line;
};

struct Preamble {
  std::optional<std::string> preamble;
  std::optional<uint32_t> preamble_line;
};

struct HeaderNode {
  std::string title;
  uint32_t line_num;
};

struct ContentNode {
  std::string title;
  std::string text;  // the header line through the line before the next header, trimmed
  uint32_t line_num;
  int level;
};

struct MarkdownHeaders {
  std::vector<HeaderNode> headers;
  std::vector<std::string> lines;
};

SkillPrefix extract_skill_prefix(std::string_view text);
// `start` (0-based) is at most lines.size().
Preamble extract_preamble_from_lines(std::span<const std::string_view> lines, size_t start);
MarkdownHeaders extract_nodes_from_markdown(std::string_view text);
std::vector<ContentNode> extract_node_text_content(const std::vector<HeaderNode>& headers,
                                                   const std::vector<std::string>& lines);

}  // namespace tavik_indexer::pageindex::parse
