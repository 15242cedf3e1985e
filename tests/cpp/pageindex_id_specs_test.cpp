// Line, node and chunk id specs: ranges, lists, blanks, each kind's error texts, the cap.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/json/parse.h"
#include "tavik_indexer/pageindex/id_specs.h"

namespace pageindex = tavik_indexer::pageindex;
namespace json = platform::json;
using Ids = std::vector<uint32_t>;

namespace {

// "ok:1,2,3" or "err:<text>" for each kind, so a table can hold all three.
template <class R>
std::string show(const R& r) {
  if (!r) return "err:" + r.error();
  std::string out = "ok:";
  // GCC 12 warns that "text" + std::string may memcpy overlapping bytes (-Wrestrict):
  // a false positive of its inlined std::string insert, which never overlaps here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
  for (size_t i = 0; i < r->size(); ++i) out += (i ? "," : "") + std::to_string((*r)[i]);
#pragma GCC diagnostic pop
  return out;
}

std::string chunk(const std::string& spec) { return show(pageindex::chunk_id::parse_chunk_ids(spec)); }
std::string node(const std::string& spec) { return show(pageindex::retrieve::parse_node_ids(spec)); }
std::string line(const std::string& spec) {
  std::vector<std::string> specs{spec};
  return show(pageindex::retrieve::merge_line_num_specs(specs));
}

}  // namespace

TEST(IdSpecs, Table) {
  struct Case {
    std::string spec, chunk, node, line;
  };
  const Case cases[] = {
      {"3,8", "ok:3,8", "ok:3,8", "ok:3,8"},
      {"5-7", "ok:5,6,7", "ok:5,6,7", "ok:5,6,7"},
      {"8,3,5-7,6", "ok:3,5,6,7,8", "ok:3,5,6,7,8", "ok:3,5,6,7,8"},
      {"7-7", "ok:7", "ok:7", "ok:7"},
      {" 1 - 3 ", "ok:1,2,3", "ok:1,2,3", "ok:1,2,3"},
      {"", "ok:", "ok:", "ok:"},
      {" , ,,\t", "ok:", "ok:", "ok:"},
      {"+5,007", "ok:5,7", "ok:5,7", "ok:5,7"},
      {"4294967295", "ok:4294967295", "ok:4294967295", "ok:4294967295"},
      {"4294967294-4294967295", "ok:4294967294,4294967295", "ok:4294967294,4294967295", "ok:4294967294,4294967295"},
      {"-5", "err:empty chunk_id", "err:invalid node_id ''", "err:invalid line_num range start in '-5'"},
      {"5-", "err:empty chunk_id", "err:invalid node_id ''", "err:invalid line_num range end in '5-'"},
      {"1-2-3", "err:invalid chunk_id '2-3'", "err:invalid node_id '2-3'", "err:invalid line_num range end in '1-2-3'"},
      {"9-3", "err:invalid chunk_id range '9-3': start must be <= end",
       "err:invalid node_id range '9-3': start must be <= end", "err:invalid range '9-3': start must be <= end"},
      {"+", "err:invalid chunk_id '+'", "err:invalid node_id '+'", "err:invalid line_num '+'"},
      {"4294967296", "err:invalid chunk_id '4294967296'", "err:invalid node_id '4294967296'",
       "err:invalid line_num '4294967296'"},
      {"1.5", "err:invalid chunk_id '1.5'", "err:invalid node_id '1.5'", "err:invalid line_num '1.5'"},
      {"0x10", "err:invalid chunk_id '0x10'", "err:invalid node_id '0x10'", "err:invalid line_num '0x10'"},
      // A chunk range side is not trimmed before it is quoted; a node side is.
      {"x -3", "err:invalid chunk_id 'x '", "err:invalid node_id 'x'",
       "err:invalid line_num range start in 'x -3'"},
      // Ranges are capped: at most a million ids per call.
      {"0-999999", "ok-size", "ok-size", "ok-size"},
      {"0-4294967295", "err:invalid chunk_id range '0-4294967295': too many ids",
       "err:invalid node_id range '0-4294967295': too many ids", "err:invalid range '0-4294967295': too many ids"},
      // A single id past the cap is quoted as the id it is.
      {"0-999998,5,2000000", "err:invalid chunk_id '2000000': too many ids",
       "err:invalid node_id '2000000': too many ids", "err:invalid line_num '2000000': too many ids"},
  };
  for (const Case& c : cases) {
    if (c.chunk == "ok-size") {
      EXPECT_EQ(pageindex::chunk_id::parse_chunk_ids(c.spec)->size(), 1'000'000u);
      EXPECT_EQ(pageindex::retrieve::parse_node_ids(c.spec)->size(), 1'000'000u);
      continue;
    }
    EXPECT_EQ(chunk(c.spec), c.chunk) << c.spec;
    EXPECT_EQ(node(c.spec), c.node) << c.spec;
    EXPECT_EQ(line(c.spec), c.line) << c.spec;
  }
}

TEST(IdSpecs, MergeIsOneCallWithOneCap) {
  using pageindex::retrieve::merge_chunk_id_specs;
  using pageindex::retrieve::merge_node_id_specs;
  std::vector<std::string> specs = {"5-7", "6,9"};
  EXPECT_EQ(*merge_node_id_specs(specs), (Ids{5, 6, 7, 9}));
  EXPECT_EQ(*merge_chunk_id_specs(specs), (Ids{5, 6, 7, 9}));
  std::vector<std::string> bad = {"5", "x"};
  EXPECT_EQ(merge_node_id_specs(bad).error(), "invalid node_id 'x'");
  EXPECT_EQ(merge_chunk_id_specs(std::vector<std::string>{}).value(), Ids{});
  // Two specs of 600,000 ids each pass alone but not together.
  std::vector<std::string> big = {"0-599999", "600000-1199999"};
  EXPECT_EQ(merge_chunk_id_specs(big).error(), "invalid chunk_id range '600000-1199999': too many ids");
  EXPECT_EQ(pageindex::retrieve::merge_line_num_specs(big).error(), "invalid range '600000-1199999': too many ids");
}

TEST(IdSpecs, ChunkIdFromValue) {
  using pageindex::chunk_id::chunk_id_from_value;
  const std::pair<const char*, uint32_t> cases[] = {
      {"5", 5}, {"\"5\"", 5}, {"\"+5\"", 5}, {"\" 5\"", 0}, {"4294967296", 0}, {"-1", 0}, {"5.0", 0},
      {"true", 0}, {"null", 0}, {"[5]", 0},
  };
  for (const auto& [text, want] : cases) {
    json::Value v = json::parse(text).value();
    EXPECT_EQ(chunk_id_from_value(&v), want) << text;
  }
  EXPECT_EQ(chunk_id_from_value(nullptr), 0u);
}
