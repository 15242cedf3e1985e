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

SharedJson CatalogMemo::convert(PyObject* obj, std::vector<SharedJson>& retired) {
  SharedJson kept[kSlots];
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (int i = 0; i < kSlots; ++i) kept[i] = kept_[i];
  }
  // The comparison runs no Python code, so nothing can change `obj` while it reads.
  for (int i = 0; i < kSlots; ++i) {
    if (kept[i] && pyapi::catalog_converts_to(obj, *kept[i])) {
      if (i > 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (kept_[i] == kept[i]) std::swap(kept_[0], kept_[i]);
      }
      return kept[i];
    }
  }
  auto fresh = std::make_shared<const json::Value>(pyapi::py_catalog_to_value_or_raise(obj));
  if (tree_bytes(*fresh, kMaxKeptBytes) > kMaxKeptBytes) return fresh;
  std::lock_guard<std::mutex> lock(mutex_);
  retired.push_back(std::move(kept_[kSlots - 1]));
  for (int i = kSlots - 1; i > 0; --i) kept_[i] = std::move(kept_[i - 1]);
  kept_[0] = fresh;
  return fresh;
}

SharedJson convert_catalog(PyObject* obj, CatalogMemo* memo, std::vector<SharedJson>& retired) {
  if (memo != nullptr) return memo->convert(obj, retired);
  return std::make_shared<const json::Value>(pyapi::py_catalog_to_value_or_raise(obj));
}

}  // namespace python
