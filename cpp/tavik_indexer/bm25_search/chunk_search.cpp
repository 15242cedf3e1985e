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
#include "tavik_indexer/bm25_search/view_hash.h"
#include "tavik_indexer/pageindex/document_json.h"
#include "tavik_indexer/skills_io.h"
#include "tavik_indexer/tiktoken/count.h"

namespace tavik_indexer::bm25_search {

namespace {

using FrontmatterMap = std::unordered_map<SkillKey, std::optional<std::string>, TextsHash>;

// One chunk of the searched corpus. The views point into the searched entries, their merged
// documents and the chunk texts, all of which the corpus or the caller holds until the
// search is done.
struct ChunkItem {
  std::string_view content;
  const std::string* doc_id = nullptr;     // the stored document id
  const std::string* file_path = nullptr;  // the entry's source path, else the document's path
  uint32_t chunk_id = 0;
  size_t position = 0;  // of the entry in the caller's list
};

struct SearchCorpus {
  std::vector<ChunkItem> items;
  // What the items' views point into; shared with the hot caches, which may drop their own
  // references meanwhile.
  std::vector<std::shared_ptr<const cache::PreparedChunks>> prepared;
};

// What a search reads of the chunk folder for the entry's merged document; null when the
// document lacks a string "id" or a "structure". `complete` tells whether every chunk file it
// names could be read (only such a preparation may be kept: a file unreadable now is tried
// again by the next search).
std::shared_ptr<const cache::PreparedChunks> prepare_chunks(const json::Value& document, std::string_view chunk_dir,
                                                            const SkillSources& sources, bool& complete) {
  complete = true;
  // What parse_document_on_disk reads ("id", "path", "structure"), read in place: the
  // document is shared with the cache and the structure need not be copied.
  const json::Value* id = document.get("id");
  const json::Value* structure = document.get("structure");
  if (id == nullptr || !id->is_string() || structure == nullptr) return nullptr;
  auto prepared = std::make_shared<cache::PreparedChunks>();
  prepared->stored_id = id->as_string();
  if (const json::Value* path = document.get("path"); path != nullptr && path->is_string()) {
    prepared->doc_path = path->as_string();
  }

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
  // GCC 12 warns that "text" + std::string may memcpy overlapping bytes (-Wrestrict):
  // a false positive of its inlined std::string insert, which never overlaps here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
  for (uint32_t n : chunk_ids) names.push_back("c" + std::to_string(n) + ".md");
#pragma GCC diagnostic pop
  std::vector<std::shared_ptr<const std::string>> bodies = sources.chunk_bodies(chunk_dir, names);
  for (size_t i = 0; i < chunk_ids.size(); ++i) {
    if (bodies[i] == nullptr) {
      complete = false;
      continue;
    }
    const std::string_view content = strip_frontmatter(*bodies[i]);
    if (platform::text::is_blank(content)) continue;
    prepared->chunk_ids.push_back(chunk_ids[i]);
    prepared->contents.push_back(content);
    prepared->bodies.push_back(std::move(bodies[i]));
  }
  return prepared;
}

// Appends the chunks of one entry to the corpus; only a chunk folder outside its entry
// folder, or an error of completing the entry, ends the search.
platform::Result<void> add_entry_chunks(const SkillEntryInput& entry, const SkillSources& sources,
                                        SearchCorpus& corpus) {
  // Its chunks would be read and scored as this entry's: "<entry>/../<other entry>/chunks/..."
  // names another entry's folder.
  if (auto inside = skills_io::check_chunk_folder_in_entry(entry.entry_dir, entry.doc_id, entry.bm25_chunk_dir);
      !inside) {
    return inside;
  }
  if (auto completed = sources.complete_entry(entry); !completed) return platform::fail(completed.error());
  auto document = sources.merged_document(entry.entry_dir, entry.bm25_chunk_dir);
  if (!document || *document == nullptr) return {};
  std::shared_ptr<const cache::PreparedChunks> prepared =
      sources.prepared_chunks ? sources.prepared_chunks(entry.bm25_chunk_dir, *document) : nullptr;
  if (prepared == nullptr) {
    bool complete = false;
    prepared = prepare_chunks(**document, entry.bm25_chunk_dir, sources, complete);
    if (prepared == nullptr) return {};
    if (complete && sources.keep_prepared_chunks) sources.keep_prepared_chunks(entry.bm25_chunk_dir, *document, prepared);
  }
  const std::string* file_path = entry.source_path.empty() ? &prepared->doc_path : &entry.source_path;
  for (size_t i = 0; i < prepared->chunk_ids.size(); ++i) {
    corpus.items.push_back(
        ChunkItem{prepared->contents[i], &prepared->stored_id, file_path, prepared->chunk_ids[i], entry.position});
  }
  if (!prepared->chunk_ids.empty()) corpus.prepared.push_back(std::move(prepared));
  return {};
}

json::Value trace_row(const ChunkItem& item, bool passed, double score) {
  std::vector<json::Member> row;  // keys in order
  row.reserve(5);
  row.emplace_back("doc_id", *item.doc_id);
  row.emplace_back("file_path", *item.file_path);
  row.emplace_back("item_id", std::to_string(item.chunk_id));
  row.emplace_back("passed", passed);
  row.emplace_back("score", number_or_null(score));
  return json::Object::from_sorted_unique(std::move(row));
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

struct PassingItem {
  const ChunkItem* item;
  double score;
};

// `by_position`: the searched entries by their position in the caller's list.
std::vector<MatchGroup> group_passing_items(const std::vector<PassingItem>& passing,
                                            const std::vector<const SkillEntryInput*>& by_position) {
  std::vector<MatchGroup> groups;
  std::unordered_map<std::tuple<std::string_view, std::string_view, std::string_view>, size_t, TextsHash> by_key;
  for (const PassingItem& p : passing) {
    const SkillEntryInput& entry = *by_position[p.item->position];
    auto [it, inserted] =
        by_key.try_emplace(std::tuple<std::string_view, std::string_view, std::string_view>(
                               entry.entry_dir, entry.bm25_chunk_dir, *p.item->doc_id),
                           groups.size());
    if (inserted) {
      groups.push_back(MatchGroup{entry.entry_dir, entry.bm25_chunk_dir, *p.item->doc_id, *p.item->file_path, {}, 0.0});
    }
    MatchGroup& g = groups[it->second];
    g.chunk_ids.push_back(p.item->chunk_id);
    if (p.score > g.score) g.score = p.score;  // NaN never wins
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
      passage = counted_passage(std::move(*markdown));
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

RebuiltPassage counted_passage(std::string markdown) {
  RebuiltPassage passage;
  if (!platform::text::is_blank(markdown)) {
    if (auto n = tiktoken::count_tokens(markdown)) passage.tokens = *n;
  }
  passage.markdown = std::make_shared<const std::string>(std::move(markdown));
  return passage;
}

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
  const cache::SkillsSearchPass pass;
  std::vector<SkillEntryInput> searched = parse_entries(entries);
  std::erase_if(searched, [&](const SkillEntryInput& e) { return excluded.contains(SkillKey(e.entry_dir, e.doc_id)); });

  FrontmatterMap frontmatters;
  for (const SkillEntryInput& e : searched) frontmatters.insert_or_assign(SkillKey(e.entry_dir, e.doc_id), e.frontmatter);

  SearchCorpus corpus;
  for (const SkillEntryInput& e : searched) {
    if (auto added = add_entry_chunks(e, sources, corpus); !added) return platform::fail(added.error());
  }
  std::vector<std::string_view> texts;
  texts.reserve(corpus.items.size());
  for (const ChunkItem& item : corpus.items) texts.push_back(item.content);
  auto keys = bm25::score_md_texts(texts, query);
  if (!keys) return platform::fail(keys.error());
  // Highest first; equal scores keep the corpus order.
  std::vector<uint32_t> order(corpus.items.size());
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](uint32_t a, uint32_t b) { return bm25::score_key_before((*keys)[a], (*keys)[b]); });

  ChunkSearchResult result;
  result.threshold = threshold;
  result.trace_rows.reserve(order.size());
  result.row_entries.reserve(order.size());
  std::vector<PassingItem> passing;
  for (uint32_t i : order) {
    const ChunkItem& item = corpus.items[i];
    const double score = (*keys)[i];
    const bool passed = score >= threshold;
    result.trace_rows.push_back(trace_row(item, passed, score));
    result.row_entries.push_back(item.position);
    if (passed) passing.push_back(PassingItem{&item, score});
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
