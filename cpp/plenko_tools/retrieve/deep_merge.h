// Deep merge of JSON values: how chunk contents are laid over one another to rebuild a schema.
//
// Objects merge member by member (an object member over an object member merges again);
// anything else in the overlay replaces what the base held: arrays whole, scalars, null.
// Pure functions on values; thread-safe.
#pragma once

#include "platform/json/value.h"

namespace plenko_tools::retrieve {

namespace json = platform::json;

// A new value: `overlay` merged over `base`; neither argument changes.
json::Value deep_merge(const json::Value& base, const json::Value& overlay);

// The same in place: `base` becomes the merge, taking `overlay`'s parts over.
void merge_into(json::Value& base, json::Value&& overlay);

}  // namespace plenko_tools::retrieve
