// The two metadata files of a catalog index; see build_metadata.h.
#include "plenko_tools/build_metadata.h"

#include <algorithm>
#include <charconv>
#include <utility>

#include "platform/json/parse.h"
#include "platform/json/write.h"

namespace plenko_tools::build {

namespace {

json::Value parsed_or_null(const FileMap& files, std::string_view key) {
  auto it = files.find(std::string(key));
  if (it == files.end()) return json::Value();
  // A text that fails to parse also gives null, the same as a missing file.
  auto parsed = json::parse(it->second);
  return parsed ? std::move(*parsed) : json::Value();
}

// Compares the paths as std::string, i.e. in ascending byte order.
bool by_path(ListedFile a, ListedFile b) { return a->first < b->first; }

// Spaces for the deepest indent an entry line takes (its members, two levels below the list).
constexpr std::string_view kSpaces = "        ";

// Two spaces per level; levels above 4 are clamped by substr to the 8 spaces of kSpaces.
std::string_view spaces(int level) { return kSpaces.substr(0, static_cast<size_t>(level) * 2); }

// A string literal as append_quoted writes it, without its block machinery for the plain text
// nearly every path is.
void append_string(std::string_view s, std::string& out) {
  for (char c : s) {
    // The cast keeps UTF-8 bytes, negative as signed char, from counting as control characters;
    // those bytes are copied raw.
    if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20) {
      // One character needing an escape sends the whole string to append_quoted, so nothing
      // written so far has to be undone.
      json::append_quoted(s, out);
      return;
    }
  }
  out += '"';
  out += s;
  out += '"';
}

// One entry object in the pretty layout, its braces at `level` (at most 2). Called for every
// file of a catalog, so it writes by hand what the pretty writer would.
void append_entry(const MetadataEntry& e, int level, std::string& out) {
  std::string_view in0 = spaces(level);
  std::string_view in1 = spaces(level + 1);
  out += "{\n";
  out += in1;
  out += "\"file_path\": ";
  append_string(e.file_path, out);
  out += ",\n";
  out += in1;
  out += "\"token_count\": ";
  if (e.token_count) {
    char digits[24];
    // Twenty digits hold the largest uint64_t, so the 24-byte buffer cannot overflow and `ec` is
    // not checked.
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, *e.token_count);
    out.append(digits, end);
  } else {
    out += "null";
  }
  // The full list leaves the type empty, so its entries have only "file_path" and "token_count".
  if (!e.type.empty()) {
    out += ",\n";
    out += in1;
    out += "\"type\": ";
    append_string(e.type, out);
  }
  out += '\n';
  out += in0;
  out += '}';
}

// At level 0 this writes "[\n  {\n    \"file_path\": ...\n  },\n  {...}\n]"; an empty list would
// still give "[\n]", which is why callers pass only non-empty lists.
void append_entries(std::span<const MetadataEntry> entries, int level, std::string& out) {
  out += '[';
  for (size_t i = 0; i < entries.size(); ++i) {
    out += i == 0 ? "\n" : ",\n";
    out += spaces(level + 1);
    append_entry(entries[i], level + 1, out);
  }
  out += '\n';
  out += spaces(level);
  out += ']';
}

}  // namespace

std::string serialize_metadata_json(const json::Value& value) {
  std::string out = json::write_pretty(value);
  out += '\n';
  return out;
}

std::string_view decomposed_metadata_entry_type(std::string_view path, const paths::PathConfig& cfg) {
  // The Markdown check comes first, so a Markdown path is "enum" even when it holds "/"; a path
  // outside the prefix is classified on its whole text.
  if (path.ends_with(cfg.md_ext)) return "enum";
  std::string_view rest = path;
  if (rest.starts_with(cfg.decomposed_prefix)) rest.remove_prefix(cfg.decomposed_prefix.size());
  return rest.find('/') != std::string_view::npos ? "property" : "tool";
}

std::string decomposed_metadata_entry_type(std::string_view path) {
  // Takes a fresh snapshot of the path settings on every call.
  return std::string(decomposed_metadata_entry_type(path, paths::snapshot()));
}

std::vector<ListedFile> full_metadata_files(const FileMap& files, const paths::PathConfig& cfg) {
  std::vector<ListedFile> out;
  for (const auto& file : files) {
    const std::string& path = file.first;
    if (path.starts_with(kFullPrefix) && path.ends_with(cfg.json_ext) && path != kFullMetadataPath) out.push_back(&file);
  }
  std::sort(out.begin(), out.end(), by_path);
  return out;
}

std::vector<ListedFile> decomposed_metadata_files(const FileMap& files, const paths::PathConfig& cfg) {
  std::vector<ListedFile> out;
  for (const auto& file : files) {
    const std::string& path = file.first;
    if (path.starts_with(cfg.decomposed_prefix) && (path.ends_with(cfg.json_ext) || path.ends_with(cfg.md_ext)) &&
        path != kDecomposedMetadataPath) {
      out.push_back(&file);
    }
  }
  std::sort(out.begin(), out.end(), by_path);
  return out;
}

std::string full_metadata_text(std::span<const MetadataEntry> entries) {
  std::string out;
  out.reserve(entries.size() * 96 + 32);
  // One entry gives the bare object at level 0 with no "files" wrapper, e.g. {"file_path":
  // "schemas/full/t.json", "token_count": null}.
  if (entries.size() == 1) {
    append_entry(entries.front(), 0, out);
  } else {
    out += "{\n  \"files\": ";
    append_entries(entries, 1, out);
    out += "\n}";
  }
  out += '\n';
  return out;
}

std::string decomposed_metadata_text(std::span<const MetadataEntry> entries) {
  std::string out;
  out.reserve(entries.size() * 112 + 8);
  append_entries(entries, 0, out);
  out += '\n';
  return out;
}

void attach_tool_schema_metadata(FileMap& files) {
  paths::PathConfig cfg = paths::snapshot();
  std::vector<MetadataEntry> entries;
  for (ListedFile f : full_metadata_files(files, cfg)) entries.push_back(MetadataEntry{f->first, std::nullopt, {}});
  // With no full-schema files no full metadata file is written.
  if (!entries.empty()) files[std::string(kFullMetadataPath)] = full_metadata_text(entries);

  entries.clear();
  // The decomposed list is read after the full metadata file is inserted, so that file is listed
  // too if its path falls under the decomposed prefix.
  for (ListedFile f : decomposed_metadata_files(files, cfg)) {
    entries.push_back(MetadataEntry{f->first, std::nullopt, decomposed_metadata_entry_type(f->first, cfg)});
  }
  if (!entries.empty()) files[std::string(kDecomposedMetadataPath)] = decomposed_metadata_text(entries);
}

json::Value tool_schema_metadata_from_files(const FileMap& files) {
  json::Object o;
  o.push_back_sorted("decomposed", parsed_or_null(files, kDecomposedMetadataPath));
  o.push_back_sorted("full", parsed_or_null(files, kFullMetadataPath));
  return json::Value(std::move(o));
}

}  // namespace plenko_tools::build
