#include "tavik_indexer/bm25_search/reconstruct_match.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <unordered_map>
#include <memory>
#include <tuple>
#include <string>

#include "platform/number_text.h"
#include "platform/text.h"
#include "tavik_indexer/bm25/score_text.h"
#include "tavik_indexer/bm25_search/view_hash.h"
#include "tavik_indexer/cache/hot.h"
#include "tavik_indexer/cache/skills_index_hot.h"
#include "tavik_indexer/pageindex/cache_layout.h"
#include "tavik_indexer/pageindex/reconstruct.h"
#include "tavik_indexer/pageindex/front_header.h"
#include "tavik_indexer/skills_io.h"
#include "tavik_indexer/tiktoken/count.h"

namespace tavik_indexer::bm25_search {

namespace {

namespace pi = pageindex;

// Skills of one selection by (entry folder, document id, chunk folder): many paths share a
// long prefix, so they are hashed rather than ordered.
using SkillTriple = std::tuple<std::string, std::string, std::string>;
template <class V>
using BySkill = std::unordered_map<SkillTriple, V, TextsHash>;

// The sum of the token counts the items' own files record, when every item has one.
std::optional<uint64_t> recorded_token_count(const pi::SkillsIndex& index, std::string_view doc_id, bool chunks,
                                             std::span<const std::string> item_ids) {
  if (item_ids.empty()) return std::nullopt;
  if (chunks && (!index.variant_pipeline || !index.variant_params_hash)) return std::nullopt;
  const std::string prefix = index.key_prefix(doc_id);
  uint64_t sum = 0;
  for (const std::string& id : item_ids) {
    const std::optional<uint32_t> n = platform::number_text::parse_u32(id);
    if (!n) return std::nullopt;
    const std::string rel = chunks ? pi::cache_layout::chunk_md_rel(*index.variant_pipeline, *index.variant_params_hash, *n)
                                   : pi::cache_layout::node_md_rel(*n);
    auto file = index.files.find(prefix + rel);
    if (file == index.files.end()) return std::nullopt;
    const std::optional<uint64_t> count = pi::retrieve::token_count_from_decomposed_frontmatter(file->second);
    if (!count) return std::nullopt;
    sum += *count;
  }
  return sum;
}

// The skill as its index is stored in the hot caches.
cache::SkillsIndexKey skill_key(const MatchRequest& r) {
  std::optional<std::string_view> chunk_dir;
  if (!r.bm25_chunk_dir.empty()) chunk_dir = r.bm25_chunk_dir;
  return cache::skills_index_key(r.entry_dir, r.doc_id, chunk_dir);
}

// The skill's index, through the hot skills-index cache (shared, not copied).
platform::Result<std::shared_ptr<const pi::SkillsIndex>> load_index(const MatchRequest& r) {
  std::optional<std::string> chunk_dir;
  if (!r.bm25_chunk_dir.empty()) chunk_dir = std::string(r.bm25_chunk_dir);
  return skills_io::load_shared_skills_index_from_entry(std::string(r.entry_dir), std::string(r.doc_id), chunk_dir);
}

}  // namespace

platform::Result<std::optional<SkillMatch>> reconstruct_group_match(const MatchRequest& r) {
  auto index = load_index(r);
  if (!index) return platform::fail(index.error());
  return reconstruct_group_match(r, **index);
}

MatchBuilder reconstruct_with_loaded_indexes(Unloadable unloadable) {
  // A skill's index, null when it could not be loaded (and unloadable skills are skipped), and
  // its source prefixes.
  struct Loaded {
    std::shared_ptr<const pi::SkillsIndex> index;
    pi::reconstruct::SourcePrefixReader source_prefix;
  };
  auto loaded = std::make_shared<BySkill<Loaded>>();
  return [loaded, unloadable](const MatchRequest& r) -> platform::Result<std::optional<SkillMatch>> {
    SkillTriple key(r.entry_dir, r.doc_id, r.bm25_chunk_dir);
    auto it = loaded->find(key);
    if (it == loaded->end()) {
      auto index = load_index(r);
      if (!index && unloadable == Unloadable::fail) return platform::fail(index.error());
      Loaded skill;
      if (index) {
        skill.index = std::move(*index);
        skill.source_prefix = hot_source_prefix(skill_key(r), skill.index);
      }
      it = loaded->emplace(std::move(key), std::move(skill)).first;
    }
    if (it->second.index == nullptr) return std::optional<SkillMatch>();
    return reconstruct_group_match(r, *it->second.index, &it->second.source_prefix);
  };
}

namespace {

// A passage's name within its skill, the parts its segment is made of besides the index:
// its context, which the passages one selection tries of one entry share, and its items.
// Written into buffers kept across the passages of one selection.
void add_part(std::string& key, std::string_view part) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, part.size()).ptr;
  key.append(digits, end);
  key += ':';
  key += part;
}

