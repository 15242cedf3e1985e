// How the hot skills-index cache keeps an index: the form the skills search reads, without
// what that reader never looks at, and what gives the index back whole.
//
// An index loaded from an entry folder holds the text of every node file, of the page index
// and of the chunk index, and the document parsed from the last two: each node's text three
// or four times. The search's reader (passages rebuilt from chunk or node ids, and the token
// counts recorded in front headers) reads the document, the chunk files and, of a node file,
// its front header, and its body only for a node without text of its own. So the kept form
// leaves out "nodes/page_index.json" and the chunk index ("chunk_index.json") and cuts each
// node file whose body is its node's "text" to its front header; the whole index is given back
// by writing those files again from the document. Each file is left out or cut only when that
// gives back its very bytes (checked when the form is made), so the whole index given back
// is always the index stored, and the reader's results are the same as over the whole index.
//
// Plain values; not synchronised (the cache shares a made form read-only).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tavik_indexer/pageindex/types.h"

namespace tavik_indexer::cache {

// One file of the index that the reader form leaves out or cuts, and how it is written again.
struct RestoredFile {
  enum class Kind : uint8_t {
    NodeBody,        // the kept front header, then the text of node `node_id`
    ChunkIndex,      // `rest` with the document's structure as "structure", as pretty JSON
    PageIndex,       // likewise, the structure without "chunks"
    PageIndexNoText  // likewise, the structure without "chunks" and "text"
  };
  std::string key;
  Kind kind = Kind::NodeBody;
  uint32_t node_id = 0;
  std::string rest;  // the file's object without "structure", as compact JSON
};

struct CompactSkillsIndex {
  std::shared_ptr<const pageindex::SkillsIndex> reader;
  std::vector<RestoredFile> restored;
  size_t bytes = 0;  // about what the two hold in memory
};

// The kept form of `index`. An index of other than one document is kept whole.
CompactSkillsIndex compact_skills_index(pageindex::SkillsIndex index);

// The index `compact_skills_index` was given, every file whole.
pageindex::SkillsIndex whole_skills_index(const CompactSkillsIndex& kept);

// About how many bytes an index holds in memory.
size_t skills_index_bytes(const pageindex::SkillsIndex& index);

}  // namespace tavik_indexer::cache
