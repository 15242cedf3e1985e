#include "tavik_indexer/bm25_search/chunk_search.h"

#include <algorithm>
#include <limits>
#include <map>
#include <unordered_map>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "platform/number_text.h"
#include "platform/path.h"
#include "platform/text.h"
#include "tavik_indexer/bm25/catalog_scoring.h"
#include "tavik_indexer/bm25/score_text.h"
#include "tavik_indexer/pageindex/document_json.h"
#include "tavik_indexer/skills_io.h"
#include "tavik_indexer/tiktoken/count.h"

namespace tavik_indexer::bm25_search {

namespace {

// Where a chunk item came from: the position of its entry in the caller's list. Items are
// internal to one search, so the member never reaches a result.
constexpr std::string_view kEntryPosition = "entry_position";

size_t combine(size_t h, size_t v) { return h ^ (v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2)); }

struct KeyHash {
  size_t operator()(const SkillKey& k) const {
    return combine(std::hash<std::string>()(k.first), std::hash<std::string>()(k.second));
  }
  size_t operator()(const std::tuple<std::string, std::string, std::string>& k) const {
    const size_t h = combine(std::hash<std::string>()(std::get<0>(k)), std::hash<std::string>()(std::get<1>(k)));
    return combine(h, std::hash<std::string>()(std::get<2>(k)));
  }
};

using FrontmatterMap = std::unordered_map<SkillKey, std::optional<std::string>, KeyHash>;

const std::string* string_member(const json::Value& v, std::string_view key) {
  const json::Value* m = v.get(key);
  return m == nullptr ? nullptr : m->if_string();
}

std::string string_or_empty(const json::Value& v, std::string_view key) {
  const std::string* s = string_member(v, key);
  return s == nullptr ? std::string() : *s;
}

// The score text of an item as a double; 0.0 when it has none that reads.
double item_score(const json::Value& item) {
  const std::string* text = string_member(item, "score");
  return text == nullptr ? 0.0 : bm25::parse_score_text(*text).value_or(0.0);
}

json::Value chunk_item(const SkillEntryInput& entry, const std::string& stored_id, const std::string& file_path,
                       std::string_view content, uint32_t chunk_id) {
  // The entry's folders are read from the entry by its position when the item passes.
  json::Object item;
  item.reserve(6);
  item.push_back_sorted("content", content);
  item.push_back_sorted("doc_id", stored_id);
  item.push_back_sorted(std::string(kEntryPosition), static_cast<uint64_t>(entry.position));
  item.push_back_sorted("file_path", file_path);
  item.push_back_sorted("id", std::to_string(chunk_id));
  item.push_back_sorted("score", "0.0");
  return item;
}

// Appends the chunk items of one entry to the corpus; only a chunk folder outside its entry
// folder, or an error of completing the entry, ends the search.
platform::Result<void> add_entry_chunks(const SkillEntryInput& entry, const SkillSources& sources,
                                        json::Array& corpus) {
  // Its chunks would be read and scored as this entry's: "<entry>/../<other entry>/chunks/..."
  // names another entry's folder.
  if (auto inside = skills_io::check_chunk_folder_in_entry(entry.entry_dir, entry.doc_id, entry.bm25_chunk_dir);
      !inside) {
    return inside;
  }
  if (auto completed = sources.complete_entry(entry); !completed) return platform::fail(completed.error());
  auto document = sources.merged_document(entry.entry_dir, entry.bm25_chunk_dir);
  if (!document || *document == nullptr) return {};
  // What parse_document_on_disk reads ("id", "path", "structure"), read in place: the
  // document is shared with the cache and the structure need not be copied.
  const json::Value* id = (*document)->get("id");
  const json::Value* structure = (*document)->get("structure");
  if (id == nullptr || !id->is_string() || structure == nullptr) return {};
  const std::string* stored_id = &id->as_string();
  const json::Value* stored_path = (*document)->get("path");
  static const std::string kNoPath;
  const std::string& doc_path = stored_path != nullptr && stored_path->is_string() ? stored_path->as_string() : kNoPath;
  const std::string& file_path = entry.source_path.empty() ? doc_path : entry.source_path;

  std::vector<int64_t> ids;
  if (const json::Array* roots = structure->if_array()) {
    for (const json::Value& root : *roots) walk_structure(root, ids);
  } else {
    walk_structure(*structure, ids);
  }
  // Ids outside the chunk id range all name the last chunk file; clamped first and then made
  // unique, so that file gives one item however many such ids point at it.
  std::vector<uint32_t> chunk_ids;
  chunk_ids.reserve(ids.size());
  for (int64_t id : ids) {
    chunk_ids.push_back(id < 0 || id > int64_t{std::numeric_limits<uint32_t>::max()}
                            ? std::numeric_limits<uint32_t>::max()
                            : static_cast<uint32_t>(id));
  }
  std::sort(chunk_ids.begin(), chunk_ids.end());
  chunk_ids.erase(std::unique(chunk_ids.begin(), chunk_ids.end()), chunk_ids.end());

  std::vector<std::string> names;
  names.reserve(chunk_ids.size());
  for (uint32_t n : chunk_ids) names.push_back("c" + std::to_string(n) + ".md");
  const std::vector<std::shared_ptr<const std::string>> bodies = sources.chunk_bodies(entry.bm25_chunk_dir, names);
  for (size_t i = 0; i < chunk_ids.size(); ++i) {
    if (bodies[i] == nullptr) continue;
    const std::string_view content = strip_frontmatter(*bodies[i]);
    if (platform::text::is_blank(content)) continue;
    corpus.push_back(chunk_item(entry, *stored_id, file_path, content, chunk_ids[i]));
  }
  return {};
}

json::Value trace_row(const json::Value& item, bool passed, double score) {
  auto member_or_null = [&](std::string_view key) {
    const json::Value* v = item.get(key);
    return v == nullptr ? json::Value() : *v;
  };
  json::Object row;
  row.reserve(5);
  row.push_back_sorted("doc_id", member_or_null("doc_id"));
  row.push_back_sorted("file_path", member_or_null("file_path"));
  row.push_back_sorted("item_id", member_or_null("id"));
  row.push_back_sorted("passed", passed);
  row.push_back_sorted("score", number_or_null(score));
  return row;
}

// The passing chunks of one skill: its entry folder, chunk folder and stored document id.
struct MatchGroup {
  std::string entry_dir;
  std::string chunk_dir;
  std::string doc_id;
  std::string file_path;  // of the group's first (best) item
  std::vector<int64_t> chunk_ids;
  double score = 0.0;
};

// `by_position`: the searched entries by their position in the caller's list.
std::vector<MatchGroup> group_passing_items(const std::vector<const json::Value*>& passing,
                                            const std::vector<const SkillEntryInput*>& by_position) {
  std::vector<MatchGroup> groups;
  std::unordered_map<std::tuple<std::string, std::string, std::string>, size_t, KeyHash> by_key;
  for (const json::Value* item : passing) {
    uint64_t position = 0;
    if (const json::Value* p = item->get(kEntryPosition); p != nullptr) p->to_u64(position);
    const SkillEntryInput& entry = *by_position[position];
    std::string entry_dir = entry.entry_dir;
    std::string folder = entry.bm25_chunk_dir;
    std::string doc_id = string_or_empty(*item, "doc_id");
    auto [it, inserted] = by_key.try_emplace(std::tuple(entry_dir, folder, doc_id), groups.size());
    if (inserted) {
      groups.push_back(MatchGroup{std::move(entry_dir), std::move(folder), std::move(doc_id),
                                  string_or_empty(*item, "file_path"), {}, 0.0});
    }
    MatchGroup& g = groups[it->second];
    if (const std::string* id = string_member(*item, "id")) {
      if (auto n = platform::number_text::parse_i64(*id)) g.chunk_ids.push_back(*n);
    }
    const double score = item_score(*item);
    if (score > g.score) g.score = score;  // NaN never wins
  }
  for (MatchGroup& g : groups) {
    std::sort(g.chunk_ids.begin(), g.chunk_ids.end());
    g.chunk_ids.erase(std::unique(g.chunk_ids.begin(), g.chunk_ids.end()), g.chunk_ids.end());
  }
  return groups;
}

platform::Result<std::vector<SkillMatch>> rebuild_skill_matches(std::vector<MatchGroup> groups,
                                                                 const FrontmatterMap& frontmatters,
                                                                 const SkillSources& sources) {
  std::vector<SkillMatch> matches;
  for (MatchGroup& g : groups) {
    RebuiltPassage passage;
    if (sources.rebuilt_passage) {
      auto rebuilt = sources.rebuilt_passage(g.entry_dir, g.doc_id, g.chunk_dir, g.chunk_ids);
      if (!rebuilt) return platform::fail(rebuilt.error());
      passage = std::move(*rebuilt);
    } else {
      auto markdown = sources.reconstruct_chunks(g.entry_dir, g.doc_id, g.chunk_dir, g.chunk_ids);
      if (!markdown) return platform::fail(markdown.error());
      if (!platform::text::is_blank(*markdown)) {
        if (auto n = tiktoken::count_tokens(*markdown)) passage.tokens = *n;
      }
      passage.markdown = std::make_shared<const std::string>(std::move(*markdown));
    }
    if (passage.markdown == nullptr || platform::text::is_blank(*passage.markdown)) continue;
    std::optional<std::string> name;
    if (auto fm = frontmatters.find(SkillKey(g.entry_dir, g.doc_id)); fm != frontmatters.end() && fm->second) {
      name = name_from_frontmatter(*fm->second);
    }
    SkillMatch m;
    m.token_count = std::max<size_t>(1, passage.tokens.value_or(1));
    m.name = name ? std::move(*name) : g.doc_id;
    m.doc_id = std::move(g.doc_id);
    m.entry_dir = std::move(g.entry_dir);
    m.file_path = std::move(g.file_path);
    m.markdown = *passage.markdown;
    m.score = g.score;
    matches.push_back(std::move(m));
  }
  return matches;
}

}  // namespace

