// Display text of a JSON value: how catalog and policy code compare and print values.
//
// A string gives its own characters (no quotes, no escapes); booleans, numbers and null their
// JSON text; arrays and objects compact JSON. Pure and thread-safe.
#pragma once

#include <string>

#include "platform/json/value.h"

namespace plenko_tools::json_util {

std::string value_to_string(const platform::json::Value& value);

}  // namespace plenko_tools::json_util
