// The skills block: the text that carries the selected skill passages to the agent.
//
//   {note}\n\n<agent-skills>\n<skill name="{name}" path="{path}">\n{body}\n</skill>\n...</agent-skills>
//
// One tag per match, in the order given; the name attribute only for a non-empty name.
// Attribute values escape "&", "\"" and "<", so a name such as `a"b` or `</skill>` cannot
// break the block's structure; values without those characters are inserted as they are.
// The body is the match's Markdown without its frontmatter and leading line feeds; a match
// whose body is empty adds nothing. An empty match list gives no block at all.
//
// The block is laid out as head, one segment per match and tail, each cut falling between a
// ">\n" and a "<". No pre-token of the published split patterns crosses such a cut (a piece
// holding a line feed holds only white space, or punctuation followed by line feeds), so the
// token count of the block is the sum of the counts of its parts; selection under a budget
// relies on this to count only the part that changes.
//
// Stateless and thread-safe.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "tavik_indexer/bm25_search/skill_match.h"

namespace tavik_indexer::bm25_search {

// The note, the blank line and "<agent-skills>\n".
std::string_view skills_block_head();
// "</agent-skills>".
std::string_view skills_block_tail();

// `<skill ...>\n{body}\n</skill>\n` of one match, or the empty text when its body is empty.
std::string skills_block_segment(const SkillMatch& match);

// The whole block of the matches in order; empty for no matches.
std::string render_skills_block(std::span<const SkillMatch> matches);

}  // namespace tavik_indexer::bm25_search
