// Where the skills search reads registered skills from: the services of the skills registry,
// the hot caches and the skills page index, gathered in one record so that the search and
// the selection run the same over the real entry folders and over test fixtures.
//
// The functions are called from the searching thread only; each must be safe to call from
// any thread (the real ones guard their shared state themselves).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/value.h"
#include "platform/result.h"
#include "tavik_indexer/cache/hot.h"
#include "tavik_indexer/cache/skills_index_hot.h"
#include "tavik_indexer/bm25_search/skill_entry.h"
#include "tavik_indexer/bm25_search/skill_match.h"

namespace tavik_indexer::bm25_search {

// A passage rebuilt from a skill's chunks and its token count (none when counting failed), as
// the hot caches keep it.
using RebuiltPassage = cache::hot::KeptPassage;

// A passage just rebuilt, with its token count (none for a blank passage).
RebuiltPassage counted_passage(std::string markdown);

struct SkillSources {
  // Completes a lazily registered entry whose chunk variant is missing; does nothing for the
  // others. An error ends the search.
  std::function<platform::Result<void>(const SkillEntryInput&)> complete_entry;
  // The entry's merged document (page index with the chunk variant's structure); an error
  // leaves the entry out of the search.
  std::function<platform::Result<std::shared_ptr<const json::Value>>(std::string_view entry_dir,
                                                                     std::string_view chunk_dir)>
      merged_document;
  // The texts of the chunk files `names` of the chunk folder, one lookup for the folder; a
  // file that cannot be read is null and leaves its chunk out.
  std::function<std::vector<std::shared_ptr<const std::string>>(std::string_view chunk_dir,
                                                                std::span<const std::string> names)>
      chunk_bodies;
  // What an earlier search prepared of the chunk folder for this merged document, kept while
  // it holds (cache/hot.h), and the keeping of what a search prepared; either may be empty
  // (everything is prepared again by every search).
  std::function<std::shared_ptr<const cache::PreparedChunks>(std::string_view chunk_dir,
                                                             const std::shared_ptr<const json::Value>& document)>
      prepared_chunks;
  std::function<void(std::string_view chunk_dir, const std::shared_ptr<const json::Value>& document,
                     std::shared_ptr<const cache::PreparedChunks> prepared)>
      keep_prepared_chunks;
  // The Markdown of document `doc_id` of the entry rebuilt from the given chunks (no node
  // headers beyond their ancestors); a blank one leaves the skill out, an error ends the search.
  std::function<platform::Result<std::string>(std::string_view entry_dir, std::string_view doc_id,
                                              std::string_view chunk_dir, std::span<const int64_t> chunk_ids)>
      reconstruct_chunks;
  // A builder of skill matches for one selection under a budget; it may keep what it loads
  // for the length of that selection.
  std::function<MatchBuilder()> match_builder;
  // The segment counts one selection may reuse and keep; may be empty (nothing kept).
  std::function<SegmentCounts()> segment_counts;
  // What reconstruct_chunks gives with its token count, possibly kept from an earlier search
  // (a null or blank passage leaves the skill out); may be empty (reconstruct_chunks is used
  // and the passage counted).
  std::function<platform::Result<RebuiltPassage>(std::string_view entry_dir, std::string_view doc_id,
                                                 std::string_view chunk_dir, std::span<const int64_t> chunk_ids)>
      rebuilt_passage;
};

}  // namespace tavik_indexer::bm25_search
