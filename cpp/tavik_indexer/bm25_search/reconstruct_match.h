// Rebuilding the passage of a matched skill from its matched nodes or chunks.
//
// reconstruct_group_match loads the skill's entry (through the hot skills-index cache),
// rebuilds the Markdown of the matched items and their ancestor headers, and sizes it in
// tokens, preferring the counts recorded in the items' own files. The batch form rebuilds
// many skills from group objects and returns them best first.
//
// No lock of its own; thread-safe (the caches and the token counter guard themselves).
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "platform/json/value.h"
#include "platform/result.h"
#include "tavik_indexer/bm25_search/skill_match.h"
#include "tavik_indexer/cache/hot.h"
#include "tavik_indexer/pageindex/reconstruct.h"
#include "tavik_indexer/pageindex/types.h"

namespace tavik_indexer::bm25_search {

// The match of one skill, nothing when the rebuilt passage is blank, or the error of loading
// the entry or rebuilding it. Items are chunk ids when item_kind is exactly "chunk", else
// node ids.
platform::Result<std::optional<SkillMatch>> reconstruct_group_match(const MatchRequest& request);
// The same from the skill's index already loaded; `source_prefix`, when given, supplies the
// source file's frontmatter and preamble instead of a read of the file.
platform::Result<std::optional<SkillMatch>> reconstruct_group_match(
    const MatchRequest& request, const pageindex::SkillsIndex& index,
    const pageindex::reconstruct::SourcePrefixReader* source_prefix = nullptr);

// The source prefixes of one skill from the hot caches, for the searches: kept beside the
// skills indexes while `index` is the skill's stored index (`skill`: entry folder, document id
// and chunk folder as the index is stored).
pageindex::reconstruct::SourcePrefixReader hot_source_prefix(cache::SkillsIndexKey skill,
                                                             std::shared_ptr<const pageindex::SkillsIndex> index);

// What a builder does with a skill whose index cannot be loaded: fail with the loader's error,
// or give no match for it (the searches, which skip such a skill as they skip an entry whose
// merged document cannot be loaded).
enum class Unloadable { fail, skip };

// A builder for one selection: reconstruct_group_match, each skill's index loaded once (a
// selection rebuilds a skill's passage on every try) and source prefixes from the hot
// caches. Not for use from several threads.
MatchBuilder reconstruct_with_loaded_indexes(Unloadable unloadable);

// Segment counts kept in the hot caches beside the skills indexes (for one selection: each
// skill's index is looked up once). They hold views of the skill fields of the requests they
// are given: what those point into must outlive them. Not for use from several threads.
SegmentCounts hot_segment_counts();

// Groups that are objects with non-empty string "entry_dir" and "doc_id", rebuilt in order;
// the matches sorted by score, highest first (stable; NaN after every number). The first
// error ends the batch.
platform::Result<std::vector<SkillMatch>> batch_reconstruct_skill_matches(const json::Array& groups);

}  // namespace tavik_indexer::bm25_search
