// Token counts of catalog files and the enrichment of the metadata files; see token_enrichment.h.
#include "tavik_indexer/token_enrichment.h"

#include <cstring>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/json/parse.h"
#include "platform/json/string_scan.h"
#include "platform/json/write.h"
#include "platform/utf8.h"
#include "tavik_indexer/paths.h"
#include "tavik_indexer/tiktoken/count.h"
#include "tavik_indexer/token_enrichment_counter.h"

namespace tavik_indexer::token_enrichment {

namespace json = platform::json;
namespace build = plenko_tools::build;

namespace {

uint64_t at_least_one(size_t n) { return n == 0 ? 1 : n; }

// The first byte in [p, end) that is not a space, 16 bytes at a time where SSE2 is available.
const char* skip_spaces(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i space = _mm_set1_epi8(' ');
  while (end - p >= 16) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    unsigned other = ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, space))) & 0xFFFFu;
    if (other != 0) return p + __builtin_ctz(other);
    p += 16;
  }
#endif
  while (p < end && *p == ' ') ++p;
  return p;
}

// The compact text of pretty JSON that the writer produced, by dropping the layout's white
// space outside strings; equal to write_compact(parse(text)) whenever that parse succeeds.
// Checks what the parse would refuse (invalid UTF-8, raw control characters, nesting beyond
// the parser's depth, stray bytes) and answers false then, so the caller takes the slow path
// and its fallbacks.
bool compact_of_written_pretty(std::string_view text, std::string& out) {
  out.resize(text.size());
  char* w = out.data();
  const char* p = text.data();
  const char* end = p + text.size();
  int depth = 0;
  while (p < end) {
    char c = *p;
    if (c == '"') {
      const char* start = p++;
      for (;;) {
        unsigned high = 0;
        const char* q = json::scan_string_run(p, end, high);
        // Escapes and quotes are ASCII, so each run between them holds whole sequences.
        if (high != 0 && !platform::utf8::is_valid(std::string_view(p, static_cast<size_t>(q - p)))) return false;
        if (q >= end || static_cast<unsigned char>(*q) < 0x20) return false;
        if (*q == '"') {
          p = q + 1;
          break;
        }
        p = q + 2;  // a backslash and the character it escapes
      }
      size_t n = static_cast<size_t>(p - start);
      std::memcpy(w, start, n);
      w += n;
      continue;
    }
    ++p;
    if (c == '\n') {
      p = skip_spaces(p, end);  // the indent of the next line
      continue;
    }
    if (c == ' ') continue;
    if (c == '[' || c == '{') {
      if (++depth >= json::kMaxDepth) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    } else if (static_cast<unsigned char>(c) >= 0x80) {
      return false;
    }
    *w++ = c;
  }
  out.resize(static_cast<size_t>(w - out.data()));
  return true;
}

// `not_pretty`: when given, every file of the map is the writer's pretty JSON except these.
void enrich(FileMap& files, const std::unordered_set<std::string>* not_pretty, const KnownCount* known = nullptr) {
  paths::PathConfig cfg = paths::snapshot();
  FileCounter counter(cfg);
  attach_counted_metadata(files, cfg, [&](build::ListedFile f) {
    if (known != nullptr) {
      if (std::optional<uint64_t> n = (*known)(f->first)) return *n;
    }
    bool pretty = not_pretty != nullptr && (not_pretty->empty() || !not_pretty->contains(f->first));
    return counter.count(f->first, f->second, pretty);
  });
}

}  // namespace

FileCounter::FileCounter(const paths::PathConfig& cfg) : FileCounter(cfg, tiktoken::token_counter()) {}

FileCounter::FileCounter(const paths::PathConfig& cfg, platform::Result<tiktoken::TokenCounter> tokens)
    : json_ext_(cfg.json_ext), tokens_(std::move(tokens)) {}

uint64_t FileCounter::count(std::string_view path, std::string_view text, bool written_pretty) {
  if (path.ends_with(json_ext_)) {
    bool have_compact = false;
    if (written_pretty) have_compact = compact_of_written_pretty(text, scratch_);
    if (!have_compact) {
      if (auto parsed = json::parse(text)) {
        scratch_.clear();
        json::append_compact(*parsed, scratch_);
        have_compact = true;
      }
    }
    if (have_compact) {
      if (auto n = count_tokens(scratch_)) return *n;
    }
  }
  auto n = count_tokens(text);
  return n ? at_least_one(*n) : 1;
}

platform::Result<size_t> FileCounter::count_tokens(std::string_view text) const {
  if (!tokens_) return platform::fail(tokens_.error());
  return tokens_->count(text);
}

void attach_counted_metadata(FileMap& files, const paths::PathConfig& cfg,
                             const std::function<uint64_t(build::ListedFile)>& count_of) {
  std::vector<build::MetadataEntry> entries;
  for (build::ListedFile f : build::full_metadata_files(files, cfg)) {
    entries.push_back(build::MetadataEntry{f->first, count_of(f), {}});
  }
  if (!entries.empty()) files[std::string(build::kFullMetadataPath)] = build::full_metadata_text(entries);

  entries.clear();
  for (build::ListedFile f : build::decomposed_metadata_files(files, cfg)) {
    entries.push_back(build::MetadataEntry{f->first, count_of(f), build::decomposed_metadata_entry_type(f->first, cfg)});
  }
  if (!entries.empty()) files[std::string(build::kDecomposedMetadataPath)] = build::decomposed_metadata_text(entries);
}

uint64_t catalog_file_token_count(std::string_view path, std::string_view text) {
  paths::PathConfig cfg = paths::snapshot();
  return FileCounter(cfg).count(path, text, false);
}

void json_insert_token_count(json::Value& value, uint64_t count) {
  if (json::Object* o = value.if_object()) o->insert_or_assign("token_count", json::Value(count));
}

void enrich_tool_schema_metadata(FileMap& files) { enrich(files, nullptr); }

void enrich_tool_schema_metadata(FileMap& files, const KnownCount& known_count) {
  enrich(files, nullptr, &known_count);
}

}  // namespace tavik_indexer::token_enrichment