void passage_context(const MatchRequest& r, std::string& key) {
  key.clear();
  add_part(key, r.item_kind);
  add_part(key, r.file_path);
  key += r.frontmatter ? '+' : '-';
  add_part(key, r.frontmatter.value_or(std::string_view()));
}

void passage_items(const MatchRequest& r, std::string& key) {
  key.clear();
  for (const std::string& id : r.item_ids) add_part(key, id);
}

// A skill of one selection by views into the selection's requests, which outlive it.
using SkillViews = std::tuple<std::string_view, std::string_view, std::string_view>;
}  // namespace

SegmentCounts hot_segment_counts() {
  // What one request holds of each skill it counts: its index, its key in the hot caches and
  // its kept counts, taken under the cache's lock once and then read under their own.
  struct Skill {
    std::shared_ptr<const pi::SkillsIndex> index;  // null: the index did not load
    cache::SkillsIndexKey key;
    std::shared_ptr<const cache::hot::KeptCountTable> counts;  // null: none kept yet
    std::string context;  // the context last looked up, and its counts (null: none kept)
    const cache::hot::KeptCountTable::Context* context_counts = nullptr;
    // What `context` was last written from: the candidates of one entry share the views of
    // its kind and frontmatter, and the same parts make the same context. (Each candidate
    // has its own copy of the file path, a short text compared whole.)
    std::string_view item_kind, frontmatter_view;
    std::string file_path;
    bool has_frontmatter = false;
    bool same_parts(const MatchRequest& r) const {
      const auto same = [](std::string_view a, std::string_view b) { return a.data() == b.data() && a.size() == b.size(); };
      return !context.empty() && same(item_kind, r.item_kind) && has_frontmatter == r.frontmatter.has_value() &&
             (!has_frontmatter || same(frontmatter_view, *r.frontmatter)) && file_path == r.file_path;
    }
  };
  struct State {
    tiktoken::CountBasis basis = tiktoken::count_basis();
    std::unordered_map<SkillViews, Skill, TextsHash> loaded;
    std::string context, items;  // of the request at hand
    Skill& skill(const MatchRequest& r) {
      auto [it, inserted] = loaded.try_emplace(SkillViews(r.entry_dir, r.doc_id, r.bm25_chunk_dir));
      if (inserted) {
        if (auto index = load_index(r)) it->second.index = std::move(*index);
        it->second.key = skill_key(r);
      }
      return it->second;
    }
  };
  auto state = std::make_shared<State>();
  SegmentCounts counts;
  counts.find = [state](const MatchRequest& r) -> std::optional<SegmentCount> {
    Skill& s = state->skill(r);
    if (s.index == nullptr) return std::nullopt;
    if (s.counts == nullptr) s.counts = cache::hot::kept_count_table(s.key, s.index, state->basis);
    if (s.counts == nullptr) return std::nullopt;
    // The passages of one entry share their context: it is looked up once, and again only
    // when it changes or had nothing kept (a count kept since may have made it).
    if (!s.same_parts(r)) {
      passage_context(r, state->context);
      if (s.context != state->context) {
        s.context = state->context;
        s.context_counts = nullptr;
      }
      s.item_kind = r.item_kind;
      s.file_path = r.file_path;
      s.has_frontmatter = r.frontmatter.has_value();
      s.frontmatter_view = r.frontmatter.value_or(std::string_view());
    }
    if (s.context_counts == nullptr) s.context_counts = s.counts->context(s.context);
    if (s.context_counts == nullptr) return std::nullopt;
    passage_items(r, state->items);
    auto kept = s.counts->find(*s.context_counts, state->items);
    if (!kept) return std::nullopt;
    return SegmentCount{kept->present, kept->tokens, kept->failed};
  };
  counts.keep = [state](const MatchRequest& r, const SegmentCount& c) {
    const Skill& s = state->skill(r);
    if (s.index == nullptr) return;
    passage_context(r, state->context);
    passage_items(r, state->items);
    cache::hot::keep_count(s.key, s.index, state->basis, state->context, state->items,
                           cache::hot::KeptCount{c.present, c.tokens, c.failed});
  };
  return counts;
}

