// The catalog memo of NativeCatalogIndex; see catalog_memo.h.
#include "python/catalog_memo.h"

#include <utility>

#include "platform/pyapi/convert.h"

namespace python {

namespace pyapi = platform::pyapi;
namespace json = platform::json;

namespace {

// Trees larger than this are not kept: an index must not hold on to a second copy of a very
// large catalog between requests. About 1 KiB per chunk item, so catalogs of tens of thousands
// of tools stay within it.
constexpr size_t kMaxKeptBytes = 256u << 20;

// The heap memory a tree holds, roughly, up to `limit` (the walk stops once past it).
size_t tree_bytes(const json::Value& value, size_t limit) {
  size_t total = sizeof(json::Value);
  if (const std::string* s = value.if_string()) {
    if (s->size() > 15) total += s->capacity();
  } else if (const json::Array* arr = value.if_array()) {
    for (const json::Value& item : *arr) {
      total += tree_bytes(item, limit);
      if (total > limit) break;
    }
  } else if (const json::Object* obj = value.if_object()) {
    for (const json::Member& m : *obj) {
      total += m.first.size() > 15 ? m.first.capacity() + sizeof(std::string) : sizeof(std::string);
      total += tree_bytes(m.second, limit);
      if (total > limit) break;
    }
  }
  return total;
}

}  // namespace

CatalogMemo::~CatalogMemo() {
  for (Kept& k : kept_) release(k.seen);
}

void CatalogMemo::release(std::vector<pyapi::SeenValue>& seen) {
  for (const pyapi::SeenValue& v : seen) Py_DECREF(v.obj);
  seen.clear();
}

SharedCatalog CatalogMemo::convert(PyObject* obj, std::vector<SharedCatalog>& retired) {
  // The comparisons run no Python code, so neither `obj` nor the slots change while they read.
  for (int i = 0; i < kSlots; ++i) {
    Kept& k = kept_[i];
    if (!k.tree) continue;
    bool all_known = false;
    if (!pyapi::catalog_converts_to(obj, k.tree->tree, k.seen, nullptr, &all_known)) continue;
    if (!all_known) {
      // New or moved values: list them again, so the next request knows them.
      std::vector<pyapi::SeenValue> seen;
      seen.reserve(k.seen.size());
      pyapi::catalog_converts_to(obj, k.tree->tree, {}, &seen);
      for (const pyapi::SeenValue& v : seen) Py_INCREF(v.obj);
      release(k.seen);
      k.seen = std::move(seen);
    }
    if (i > 0) std::swap(kept_[0], kept_[i]);
    return kept_[0].tree;
  }
  // The conversion may run Python code, and with it another request on this index.
  json::Value tree = pyapi::py_catalog_to_value_or_raise(obj);
  const bool keep = tree_bytes(tree, kMaxKeptBytes) <= kMaxKeptBytes;
  auto fresh = std::make_shared<const ConvertedCatalog>(std::move(tree), keep);
  if (!keep) return fresh;
  Kept& last = kept_[kSlots - 1];
  release(last.seen);
  retired.push_back(std::move(last.tree));
  for (int i = kSlots - 1; i > 0; --i) kept_[i] = std::move(kept_[i - 1]);
  kept_[0] = Kept{fresh, {}};
  return fresh;
}

SharedCatalog convert_catalog(PyObject* obj, CatalogMemo* memo, std::vector<SharedCatalog>& retired) {
  if (memo != nullptr) return memo->convert(obj, retired);
  return std::make_shared<const ConvertedCatalog>(pyapi::py_catalog_to_value_or_raise(obj), false);
}

}  // namespace python
