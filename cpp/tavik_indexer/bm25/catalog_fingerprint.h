// The catalog fingerprint: the name of the BM25 index of a catalog's documents.
//
// A SHA-256 (64 lower-case hex digits) of a version tag, the analyzer settings, and the list
// name and text of every document in (list, index) order, each followed by a zero byte.
// The analyzer that builds and searches the index is the process-wide one, which the
// cohesion chunker can change without changing the BM25 settings; when what it does
// (`in_force`) differs from what the settings describe, that is hashed too, so the
// fingerprint always names an index built by the analyzer in force.
//
// Requests score the same catalog again and again, and hashing its texts costs more than
// the rest of a warm request's native work. remembered_catalog_fingerprint keeps the bytes
// it hashed for the last few catalogs in the BM25 hot cache, beside the indexes they name
// (bounded in count and bytes; see cache/hot.h), and when a catalog's bytes equal one of
// them, gives that one's fingerprint after comparing instead of hashing. The comparison is exact, so the result
// is always the SHA-256 of the bytes. Thread-safe.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "platform/fts/analyzer.h"
#include "tavik_indexer/bm25/config.h"

namespace tavik_indexer::bm25 {

struct CatalogDocument {
  std::string_view list;  // "json" or "md"
  std::string_view text;  // the text indexed for the item
  size_t index = 0;       // position in its list, counting every element
};

// The fingerprint of the documents under these settings, hashed.
std::string catalog_fingerprint(std::span<const CatalogDocument> docs, const Bm25SearchConfig& settings,
                                const platform::fts::AnalyzerOptions& in_force);
// The same with the current settings and the analyzer in force now.
std::string catalog_fingerprint(std::span<const CatalogDocument> docs);

// The same value as catalog_fingerprint, from the remembered catalogs when the bytes match
// one of them; a catalog that is hashed is remembered when its bytes fit the bound.
std::string remembered_catalog_fingerprint(std::span<const CatalogDocument> docs, const Bm25SearchConfig& settings,
                                           const platform::fts::AnalyzerOptions& in_force);

}  // namespace tavik_indexer::bm25