struct PendingMatches {
  std::vector<MatchGroup> groups;
  FrontmatterMap frontmatters;
};

platform::Result<void> rebuild_pending_matches(ChunkSearchResult& result, const SkillSources& sources) {
  if (result.pending == nullptr) return {};
  auto matches = rebuild_skill_matches(std::move(result.pending->groups), result.pending->frontmatters, sources);
  result.pending.reset();
  if (!matches) return platform::fail(matches.error());
  result.matches = std::move(*matches);
  return {};
}

void walk_structure(const json::Value& node, std::vector<int64_t>& ids) {
  const json::Object* o = node.if_object();
  if (o == nullptr) return;
  const json::Value* kind = o->find("kind");
  const bool frontmatter = kind != nullptr && kind->is_string() && kind->as_string() == "frontmatter";
  if (const json::Value* chunks = o->find("chunks"); !frontmatter && chunks != nullptr && chunks->is_array()) {
    for (const json::Value& chunk : chunks->as_array()) {
      const json::Value* id = chunk.get("chunk_id");
      if (id == nullptr) continue;
      if (id->kind() == json::Value::Kind::Int) {
        ids.push_back(id->as_i64());
      } else if (id->kind() == json::Value::Kind::UInt && id->as_u64() <= uint64_t{INT64_MAX}) {
        ids.push_back(static_cast<int64_t>(id->as_u64()));
      }
    }
  }
  if (const json::Value* children = o->find("nodes"); children != nullptr && children->is_array()) {
    for (const json::Value& child : children->as_array()) walk_structure(child, ids);
  }
}

