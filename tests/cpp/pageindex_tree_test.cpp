// The node tree of a skill document: nesting, numbering, prefix nodes, projection and walks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/json/parse.h"
#include "platform/json/write.h"
#include "tavik_indexer/pageindex/index.h"
#include "tavik_indexer/pageindex/node_id.h"
#include "tavik_indexer/pageindex/tree.h"

namespace pageindex = tavik_indexer::pageindex;
namespace tree = pageindex::tree;
namespace json = platform::json;

namespace {

// Turns Markdown into a JSON node tree with md_to_tree and checks the compact JSON, either whole
// or through the shape helper, which folds titles, ids and nesting into one string. The expected
// outputs set the rules: frontmatter and preamble become kind-tagged nodes numbered 0 and 1, and
// headers are numbered from 2 in pre-order. A deeper header nests under the nearest shallower one
// before it. Later tests call the tree helpers directly on hand-written JSON, and then the node_id
// token and value readers.
json::Value J(const char* text) { return json::parse(text).value(); }

// Indexes md under a fixed path and returns only the structure as compact JSON, so a test that
// ignores doc_name and line_count compares one string.
std::string structure_of(const std::string& md, pageindex::PageIndexConfig config = {}) {
  return json::write_compact(pageindex::index::md_to_tree(md, "/x/demo.md", config).structure);
}

// "title:id" of every header node in pre-order, with children in brackets.
std::string shape(const json::Value& v) {
  // Nodes are comma-joined at each level; the check on out keeps the first node of a level free of
  // a leading comma.
  std::string out;
  for (const json::Value& n : v.as_array()) {
    if (!out.empty()) out += ",";
    const json::Value* title = n.get("title");
    // Header nodes print their title; frontmatter and preamble nodes have none and print their
    // kind instead.
    out += title ? title->as_string() : n.get("kind")->as_string();
    // GCC 12 warns that "text" + std::string may memcpy overlapping bytes (-Wrestrict):
    // a false positive of its inlined std::string insert, which never overlaps here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
    if (const json::Value* id = n.get("node_id")) out += ":" + std::to_string(id->as_u64());
    // Children recurse inside brackets, so "# A\n## B\n## C" becomes "A:2[B:3,C:4]".
    if (const json::Value* kids = n.get("nodes")) out += "[" + shape(*kids) + "]";
#pragma GCC diagnostic pop
  }
  return out;
}

}  // namespace

