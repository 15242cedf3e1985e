// The catalogs last converted for requests on one NativeCatalogIndex.
//
// Callers pass the same catalog dict with every request on an index. Converting it builds a
// tree as large as the catalog on each call; comparing the dict with the tree kept from the
// last call reads it without building anything. A kept tree is shared read-only by the
// requests that use it, and replaced when a request passes a catalog that differs.
//
// Interpreter lock required.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/json/value.h"
#include "platform/pyapi/convert.h"
#include "platform/pyapi/python_api.h"
#include "tavik_indexer/pipeline/tools/content_texts.h"

namespace python {

// A converted catalog as the requests that read it share it.
class ConvertedCatalog {
 public:
  ConvertedCatalog(platform::json::Value tree, bool kept) : tree(std::move(tree)), kept(kept) {}
  const platform::json::Value tree;
  // Whether the memo keeps it, so that later requests read it too.
  const bool kept;
  // The texts of the contents of its "json" items, written by the first request that asks
  // (without the interpreter lock) and read by every later one. Thread-safe.
  const tavik_indexer::pipeline::tools::ContentTexts& content_texts() const {
    std::call_once(once_, [this] { texts_.emplace(tree); });
    return *texts_;
  }

 private:
  mutable std::once_flag once_;
  mutable std::optional<tavik_indexer::pipeline::tools::ContentTexts> texts_;
};
using SharedCatalog = std::shared_ptr<const ConvertedCatalog>;

class CatalogMemo {
 public:
  CatalogMemo() = default;
  CatalogMemo(const CatalogMemo&) = delete;
  CatalogMemo& operator=(const CatalogMemo&) = delete;
  ~CatalogMemo();

  // What py_catalog_to_value_or_raise(obj) gives (it raises the same way): the kept tree when
  // `obj` converts to it exactly, else a new conversion, which is kept in place of the least
  // recently used tree unless it is too large to keep. A tree no longer kept is added to
  // `retired`, for the caller to drop without the interpreter lock.
  SharedCatalog convert(PyObject* obj, std::vector<SharedCatalog>& retired);

 private:
  // A kept tree and the strs, ints and floats the last comparison with it met, each held (a
  // reference owned here), so that an unchanged one is known by its address alone.
  struct Kept {
    SharedCatalog tree;
    std::vector<platform::pyapi::SeenValue> seen;
  };
  // Two, for requests that pass distinct catalog data and build catalog. Read and changed with
  // the interpreter lock held only, and never across Python code.
  static constexpr int kSlots = 2;
  Kept kept_[kSlots];  // most recently used first

  static void release(std::vector<platform::pyapi::SeenValue>& seen);
};

// A catalog argument converted as py_catalog_to_value_or_raise converts it, through the memo
// when there is one; `retired` as for CatalogMemo::convert.
SharedCatalog convert_catalog(PyObject* obj, CatalogMemo* memo, std::vector<SharedCatalog>& retired);

}  // namespace python
