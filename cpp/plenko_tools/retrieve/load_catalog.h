// Reading a catalog folder from disk into catalog data: {"json": [...], "md": [...]}.
//
// Every file below the folder is visited (symbolic links followed, each folder once, so a
// link cycle ends); decomposed chunk files of tool catalogs (under a "schemas/decomposed"
// pair of folders) become "json" items holding the parsed document, decomposed Markdown
// files of tool or skill catalogs ("skills/decomposed") become "md" items holding the text.
// Items carry score 0.0 and their path on disk, and no token count. When nothing is kept
// the line "Warning: No .json or .md files found in <dir>" goes to standard error.
//
// Reads files and the path settings (under their lock); changes nothing on disk. Safe to
// call from any thread.
#pragma once

#include <string>

#include "platform/json/value.h"
#include "platform/result.h"

namespace plenko_tools::retrieve {

// Fails with "Directory not found: <dir_path>", with the system's text when a folder cannot
// be listed or a chunk file read, and with the parser's text when a chunk does not parse.
platform::Result<platform::json::Value> load_catalog_from_dir(const std::string& dir_path);

}  // namespace plenko_tools::retrieve
