/*
 * Splits Markdown into lines and finds its parts: the frontmatter between "---" lines, the
 * preamble before the first header, and the headers outside code fences with 1-based line numbers.
 * extract_nodes_from_markdown returns the headers together with a copy of the lines.
 * extract_node_text_content then cuts each header's section from those lines, running from the
 * header's line up to the next header's line. Fence state toggles on every line that starts with
 * ``` after trimming, so an unclosed fence hides all headers after it.
 */
#include "tavik_indexer/pageindex/parse.h"

#include <algorithm>
#include <limits>

#include "platform/text.h"

namespace tavik_indexer::pageindex::parse {

namespace {

using platform::text::trim;

// 1-based line number, capped at UINT32_MAX so a huge index never wraps.
uint32_t line_number(size_t index) {
  return static_cast<uint32_t>(std::min<size_t>(index + 1, std::numeric_limits<uint32_t>::max()));
}

template <class Lines>
std::string join_trimmed(const Lines& lines, size_t from, size_t to) {
  std::string out;
  for (size_t i = from; i < to; ++i) {
    if (i > from) out += '\n';
    out += lines[i];
  }
  // Only the joined whole is trimmed, so blank lines at the ends go but inner indentation stays.
  return std::string(trim(out));
}

}  // namespace

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  // A final "\n" adds no empty line: "a\nb\n" gives two lines, the same as count_lines, and ""
  // gives none.
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return lines;
}

size_t count_lines(std::string_view text) {
  if (text.empty()) return 0;
  size_t n = static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
  // A last line without a newline still counts: "a\nb" has one "\n" and gives 2.
  return text.ends_with('\n') ? n : n + 1;
}

bool is_fence_line(std::string_view line) { return trim(line).starts_with("```"); }

std::optional<HeaderLine> header_line(std::string_view line) {
  std::string_view t = trim(line);
  size_t hashes = t.find_first_not_of('#');
  // After trimming, a header needs 1 to 6 '#' followed by a space; "#Title", "##" and "####### x"
  // are not headers.
  if (hashes == 0 || hashes == std::string_view::npos || hashes > 6 || t[hashes] != ' ') return std::nullopt;
  std::string_view title = trim(t.substr(hashes));
  if (title.empty()) return std::nullopt;
  return HeaderLine{static_cast<int>(hashes), title};
}

Preamble extract_preamble_from_lines(std::span<const std::string_view> lines, size_t start) {
  bool in_fence = false;
  std::vector<std::string_view> taken;
  std::optional<uint32_t> first;
  for (size_t i = start; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    if (is_fence_line(line)) {
      taken.push_back(line);
      // Fence lines are always taken and never set the preamble's line; a header inside a fence
      // does not end the preamble.
      in_fence = !in_fence;
      continue;
    }
    if (!in_fence && header_line(line)) break;
    taken.push_back(line);
    // The preamble's line is that of its first non-blank line outside fence delimiters, so a
    // preamble made only of fence lines has none.
    if (!first && !trim(line).empty()) first = line_number(i);
  }
  std::string text = join_trimmed(taken, 0, taken.size());
  if (text.empty()) return {};
  return Preamble{std::move(text), first};
}

SkillPrefix extract_skill_prefix(std::string_view text) {
  std::vector<std::string_view> lines = split_lines(text);
  size_t open = 0;
  while (open < lines.size() && trim(lines[open]).empty()) ++open;
  if (open == lines.size() || trim(lines[open]) != "---") {
    Preamble p = extract_preamble_from_lines(lines, 0);
    return SkillPrefix{std::nullopt, std::move(p.preamble), std::nullopt, p.preamble_line};
  }
  size_t close = open + 1;
  while (close < lines.size() && trim(lines[close]) != "---") ++close;
  // An opening delimiter without a closing one hides the preamble too.
  if (close == lines.size()) return {};
  // The frontmatter is rebuilt with bare "---" delimiters, dropping any blanks or "\r" that were
  // around the original ones.
  std::string frontmatter = "---\n";
  for (size_t i = open + 1; i < close; ++i) {
    if (i > open + 1) frontmatter += '\n';
    frontmatter += lines[i];
  }
  frontmatter += "\n---";
  Preamble p = extract_preamble_from_lines(lines, close + 1);
  // frontmatter_line is the opening delimiter's line, e.g. 2 when one blank line comes first.
  return SkillPrefix{std::move(frontmatter), std::move(p.preamble), line_number(open), p.preamble_line};
}

MarkdownHeaders extract_nodes_from_markdown(std::string_view text) {
  MarkdownHeaders out;
  std::vector<std::string_view> lines = split_lines(text);
  out.lines.assign(lines.begin(), lines.end());
  bool in_fence = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (is_fence_line(lines[i])) {
      in_fence = !in_fence;
    } else if (!in_fence) {
      if (auto h = header_line(lines[i])) out.headers.push_back(HeaderNode{std::string(h->title), line_number(i)});
    }
  }
  return out;
}

std::vector<ContentNode> extract_node_text_content(const std::vector<HeaderNode>& headers,
                                                   const std::vector<std::string>& lines) {
  std::vector<ContentNode> nodes;
  for (const HeaderNode& h : headers) {
    // Each header is read again from its stored line to get its level. A line number past the end,
    // or a line that is no longer a header, drops the node.
    size_t index = h.line_num == 0 ? 0 : h.line_num - 1;
    if (index >= lines.size()) continue;
    auto header = header_line(lines[index]);
    if (!header) continue;
    nodes.push_back(ContentNode{h.title, std::string(), h.line_num, header->level});
  }
  for (size_t k = 0; k < nodes.size(); ++k) {
    size_t s = nodes[k].line_num == 0 ? 0 : nodes[k].line_num - 1;
    size_t e = k + 1 < nodes.size() ? (nodes[k + 1].line_num == 0 ? 0 : nodes[k + 1].line_num - 1) : lines.size();
    // Each section starts at its own header line, so its text includes the heading itself; the
    // last section runs to the end of the text.
    if (s <= e && e <= lines.size()) nodes[k].text = join_trimmed(lines, s, e);
  }
  return nodes;
}

}  // namespace tavik_indexer::pageindex::parse
