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
#include <vector>

#include "platform/json/value.h"
#include "platform/pyapi/python_api.h"

namespace python {

using SharedJson = std::shared_ptr<const platform::json::Value>;

class CatalogMemo {
 public:
  // What py_catalog_to_value_or_raise(obj) gives (it raises the same way): the kept tree when
  // `obj` converts to it exactly, else a new conversion, which is kept in place of the least
  // recently used tree unless it is too large to keep. A tree no longer kept is added to
  // `retired`, for the caller to drop without the interpreter lock.
  SharedJson convert(PyObject* obj, std::vector<SharedJson>& retired);

 private:
  // Two, for requests that pass distinct catalog data and build catalog.
  static constexpr int kSlots = 2;
  std::mutex mutex_;
  SharedJson kept_[kSlots];  // most recently used first
};

// A catalog argument converted as py_catalog_to_value_or_raise converts it, through the memo
// when there is one; `retired` as for CatalogMemo::convert.
SharedJson convert_catalog(PyObject* obj, CatalogMemo* memo, std::vector<SharedJson>& retired);

}  // namespace python
