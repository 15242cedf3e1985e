/*
 * Turns one Markdown text into its finalised node tree. The prefix (frontmatter and preamble) and
 * the headers are read from the same text. The header sections are cut into content nodes and
 * nested into a tree, which is then finalised with the prefix and the config. md_to_tree adds the
 * line count and a name taken from the source path's file stem.
 */
#include "tavik_indexer/pageindex/index.h"

#include <algorithm>

#include "tavik_indexer/pageindex/parse.h"
#include "platform/path.h"
#include "tavik_indexer/pageindex/tree.h"

namespace tavik_indexer::pageindex::index {

json::Value finalized_structure(std::string_view markdown, const PageIndexConfig& config) {
  parse::SkillPrefix prefix = parse::extract_skill_prefix(markdown);
  parse::MarkdownHeaders headers = parse::extract_nodes_from_markdown(markdown);
  std::vector<parse::ContentNode> sections = parse::extract_node_text_content(headers.headers, headers.lines);
  return tree::finalize_skill_structure(tree::build_tree_from_nodes(sections), prefix.frontmatter,
                                        prefix.frontmatter_line, prefix.preamble, prefix.preamble_line, config);
}

MdIndexResult md_to_tree(std::string_view markdown, std::string_view source_path, const PageIndexConfig& config) {
  MdIndexResult out;
  size_t lines = parse::count_lines(markdown);
  // An empty text counts 0 lines but is stored as 1; counts above UINT32_MAX are capped, not
  // wrapped.
  out.line_count = static_cast<uint32_t>(std::clamp<size_t>(lines, 1, UINT32_MAX));
  // A path with no stem gives an empty name.
  out.doc_name = std::string(platform::path::file_stem(source_path).value_or(""));
  out.structure = finalized_structure(markdown, config);
  return out;
}

}  // namespace tavik_indexer::pageindex::index
