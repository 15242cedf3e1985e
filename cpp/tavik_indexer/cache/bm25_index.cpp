#include "tavik_indexer/cache/bm25_index.h"

#include <optional>

#include "platform/fs.h"
#include "tavik_indexer/bm25/config.h"
#include "tavik_indexer/cache/folders.h"
#include "tavik_indexer/cache/hot.h"
#include "tavik_indexer/cache/lock.h"

namespace tavik_indexer::cache {

namespace {

CacheResult<Bm25IndexHandle> result_of(Bm25IndexHandle handle) {
  const bool disk_backed = handle.disk_backed;
  const CacheStatus status = handle.status;
  return CacheResult<Bm25IndexHandle>{std::move(handle), disk_backed, status};
}

// The key becomes a folder name; one that is not a single plain name keeps to memory.
bool usable_as_folder_name(std::string_view key) {
  return !key.empty() && key != "." && key != ".." && key.find('/') == std::string_view::npos &&
         key.find('\0') == std::string_view::npos;
}

// The index in the folder when it verifies as the index of this corpus under `analyzer`.
std::optional<fts::Index> open_verified(const std::string& folder, size_t num_docs,
                                        const fts::AnalyzerOptions& analyzer) {
  if (!platform::fs::is_dir(folder)) return std::nullopt;
  auto index = open_disk_index(folder);
  if (!index || index->num_docs() != num_docs || index->analyzer_options() != analyzer) return std::nullopt;
  return std::move(*index);
}

CacheResult<Bm25IndexHandle> keep(Bm25HotKey key, fts::Index index, bool disk_backed, CacheStatus status) {
  Bm25IndexHandle handle = from_index(std::move(index), disk_backed, status);
  store_index_handle(std::move(key), handle);
  return result_of(std::move(handle));
}

// Removes the temporary folders that builders killed in the middle left beside the index
// folder. Only the holder of the build lock builds there, so while it is held every such
// folder is dead.
void remove_dead_builds(const std::string& key_folder) {
  auto names = platform::fs::list_dir(key_folder);
  if (!names) return;
  const std::string prefix = std::string(".") + kIndexFolderName + ".";
  for (const std::string& name : *names) {
    if (name.starts_with(prefix) && name.ends_with(".tmp")) (void)platform::fs::remove_all(platform::fs::join(key_folder, name));
  }
}

// Builds the index in a temporary sibling of `folder` and renames it into place, replacing
// whatever stood there. The caller holds the build lock.
Result<fts::Index> build_in_place(const bm25::Corpus& corpus, const std::string& key_folder, const std::string& folder,
                                  const fts::AnalyzerOptions& analyzer) {
  remove_dead_builds(key_folder);
  // Whatever else stands at the index path (a file, a link, a socket) goes first: a folder
  // cannot be renamed over it, and left there it would fail every build of this key for good.
  (void)platform::fs::clear_for_rename(folder, /*folder=*/true);
  std::optional<fts::Index> built;
  auto placed = platform::fs::build_dir_atomic(
      folder,
      [&](const std::string& tmp) -> Result<void> {
        auto index = bm25::build_disk_index(corpus, tmp, analyzer);
        if (!index) return platform::fail(std::move(index.error()));
        built = std::move(*index);
        return {};
      },
      /*replace=*/true);
  if (!placed) return platform::fail(std::move(placed.error()));
  return std::move(*built);
}

}  // namespace

Result<fts::Index> open_disk_index(const std::string& folder) { return bm25::open_index_folder(folder); }

Bm25IndexHandle from_index(fts::Index index, bool disk_backed, CacheStatus status) {
  auto shared = std::make_shared<const fts::Index>(std::move(index));
  auto analyzer = std::make_shared<QueryAnalyzer>(shared->analyzer_options());
  return Bm25IndexHandle{std::move(shared), std::move(analyzer), disk_backed, status};
}

Result<CacheResult<Bm25IndexHandle>> build_or_open_bm25_index(const bm25::Corpus& corpus, const std::string& key,
                                                              bool force_memory,
                                                              const fts::AnalyzerOptions& analyzer) {
  if (corpus.empty()) {
    auto index = bm25::build_ram_index(corpus, analyzer);
    if (!index) return platform::fail(std::move(index.error()));
    return result_of(from_index(std::move(*index), false, CacheStatus::MemoryFallback));
  }
  Bm25HotKey hot_key{key, analyzer};
  if (auto hit = lookup_index_handle(hot_key)) return result_of(std::move(*hit));

  if (!force_memory && usable_as_folder_name(key)) {
    const std::string index_dir = bm25::expand_index_dir(bm25::search_snapshot().index_dir).string();
    const std::string key_folder = platform::fs::join(index_dir, key);
    const std::string index_folder = platform::fs::join(key_folder, kIndexFolderName);
    if (disk_available(key_folder)) {
      if (auto index = open_verified(index_folder, corpus.size(), analyzer)) {
        return keep(std::move(hot_key), std::move(*index), true, CacheStatus::Hit);
      }
      if (auto lock = BuildLock::acquire(key_folder)) {
        // Another builder may have finished while this one waited for the lock.
        if (auto index = open_verified(index_folder, corpus.size(), analyzer)) {
          return keep(std::move(hot_key), std::move(*index), true, CacheStatus::Hit);
        }
        auto index = build_in_place(corpus, key_folder, index_folder, analyzer);
        if (!index) return platform::fail(std::move(index.error()));
        return keep(std::move(hot_key), std::move(*index), true, CacheStatus::Miss);
      }
    }
  }

  auto index = bm25::build_ram_index(corpus, analyzer);
  if (!index) return platform::fail(std::move(index.error()));
  return keep(std::move(hot_key), std::move(*index), false, CacheStatus::MemoryFallback);
}

}  // namespace tavik_indexer::cache
