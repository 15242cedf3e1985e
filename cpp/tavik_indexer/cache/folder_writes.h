// How the skills caches recognise the folders this process writes into, whatever spelling the
// writer and the readers used: "e", "e/", "e/." and the same folder relative to the working
// folder are one folder (platform::path::comparable_folder); a spelling with ".." is
// recognised only as that very text, since a link before it may lead elsewhere.
//
// The caches' keys keep the readers' own texts; only a writer looking for the keys it must
// update, and the write marks of hot.h, compare this way. Stateless and thread-safe.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tavik_indexer::cache {

// A folder written into, matched against the folder texts of cache keys.
class WrittenFolder {
 public:
  // `folder` as the writer spelled it; a relative one is taken from the working folder now.
  explicit WrittenFolder(std::string_view folder);
  // Whether the key text names this folder.
  bool names(std::string_view key_text) const;
  const std::string& text() const { return text_; }

 private:
  std::string text_;                   // the display text of the writer's spelling
  std::optional<std::string> normal_;  // its comparable form, none when it is not recognised
  std::string name_;                   // its longest component, which an absolute key naming it holds
  std::optional<std::string> cwd_;
};

// The slot of a folder among `slots` write counters: one folder, however spelled, always has
// the same slot (several folders may share one).
size_t folder_write_slot(std::string_view folder, size_t slots);

}  // namespace tavik_indexer::cache