json::Value ChunkSearchResult::take_json() {
  json::Array match_values;
  match_values.reserve(matches.size());
  for (const SkillMatch& m : matches) match_values.push_back(m.to_json());
  json::Object out;
  out.push_back_sorted("matches", std::move(match_values));
  out.push_back_sorted("threshold", number_or_null(threshold));
  out.push_back_sorted("trace_rows", std::move(trace_rows));
  return out;
}

platform::Result<ChunkSearchResult> search_skill_chunks(const json::Array& entries, std::string_view query,
                                                        double threshold, const std::set<SkillKey>& excluded,
                                                        const SkillSources& sources, bool defer_matches) {
  std::vector<SkillEntryInput> searched = parse_entries(entries);
  std::erase_if(searched, [&](const SkillEntryInput& e) { return excluded.contains(SkillKey(e.entry_dir, e.doc_id)); });

  FrontmatterMap frontmatters;
  for (const SkillEntryInput& e : searched) frontmatters.insert_or_assign(SkillKey(e.entry_dir, e.doc_id), e.frontmatter);

  json::Array corpus;
  for (const SkillEntryInput& e : searched) {
    if (auto added = add_entry_chunks(e, sources, corpus); !added) return platform::fail(added.error());
  }

  json::Object members;
  members.push_back_sorted("json", json::Array());
  members.push_back_sorted("md", std::move(corpus));
  json::Value catalog(std::move(members));
  bm25::CatalogScoreOptions options;
  options.prune_enums = false;
  if (auto scored = bm25::score_catalog_in_place(catalog, query, options); !scored) {
    return platform::fail(scored.error());
  }

  ChunkSearchResult result;
  result.threshold = threshold;
  std::vector<const json::Value*> passing;
  for (const json::Value& item : catalog.get("md")->as_array()) {
    if (!item.is_object()) continue;
    const double score = item_score(item);
    const bool passed = score >= threshold;
    result.trace_rows.push_back(trace_row(item, passed, score));
    uint64_t position = 0;
    if (const json::Value* p = item.get(kEntryPosition); p != nullptr) p->to_u64(position);
    result.row_entries.push_back(static_cast<size_t>(position));
    if (passed) passing.push_back(&item);
  }

  std::vector<const SkillEntryInput*> by_position(entries.size());
  for (const SkillEntryInput& e : searched) by_position[e.position] = &e;
  result.pending =
      std::make_shared<PendingMatches>(PendingMatches{group_passing_items(passing, by_position), std::move(frontmatters)});
  if (!defer_matches) {
    if (auto rebuilt = rebuild_pending_matches(result, sources); !rebuilt) return platform::fail(rebuilt.error());
  }
  return result;
}

}  // namespace tavik_indexer::bm25_search
