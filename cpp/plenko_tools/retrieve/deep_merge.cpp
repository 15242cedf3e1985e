/*
 * Lays one JSON value over another: deep_merge copies the base and passes the work to merge_into,
 * which recurses through members that are objects on both sides.
 */
#include "plenko_tools/retrieve/deep_merge.h"

#include <utility>

namespace plenko_tools::retrieve {

void merge_into(json::Value& base, json::Value&& overlay) {
  json::Object* into = base.if_object();
  json::Object* from = overlay.if_object();
  // When either side is not an object, the overlay replaces the base whole; for example, base
  // {"a":1} with overlay [2] gives [2].
  if (into == nullptr || from == nullptr) {
    base = std::move(overlay);
    return;
  }
  for (auto& [key, value] : *from) {
    json::Value* held = into->find(key);
    if (held == nullptr) {
      into->insert_or_assign(std::move(key), std::move(value));  // the overlay is spent
    } else if (held->is_object() && value.is_object()) {
      merge_into(*held, std::move(value));
    } else {
      *held = std::move(value);
    }
  }
}

json::Value deep_merge(const json::Value& base, const json::Value& overlay) {
  if (!base.is_object() || !overlay.is_object()) return overlay;
  json::Value out = base;
  merge_into(out, json::Value(overlay));
  return out;
}

}  // namespace plenko_tools::retrieve
