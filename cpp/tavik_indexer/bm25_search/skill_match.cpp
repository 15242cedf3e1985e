/*
 * Serialises a SkillMatch and supplies the small helpers the search results share: lenient reads
 * of numbers and strings from JSON, the name line of a frontmatter, and the removal of a leading
 * frontmatter block. None of them keeps state.
 */
#include "tavik_indexer/bm25_search/skill_match.h"

#include <cmath>

#include "platform/text.h"

namespace tavik_indexer::bm25_search {

json::Value SkillMatch::to_json() const {
  json::Object o;
  // Seven members, appended in ascending key order.
  o.reserve(7);
  o.push_back_sorted("doc_id", doc_id);
  o.push_back_sorted("entry_dir", entry_dir);
  o.push_back_sorted("file_path", file_path);
  o.push_back_sorted("markdown", markdown);
  o.push_back_sorted("name", name);
  o.push_back_sorted("score", number_or_null(score));
  o.push_back_sorted("token_count", token_count);
  return o;
}

json::Value number_or_null(double d) { return std::isfinite(d) ? json::Value(d) : json::Value(); }

double number_or_zero(const json::Value* v) {
  double d = 0.0;
  if (v == nullptr || !v->to_double(d)) return 0.0;
  return d;
}

std::string_view string_or_empty(const json::Object& o, std::string_view key) {
  const json::Value* v = o.find(key);
  const std::string* s = v == nullptr ? nullptr : v->if_string();
  return s == nullptr ? std::string_view() : std::string_view(*s);
}

std::optional<std::string> name_from_frontmatter(std::string_view frontmatter) {
  constexpr std::string_view kKey = "name:";
  size_t start = 0;
  // The <= bound lets a last line with no trailing line feed, and an empty text, still be checked;
  // in "a: 1\nname: x" the second pass has start 5 and end at the size.
  while (start <= frontmatter.size()) {
    size_t end = frontmatter.find('\n', start);
    if (end == std::string_view::npos) end = frontmatter.size();
    std::string_view line = frontmatter.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.starts_with(kKey)) return std::string(platform::text::trim(line.substr(kKey.size())));
    start = end + 1;
  }
  return std::nullopt;
}

std::string_view strip_frontmatter(std::string_view text) {
  if (!text.starts_with("---")) return text;
  const size_t close = text.find("\n---");
  if (close == std::string_view::npos) return text;
  // Skipping four characters passes "\n---". In "---\nname: a\n---\n\nBody" close is 11, rest
  // begins at "\n\nBody", and the loop leaves "Body". Anything after the dashes on the closing
  // line, as in "\n----x", is kept.
  std::string_view rest = text.substr(close + 4);
  while (!rest.empty() && rest.front() == '\n') rest.remove_prefix(1);
  return rest;
}

}  // namespace tavik_indexer::bm25_search
