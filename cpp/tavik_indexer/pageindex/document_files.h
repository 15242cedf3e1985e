// The node and chunk files of one document of a skills index, found through the index's key
// prefix for that document (so an index of several documents answers with the document's own
// files) and, for chunks, through the chunk variant the index carries.
//
// Borrows the index, which must outlive it and stay unchanged; read-only and thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tavik_indexer/pageindex/types.h"

namespace tavik_indexer::pageindex {

class DocumentFiles {
 public:
  DocumentFiles(const SkillsIndex& index, std::string_view doc_id);

  // The text of "nodes/n{id}.md", or nullptr.
  const std::string* node_file(uint32_t node_id) const;
  // The key of chunk `chunk_id`: under the index's variant when it names one, else the
  // first key (in key order) whose file name is exactly "c{id}.md".
  std::optional<std::string> chunk_rel(uint32_t chunk_id) const;
  // The text of that chunk file, or nullptr.
  const std::string* chunk_file(uint32_t chunk_id) const;
  // chunk_file for many ids at once: (id, text) for each of `ids` (ascending, each once)
  // that has a file, in id order. One pass over the index's files, so its cost grows with
  // the ids plus the files, not their product.
  std::vector<std::pair<uint32_t, const std::string*>> chunk_files(std::span<const uint32_t> ids) const;

 private:
  const SkillsIndex& index_;
  std::string doc_id_;
  std::string prefix_;
};

namespace retrieve {
// The first key, in sorted order, under the document's own key prefix whose file name is
// exactly "c{chunk_id}.md".
std::optional<std::string> find_chunk_rel(const SkillsIndex& index, std::string_view doc_id, uint32_t chunk_id);
}  // namespace retrieve

}  // namespace tavik_indexer::pageindex
