// A catalog index that never changes once made, with the retrieval store of its chunk files
// (the parsed "schemas/decomposed/..." files recomposition reads) built on first use and kept.
//
// The store depends on the path settings (which files are chunk files): one is built per
// distinct decomposed prefix and JSON extension, under a lock of the instance, so threads that
// arrive together build it once; it is shared read-only afterwards. IndexRef is what a request
// reads an index through: a shared index, or a plain index the caller holds, whose store is
// then built for the request alone. Thread-safe.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "plenko_tools/build_index.h"
#include "plenko_tools/paths.h"
#include "plenko_tools/retrieve/decomposed_catalog.h"

namespace plenko_tools::retrieve {

class SharedCatalogIndex {
 public:
  explicit SharedCatalogIndex(build::CatalogIndex index) : index_(std::move(index)) {}
  SharedCatalogIndex(const SharedCatalogIndex&) = delete;
  SharedCatalogIndex& operator=(const SharedCatalogIndex&) = delete;

  const build::CatalogIndex& index() const { return index_; }
  // The store of the chunk files under the settings' decomposed prefix and JSON extension.
  std::shared_ptr<const DecomposedCatalog> store(const paths::PathConfig& cfg) const;

 private:
  struct Built {
    std::string prefix, ext;
    std::shared_ptr<const DecomposedCatalog> store;
  };
  const build::CatalogIndex index_;
  mutable std::mutex lock_;
  mutable std::vector<Built> stores_;  // few: one per path settings seen
};

class IndexRef {
 public:
  // A plain index, read where it is; it must outlive the reference.
  IndexRef(const build::CatalogIndex& index) : index_(&index) {}  // NOLINT: implicit on purpose
  explicit IndexRef(std::shared_ptr<const SharedCatalogIndex> shared)
      : shared_(std::move(shared)), index_(&shared_->index()) {}

  const build::CatalogIndex& index() const { return *index_; }
  // The store under the path settings read now: the shared one, or one built for the caller.
  std::shared_ptr<const DecomposedCatalog> store() const;

 private:
  std::shared_ptr<const SharedCatalogIndex> shared_;
  const build::CatalogIndex* index_;
};

}  // namespace plenko_tools::retrieve
