// BM25 scoring of a request's "json" and "md" items with the scores kept beside the items
// instead of written into them, so the caller's catalog is scored where it lies, without a
// working copy.
//
// Gives what bm25::score_catalog_in_place does to a catalog whose lists hold these items
// (same documents, fingerprint, index, normalisation, score texts and stable order, highest
// first), as references: an item scoring gave a score carries its text, every other item its
// own "score" member. The items must outlive the result and stay unchanged while it is read.
// Thread-safe; shared state is reached only through the BM25 index cache and settings.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/value.h"
#include "platform/result.h"
#include "plenko_tools/policies/item_ref.h"
#include "tavik_indexer/pipeline/tools/content_texts.h"

namespace tavik_indexer::pipeline::tools {

namespace json = platform::json;

struct ScoredRefs {
  std::vector<plenko_tools::policies::ItemRef> json, md;  // each list in scored order
  // The score texts the references point at; the vector is sized once, so they never move.
  std::unique_ptr<std::vector<std::string>> texts;
};

// Scores under min-max normalisation of both lists, nothing removed. `content_texts`, when
// given, holds the content texts of (some of) the "json" items, written before.
platform::Result<ScoredRefs> score_refs(std::span<const json::Value* const> json_items,
                                        std::span<const json::Value* const> md_items, std::string_view query,
                                        const ContentTexts* content_texts = nullptr);

// The score the cut reads from a reference: its given text, else the item's own member, in
// the cut's rules (prune_lists.h).
double retention_score(const plenko_tools::policies::ItemRef& ref);

}  // namespace tavik_indexer::pipeline::tools
