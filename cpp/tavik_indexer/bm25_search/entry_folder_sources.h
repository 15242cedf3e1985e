// The skill sources of the registered entry folders: merged documents and chunk texts through
// the hot caches, lazy entries completed by the skills registry, passages rebuilt by the
// skills page index. A matched skill whose skills index cannot be loaded (a file of its entry
// unreadable) gives no passage and no match, so the search leaves it out instead of failing.
//
// One immutable record for the process; thread-safe (the caches and the registry guard their
// own state).
#pragma once

#include "tavik_indexer/bm25_search/skill_sources.h"

namespace tavik_indexer::bm25_search {

const SkillSources& entry_folder_sources();

}  // namespace tavik_indexer::bm25_search
