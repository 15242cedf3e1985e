// A catalog list item as one request sees it, without copying it: the item where it lies in
// the caller's catalog, and the score text the request gave it, which stands in for the item's
// own "score" member.
//
// Lets the stages between scoring and recomposition reorder, cut and pick items by pointer,
// copying only those that end up in the recomposition's input. Both pointers borrow: the
// catalog and the score texts must outlive the reference and stay unchanged while it is read.
#pragma once

#include <string>

#include "platform/json/value.h"
#include "plenko_tools/policies/classify.h"

namespace plenko_tools::policies {

namespace json = platform::json;

struct ItemRef {
  const json::Value* item = nullptr;
  const std::string* score = nullptr;  // null: the item's own "score" member stands
  const ChunkInfo* info = nullptr;     // chunk_info of the item when already known
};

// A copy of the item with the given score (if any) written into its "score" member.
inline json::Value materialize(const ItemRef& ref) {
  json::Value out = *ref.item;
  if (ref.score != nullptr) {
    if (json::Object* o = out.if_object()) o->insert_or_assign("score", json::Value(*ref.score));
  }
  return out;
}

}  // namespace plenko_tools::policies