TEST(NodeTree, SmallSkillFile) {
  const std::string md =
      "---\n"
      "name: demo\n"
      "---\n"
      "\n"
      "Use this skill for demos.\n"
      "\n"
      "# Setup\n"
      "Install it.\n"
      "## Linux\n"
      "apt install demo\n"
      "# Usage\n"
      "Run it.\n";
  // doc_name is the file stem with its space kept, so "/x/Demo Skill.md" gives "Demo Skill".
  auto r = pageindex::index::md_to_tree(md, "/x/Demo Skill.md", {});
  EXPECT_EQ(r.doc_name, "Demo Skill");
  // The final newline does not open a 13th line, so the twelve text lines give 12.
  EXPECT_EQ(r.line_count, 12u);
  EXPECT_EQ(json::write_compact(r.structure),
            R"([{"kind":"frontmatter","line_num":1,"node_id":0,"text":"---\nname: demo\n---"},)"
            R"({"kind":"preamble","line_num":5,"node_id":1,"text":"Use this skill for demos."},)"
            R"({"line_num":7,"node_id":2,"nodes":[{"line_num":9,"node_id":3,"text":"## Linux\napt install demo",)"
            R"("title":"Linux"}],"text":"# Setup\nInstall it.","title":"Setup"},)"
            R"({"line_num":11,"node_id":4,"text":"# Usage\nRun it.","title":"Usage"}])");
}

TEST(NodeTree, Nesting) {
  auto shape_of = [](const std::string& md) {
    return shape(pageindex::index::md_to_tree(md, "s.md", {}).structure);
  };
  // Header ids start at 2 even with no frontmatter or preamble, because those two ids stay
  // reserved.
  EXPECT_EQ(shape_of("# A\n## B\n## C\n# D"), "A:2[B:3,C:4],D:5");
  // A level-3 header with nothing shallower before it stays at top level, and the later "# Top" is
  // its sibling, not its parent.
  EXPECT_EQ(shape_of("### Deep\n# Top"), "Deep:2,Top:3");
  EXPECT_EQ(shape_of("## A\n# B\n## C"), "A:2,B:3[C:4]");
  // "## B" is shallower than "### C", so it closes C and nests under "# A" beside it; a skipped
  // level still nests C under A.
  EXPECT_EQ(shape_of("# A\n### C\n## B"), "A:2[C:3,B:4]");
  EXPECT_EQ(shape_of("# A\n## B\n### C\n# D"), "A:2[B:3[C:4]],D:5");

  pageindex::PageIndexConfig no_ids;
  no_ids.if_add_node_id = false;
  // With ids off, headers lose theirs but the frontmatter and preamble nodes still carry 0 and 1.
  auto r = pageindex::index::md_to_tree("---\na: 1\n---\npre\n# A\n## B", "s.md", no_ids);
  EXPECT_EQ(shape(r.structure), "frontmatter:0,preamble:1,A[B]");
}

TEST(NodeTree, EmptyAndBlankTexts) {
  // Empty text gives no nodes yet counts as one line, and an empty path gives an empty doc_name.
  auto empty = pageindex::index::md_to_tree("", "", {});
  EXPECT_EQ(json::write_compact(empty.structure), "[]");
  EXPECT_EQ(empty.line_count, 1u);
  EXPECT_EQ(empty.doc_name, "");
  // Whitespace-only lines make no preamble node; "dir/" yields "dir" as doc_name, its last
  // component.
  auto blank = pageindex::index::md_to_tree("\n\n  \n", "dir/", {});
  EXPECT_EQ(json::write_compact(blank.structure), "[]");
  EXPECT_EQ(blank.line_count, 3u);
  EXPECT_EQ(blank.doc_name, "dir");
  // Frontmatter alone yields just that node, and its text leaves out the closing newline.
  EXPECT_EQ(structure_of("---\nname: s\n---\n"),
            R"([{"kind":"frontmatter","line_num":1,"node_id":0,"text":"---\nname: s\n---"}])");
}

TEST(NodeTree, FinalizeWrapsASingleObjectAndKeepsOtherValues) {
  pageindex::PageIndexConfig cfg;
  // The preamble passed is only spaces, so it adds no node.
  auto fin = [&](const char* tree_text) {
    return json::write_compact(tree::finalize_skill_structure(J(tree_text), std::string("---\nk: v\n---"), 2,
                                                              std::string("  "), 9, cfg));
  };
  // A single object is wrapped in an array after the frontmatter node and renumbered to 2, and its
  // unknown key "extra" is dropped.
  EXPECT_EQ(fin(R"({"title":"T","text":"# T","extra":1})"),
            R"([{"kind":"frontmatter","line_num":2,"node_id":0,"text":"---\nk: v\n---"},)"
            R"({"node_id":2,"text":"# T","title":"T"}])");
  // A value that is neither an object nor an array comes back unchanged, with no frontmatter node
  // added.
  EXPECT_EQ(fin("\"loose\""), "\"loose\"");
}

TEST(NodeTree, ProjectionAndRemoval) {
  json::Value s = J(R"([{"title":"A","node_id":2,"text":"# A","chunks":[{"chunk_id":0}],"x":1,)"
                    R"("nodes":[{"title":"B","text":"# B","nodes":[]}]}])");
  pageindex::PageIndexConfig cfg;
  // By default the projection keeps title, node_id, chunks and child nodes at every depth and
  // drops text and unknown keys such as "x". B's empty nodes array is dropped too.
  EXPECT_EQ(json::write_compact(tree::format_structure_for_output(s, cfg)),
            R"([{"chunks":[{"chunk_id":0}],"node_id":2,"nodes":[{"title":"B"}],"title":"A"}])");
  // With if_add_node_text on, text is kept at each depth.
  cfg.if_add_node_text = true;
  EXPECT_EQ(json::write_compact(tree::format_structure_for_output(s, cfg)),
            R"([{"chunks":[{"chunk_id":0}],"node_id":2,"nodes":[{"text":"# B","title":"B"}],"text":"# A","title":"A"}])");
  constexpr std::string_view kDrop[] = {"text", "chunks"};
  // remove_fields drops only the listed keys, at every depth; "x" and B's empty nodes array stay.
  EXPECT_EQ(json::write_compact(tree::remove_fields(s, kDrop)),
            R"([{"node_id":2,"nodes":[{"nodes":[],"title":"B"}],"title":"A","x":1}])");
}

TEST(NodeTree, PreOrderListingAndNumbering) {
  // Non-object items (7 and "s") are skipped, the nested array is walked, and a "nodes" value that
  // is not an array is not entered. The pre-order list is therefore the outer object, {"t":1},
  // {"nodes":"x"} and {"t":2}.
  json::Value s = J(R"([{"node_id":9,"nodes":[{"t":1},7,{"nodes":"x"}]},[{"t":2}],"s"])");
  auto list = tree::structure_to_list(s);
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(json::write_compact(list[1]), R"({"t":1})");
  EXPECT_EQ(json::write_compact(list[3]), R"({"t":2})");
  // Numbering starts at 5 and overwrites the existing 9, giving the four objects ids 5 to 8; the
  // return value is the next free id, 9.
  EXPECT_EQ(tree::write_node_id(s, 5), 9u);
  EXPECT_EQ(json::write_compact(s),
            R"([{"node_id":5,"nodes":[{"node_id":6,"t":1},7,{"node_id":7,"nodes":"x"}]},[{"node_id":8,"t":2}],"s"])");
}

TEST(NodeIds, TokensAndValues) {
  namespace node_id = pageindex::node_id;
  // Surrounding spaces are trimmed and a leading '+' is accepted; the largest value taken is
  // 4294967295.
  EXPECT_EQ(node_id::parse_node_id_token(" +7 ").value(), 7u);
  EXPECT_EQ(node_id::parse_node_id_token("4294967295").value(), 4294967295u);
  // Empty text, a bare sign, negatives, decimals, values past 4294967295 and hex all fail, and the
  // message quotes the token as given.
  for (const char* bad : {"", "+", "-3", "1.0", "4294967296", "0x1"}) {
    auto r = node_id::parse_node_id_token(bad);
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_EQ(r.error(), std::string("invalid node_id '") + bad + "'");
  }
  EXPECT_EQ(node_id::parse_node_id_token(" x ").error(), "invalid node_id ' x '");
  json::Value seven = J(R"(" 7 ")");
  // A JSON string holding a valid token gives its number. Floats (even 7.0), non-numeric strings,
  // negatives, overflow, null, booleans and a null pointer all give 0.
  EXPECT_EQ(node_id::node_id_from_value(&seven), 7u);
  for (const char* v : {"7.0", "\"x\"", "-1", "4294967296", "null", "true"}) {
    json::Value val = J(v);
    EXPECT_EQ(node_id::node_id_from_value(&val), 0u) << v;
  }
  EXPECT_EQ(node_id::node_id_from_value(nullptr), 0u);
}
