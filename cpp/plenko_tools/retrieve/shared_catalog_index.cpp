// The shared catalog index; see shared_catalog_index.h.
#include "plenko_tools/retrieve/shared_catalog_index.h"

namespace plenko_tools::retrieve {

std::shared_ptr<const DecomposedCatalog> SharedCatalogIndex::store(const paths::PathConfig& cfg) const {
  std::lock_guard lock(lock_);
  for (const Built& built : stores_) {
    if (built.prefix == cfg.decomposed_prefix && built.ext == cfg.json_ext) return built.store;
  }
  // Built under the lock: a second thread asking for the same settings waits for this one.
  auto store = std::make_shared<const DecomposedCatalog>(DecomposedCatalog::from_files(index_.files, cfg));
  stores_.push_back(Built{cfg.decomposed_prefix, cfg.json_ext, store});
  return store;
}

std::shared_ptr<const DecomposedCatalog> IndexRef::store() const {
  const paths::PathConfig cfg = paths::snapshot();
  if (shared_) return shared_->store(cfg);
  return std::make_shared<const DecomposedCatalog>(DecomposedCatalog::from_files(index_->files, cfg));
}

}  // namespace plenko_tools::retrieve
