// Token counts of catalog files and the enrichment of the metadata files; see token_enrichment.h.
#include "tavik_indexer/token_enrichment.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "platform/json/parse.h"
#include "platform/json/write.h"
#include "tavik_indexer/paths.h"
#include "tavik_indexer/tiktoken/count.h"

namespace tavik_indexer::token_enrichment {

namespace json = platform::json;
namespace build = plenko_tools::build;

namespace {

// What the tokenizer is given for one file: the compact JSON of a parsed JSON file, else the
// file's own text.
struct CountText {
  std::string text;
  bool compact_json;
};

CountText count_text(std::string_view path, std::string_view text, const paths::PathConfig& cfg) {
  if (path.ends_with(cfg.json_ext)) {
    if (auto parsed = json::parse(text)) return CountText{json::write_compact(*parsed), true};
  }
  return CountText{std::string(text), false};
}

uint64_t at_least_one(size_t n) { return n == 0 ? 1 : n; }

uint64_t count_one(std::string_view raw, const CountText& t) {
  if (t.compact_json) {
    if (auto n = tiktoken::count_tokens(t.text)) return *n;
  }
  auto n = tiktoken::count_tokens(raw);
  return n ? at_least_one(*n) : 1;
}

// The counts of the listed files, in the order given. One batch serves the common case; when
// the tokenizer refuses any text, each file falls back on its own.
std::vector<uint64_t> count_files(const FileMap& files, const std::vector<std::string>& paths,
                                  const paths::PathConfig& cfg) {
  std::vector<CountText> texts;
  texts.reserve(paths.size());
  for (const std::string& p : paths) texts.push_back(count_text(p, files.at(p), cfg));
  std::vector<std::string> batch;
  batch.reserve(texts.size());
  for (CountText& t : texts) batch.push_back(std::move(t.text));
  auto counted = tiktoken::count_tokens_batch(batch);
  std::vector<uint64_t> out(paths.size());
  if (counted) {
    for (size_t i = 0; i < paths.size(); ++i) out[i] = texts[i].compact_json ? (*counted)[i] : at_least_one((*counted)[i]);
    return out;
  }
  for (size_t i = 0; i < paths.size(); ++i) {
    texts[i].text = std::move(batch[i]);
    out[i] = count_one(files.at(paths[i]), texts[i]);
  }
  return out;
}

}  // namespace

uint64_t catalog_file_token_count(std::string_view path, std::string_view text) {
  paths::PathConfig cfg = paths::snapshot();
  return count_one(text, count_text(path, text, cfg));
}

void json_insert_token_count(json::Value& value, uint64_t count) {
  if (json::Object* o = value.if_object()) o->insert_or_assign("token_count", json::Value(count));
}

void enrich_tool_schema_metadata(FileMap& files) {
  paths::PathConfig cfg = paths::snapshot();

  std::vector<std::string> full = build::full_metadata_paths(files, cfg);
  if (!full.empty()) {
    std::vector<uint64_t> counts = count_files(files, full, cfg);
    json::Array entries;
    entries.reserve(full.size());
    for (size_t i = 0; i < full.size(); ++i) {
      json::Object e;
      e.push_back_sorted("file_path", json::Value(std::move(full[i])));
      e.push_back_sorted("token_count", json::Value(counts[i]));
      entries.emplace_back(std::move(e));
    }
    files[std::string(build::kFullMetadataPath)] =
        serialize_metadata_json(build::full_metadata_value(std::move(entries)));
  }

  std::vector<std::string> decomposed = build::decomposed_metadata_paths(files, cfg);
  if (!decomposed.empty()) {
    std::vector<uint64_t> counts = count_files(files, decomposed, cfg);
    json::Array entries;
    entries.reserve(decomposed.size());
    for (size_t i = 0; i < decomposed.size(); ++i) {
      std::string_view type = build::decomposed_metadata_entry_type(decomposed[i], cfg);
      json::Object e;
      e.push_back_sorted("file_path", json::Value(std::move(decomposed[i])));
      e.push_back_sorted("token_count", json::Value(counts[i]));
      e.push_back_sorted("type", json::Value(type));
      entries.emplace_back(std::move(e));
    }
    files[std::string(build::kDecomposedMetadataPath)] = serialize_metadata_json(json::Value(std::move(entries)));
  }
}

}  // namespace tavik_indexer::token_enrichment