pi::reconstruct::SourcePrefixReader hot_source_prefix(cache::SkillsIndexKey skill,
                                                     std::shared_ptr<const pi::SkillsIndex> index) {
  return [skill = std::move(skill), index = std::move(index)](const std::string& stored_path) {
    return cache::hot::source_prefix(skill, index, stored_path);
  };
}

platform::Result<std::optional<SkillMatch>> reconstruct_group_match(
    const MatchRequest& r, const pi::SkillsIndex& loaded, const pi::reconstruct::SourcePrefixReader* source_prefix) {
  const pi::SkillsIndex* index = &loaded;
  const bool chunks = r.item_kind == "chunk";
  pi::reconstruct::Selection selection;
  selection.source_prefix = source_prefix;
  (chunks ? selection.chunk_id_specs : selection.node_id_specs) = r.item_ids;
  auto rebuilt = pi::reconstruct::reconstruct_skill_markdown(*index, r.doc_id, selection);
  if (!rebuilt) return platform::fail(rebuilt.error());
  const std::string_view markdown = platform::text::trim(rebuilt->markdown);
  if (markdown.empty()) return std::optional<SkillMatch>();

  SkillMatch m;
  if (auto recorded = recorded_token_count(*index, r.doc_id, chunks, r.item_ids)) {
    m.token_count = *recorded;
  } else {
    m.token_count = std::max<size_t>(1, tiktoken::count_tokens(markdown).value_or(1));
  }
  std::optional<std::string> name;
  if (r.frontmatter) name = name_from_frontmatter(*r.frontmatter);
  m.name = name ? std::move(*name) : std::string(r.doc_id);
  m.doc_id = r.doc_id;
  m.entry_dir = r.entry_dir;
  m.file_path = r.file_path;
  m.markdown = markdown;
  m.score = r.score;
  return std::optional(std::move(m));
}

platform::Result<std::vector<SkillMatch>> batch_reconstruct_skill_matches(const json::Array& groups) {
  std::vector<SkillMatch> matches;
  for (const json::Value& group : groups) {
    const json::Object* g = group.if_object();
    if (g == nullptr) continue;
    const std::string_view entry_dir = string_or_empty(*g, "entry_dir");
    const std::string_view doc_id = string_or_empty(*g, "doc_id");
    if (entry_dir.empty() || doc_id.empty()) continue;
    MatchRequest r;
    r.entry_dir = entry_dir;
    r.doc_id = doc_id;
    const json::Value* chunk_dir = g->find("bm25_chunk_dir");
    r.bm25_chunk_dir = chunk_dir != nullptr && chunk_dir->is_string() ? std::string_view(chunk_dir->as_string()) : entry_dir;
    const json::Value* kind = g->find("item_kind");
    r.item_kind = kind != nullptr && kind->is_string() ? std::string_view(kind->as_string()) : std::string_view("node");
    r.file_path = string_or_empty(*g, "file_path");
    r.score = number_or_zero(g->find("score"));
    if (const json::Value* fm = g->find("frontmatter"); fm != nullptr && fm->is_string()) r.frontmatter = fm->as_string();
    std::vector<std::string> ids;
    if (const json::Value* specs = g->find("id_specs"); specs != nullptr && specs->is_array()) {
      for (const json::Value& spec : specs->as_array()) {
        if (spec.is_string()) ids.push_back(spec.as_string());
      }
    }
    r.item_ids = ids;
    auto match = reconstruct_group_match(r);
    if (!match) return platform::fail(match.error());
    if (*match) matches.push_back(std::move(**match));
  }
  std::stable_sort(matches.begin(), matches.end(),
                   [](const SkillMatch& a, const SkillMatch& b) { return bm25::score_key_before(a.score, b.score); });
  return matches;
}

}  // namespace tavik_indexer::bm25_search
