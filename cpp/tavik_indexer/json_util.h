// Display text of a JSON value for the indexer's own modules; the same rules as the
// catalog library's, which it shares.
#pragma once

#include "plenko_tools/json_util.h"

namespace tavik_indexer::json_util {

using plenko_tools::json_util::value_to_string;

}  // namespace tavik_indexer::json_util
