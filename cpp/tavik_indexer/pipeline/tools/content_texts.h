// The compact JSON texts of the contents of a catalog's "json" items, written once for a
// catalog that several requests read.
//
// BM25 scoring reads each item's content as text; an item whose content is a JSON value is
// written out for it. A catalog kept between requests has its texts written once, and every
// request after reads them here. Immutable once made; share it between threads for reading.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/value.h"

namespace tavik_indexer::pipeline::tools {

class ContentTexts {
 public:
  ContentTexts() = default;
  // The texts of `catalog`'s "json" items; the catalog must outlive this and never change.
  explicit ContentTexts(const platform::json::Value& catalog);

  // What json::append_compact writes for the content of `item`, when `item` is one of the
  // catalog's "json" items whose content is an object or another value that is not a string;
  // else none.
  std::optional<std::string_view> find(const platform::json::Value* item) const;

 private:
  static constexpr uint64_t kNone = UINT64_MAX;
  const platform::json::Value* first_ = nullptr;
  std::string buffer_;
  std::vector<uint64_t> ends_;  // per item, where its text ends in buffer_ (kNone: no text)
  std::vector<uint64_t> starts_;
};

}  // namespace tavik_indexer::pipeline::tools
