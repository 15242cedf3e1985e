#include "tavik_indexer/pageindex/id_specs.h"

#include <algorithm>

#include "tavik_indexer/pageindex/node_id.h"
#include "platform/number_text.h"
#include "platform/text.h"

namespace tavik_indexer::pageindex {

namespace {

using platform::Result;
using platform::text::trim;
using Ids = std::vector<uint32_t>;

struct Range {
  uint64_t lo, hi;
};

// How one kind reads a trimmed, non-empty part of a spec and words its errors.
struct Kind {
  Result<Range> (*parse_part)(std::string_view part);
  std::string_view range_prefix;  // of the cap error for a range ("a-b")
  std::string_view single_prefix;  // of the cap error for one id
};

std::string quoted(std::string_view prefix, std::string_view text, std::string_view suffix = "") {
  return std::string(prefix) + "'" + std::string(text) + "'" + std::string(suffix);
}

// Reads "a-b" with `side` on each side, or a single number with `side`.
template <class Side>
Result<Range> number_or_range(std::string_view part, Side side, bool trim_sides, std::string_view range_prefix) {
  size_t dash = part.find('-');
  if (dash == std::string_view::npos) {
    auto v = side(part);
    if (!v) return platform::fail(v.error());
    return Range{*v, *v};
  }
  std::string_view a = part.substr(0, dash), b = part.substr(dash + 1);
  if (trim_sides) {
    a = trim(a);
    b = trim(b);
  }
  auto va = side(a);
  if (!va) return platform::fail(va.error());
  auto vb = side(b);
  if (!vb) return platform::fail(vb.error());
  if (*va > *vb) return platform::fail(quoted(range_prefix, part, ": start must be <= end"));
  return Range{*va, *vb};
}

Result<Range> chunk_part(std::string_view part) {
  // The sides are not trimmed first, so an error quotes a side with its blanks.
  return number_or_range(part, chunk_id::parse_chunk_id_token, false, "invalid chunk_id range ");
}

Result<Range> node_part(std::string_view part) {
  return number_or_range(part, node_id::parse_node_id_token, true, "invalid node_id range ");
}

Result<Range> line_part(std::string_view part) {
  size_t dash = part.find('-');
  if (dash == std::string_view::npos) {
    if (auto v = platform::number_text::parse_u32(part)) return Range{*v, *v};
    return platform::fail(quoted("invalid line_num ", part));
  }
  auto a = platform::number_text::parse_u32(trim(part.substr(0, dash)));
  if (!a) return platform::fail(quoted("invalid line_num range start in ", part));
  auto b = platform::number_text::parse_u32(trim(part.substr(dash + 1)));
  if (!b) return platform::fail(quoted("invalid line_num range end in ", part));
  if (*a > *b) return platform::fail(quoted("invalid range ", part, ": start must be <= end"));
  return Range{*a, *b};
}

const Kind kChunk = {chunk_part, "invalid chunk_id range ", "invalid chunk_id "};
const Kind kNode = {node_part, "invalid node_id range ", "invalid node_id "};
const Kind kLine = {line_part, "invalid range ", "invalid line_num "};

// The cap error names the part that went over it, as a range only when it is one.
std::string too_many(const Kind& kind, std::string_view part) {
  const bool range = part.find('-') != std::string_view::npos;
  return quoted(range ? kind.range_prefix : kind.single_prefix, part, ": too many ids");
}

// Parses every spec in order into one sorted unique list; one budget for the whole call.
Result<Ids> parse_specs(std::span<const std::string_view> specs, const Kind& kind) {
  Ids out;
  uint64_t budget = kMaxSpecIds;
  for (std::string_view spec : specs) {
    size_t start = 0;
    while (start <= spec.size()) {
      size_t comma = std::min(spec.find(',', start), spec.size());
      std::string_view part = trim(spec.substr(start, comma - start));
      start = comma + 1;
      if (part.empty()) continue;
      auto range = kind.parse_part(part);
      if (!range) return platform::fail(range.error());
      uint64_t count = range->hi - range->lo + 1;
      if (count > budget) return platform::fail(too_many(kind, part));
      budget -= count;
      for (uint64_t id = range->lo; id <= range->hi; ++id) out.push_back(static_cast<uint32_t>(id));
    }
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

Result<Ids> merge(std::span<const std::string> specs, const Kind& kind) {
  std::vector<std::string_view> views(specs.begin(), specs.end());
  return parse_specs(views, kind);
}

}  // namespace

namespace chunk_id {

Result<uint32_t> parse_chunk_id_token(std::string_view token) {
  std::string_view t = trim(token);
  if (t.empty()) return platform::fail("empty chunk_id");
  if (auto v = platform::number_text::parse_u32(t)) return *v;
  return platform::fail(quoted("invalid chunk_id ", token));
}

Result<Ids> parse_chunk_ids(std::string_view spec) { return parse_specs({&spec, 1}, kChunk); }

uint32_t chunk_id_from_value(const platform::json::Value* value) {
  if (value == nullptr) return 0;
  if (const std::string* s = value->if_string()) return platform::number_text::parse_u32(*s).value_or(0);
  uint32_t id = 0;
  return node_id::u32_of(*value, id) ? id : 0;
}

}  // namespace chunk_id

namespace retrieve {

Result<Ids> parse_node_ids(std::string_view spec) { return parse_specs({&spec, 1}, kNode); }
Result<Ids> merge_node_id_specs(std::span<const std::string> specs) { return merge(specs, kNode); }
Result<Ids> merge_chunk_id_specs(std::span<const std::string> specs) { return merge(specs, kChunk); }
Result<Ids> merge_line_num_specs(std::span<const std::string> specs) { return merge(specs, kLine); }

}  // namespace retrieve

}  // namespace tavik_indexer::pageindex
