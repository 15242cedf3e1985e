/*
 * Gives a string's own characters unquoted, and every other JSON value as compact JSON text.
 */
#include "plenko_tools/json_util.h"

#include "platform/json/write.h"

namespace plenko_tools::json_util {

std::string value_to_string(const platform::json::Value& value) {
  if (const std::string* s = value.if_string()) return *s;
  return platform::json::write_compact(value);
}

}  // namespace plenko_tools::json_util
