/*
 * Renders selected skill matches into the block the agent reads: a fixed head, one segment per
 * match with escaped attributes, and a fixed tail. Each part is also exposed on its own so a
 * budgeted selection can count tokens part by part.
 */
#include "tavik_indexer/bm25_search/skills_block.h"

namespace tavik_indexer::bm25_search {

namespace {

constexpr std::string_view kHead =
    "Based on the user query added chunks of descriptions of skills (not entire skill). The entire skill could be "
    "retrieved with the file path, though in most cases it likely excessive.\n\n<agent-skills>\n";
constexpr std::string_view kTail = "</agent-skills>";

// Only three characters are replaced; for example a"b is written as a&quot;b, and ">" passes
// through unchanged.
void append_attribute_value(std::string_view value, std::string& out) {
  for (char c : value) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '<': out += "&lt;"; break;
      default: out += c;
    }
  }
}

}  // namespace

std::string_view skills_block_head() { return kHead; }
std::string_view skills_block_tail() { return kTail; }

std::string skills_block_segment(const SkillMatch& match) {
  std::string_view body = strip_frontmatter(match.markdown);
  while (!body.empty() && body.front() == '\n') body.remove_prefix(1);
  if (body.empty()) return {};
  std::string out;
  // The 40 covers the fixed tag text around name, path and body and affects only the reservation.
  out.reserve(body.size() + match.name.size() + match.file_path.size() + 40);
  out += "<skill ";
  if (!match.name.empty()) {
    out += "name=\"";
    append_attribute_value(match.name, out);
    out += "\" ";
  }
  out += "path=\"";
  append_attribute_value(match.file_path, out);
  out += "\">\n";
  out += body;
  out += "\n</skill>\n";
  return out;
}

std::string render_skills_block(std::span<const SkillMatch> matches) {
  if (matches.empty()) return {};
  std::string out(kHead);
  // Matches with empty bodies add nothing, so a list where every body is empty still gives head
  // and tail.
  for (const SkillMatch& m : matches) out += skills_block_segment(m);
  out += kTail;
  return out;
}

}  // namespace tavik_indexer::bm25_search
