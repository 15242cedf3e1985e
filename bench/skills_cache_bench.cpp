// The skills caches' own accounting after the steady requests of bench/bench_skills_scale.py,
// without the Python boundary (the module has no function for it).
//
// Usage: skills_cache_bench <config.json>, the config {"root": catalog root, "paths": skill
// files, "queries": [...], "warm": n}. Registers the files (pipeline "bm25", index params
// "default"), searches once with threshold 0 so that every skill is searched, then makes one
// request per query with the default options, each twice (the first `warm` once), as the
// Python driver's steady pass does. Prints one JSON object: "stats" {cache name: {"entries",
// "bytes", "capacity", "byte_capacity"}} (cache::skills_cache_stats), "accounted" (their bytes
// together), "rss_mib" (VmRSS at the end) and "matches" (of the every-skill search).
// The memory-cache settings are the defaults, or the TAVIK_CACHE_* variables' when set.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench_util.h"
#include "platform/json/write.h"
#include "tavik_indexer/bm25_search/entry_folder_sources.h"
#include "tavik_indexer/cache/hot.h"
#include "tavik_indexer/cache/skills_registry.h"
#include "tavik_indexer/pipeline/skills/search_and_select.h"

namespace json = platform::json;
namespace cache = tavik_indexer::cache;
namespace skills = tavik_indexer::pipeline::skills;

namespace {

double rss_mib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  }
  return 0.0;
}

json::Value search_or_exit(const json::Array& entries, const std::string& query,
                           const skills::SkillsSearchOptions& options) {
  auto r = skills::search_skills_and_select(entries, query, options, tavik_indexer::bm25_search::entry_folder_sources());
  if (!r) {
    std::fprintf(stderr, "search: %s\n", r.error().c_str());
    std::exit(1);
  }
  return std::move(*r);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: skills_cache_bench <config.json>\n");
    return 2;
  }
  const json::Value config = bench::load_json_or_exit(argv[1]);
  std::vector<cache::SkillSourceSpec> specs;
  for (const json::Value& p : config.get("paths")->as_array()) {
    specs.push_back(cache::SkillSourceSpec{p.as_string(), std::nullopt, std::nullopt});
  }
  auto refs = cache::ensure_skills_registry_from_specs(specs, config.get("root")->as_string(),
                                                       tavik_indexer::pageindex::PageIndexConfig{}, "bm25", "default",
                                                       cache::CachePolicy::Auto);
  if (!refs) {
    std::fprintf(stderr, "registry: %s\n", refs.error().c_str());
    return 1;
  }
  // The entries as the README builds them: the ref, its document's frontmatter, its cache key.
  json::Array entries;
  for (const cache::SkillEntryRef& ref : *refs) {
    json::Object e;
    e.insert_or_assign("entry_dir", json::Value(ref.entry_dir));
    e.insert_or_assign("doc_id", json::Value(ref.doc_id));
    e.insert_or_assign("content_sha256", json::Value(ref.content_sha256));
    e.insert_or_assign("cache_key", json::Value(ref.content_sha256));
    e.insert_or_assign("source_path", json::Value(ref.source_path));
    if (ref.bm25_chunk_dir) e.insert_or_assign("bm25_chunk_dir", json::Value(*ref.bm25_chunk_dir));
    const json::Value* frontmatter = ref.document != nullptr ? ref.document->get("frontmatter") : nullptr;
    e.insert_or_assign("frontmatter", frontmatter != nullptr ? *frontmatter : json::Value());
    entries.push_back(json::Value(std::move(e)));
  }
  refs = std::vector<cache::SkillEntryRef>();

  skills::SkillsSearchOptions every;
  every.threshold = 0.0;
  const size_t matches = search_or_exit(entries, "skill", every).get("matches")->as_array().size();
  const json::Array& queries = config.get("queries")->as_array();
  const size_t warm = config.get("warm")->as_u64();
  for (size_t i = 0; i < queries.size(); ++i) {
    for (size_t times = i < warm ? 1 : 2; times > 0; --times) (void)search_or_exit(entries, queries[i].as_string(), {});
  }

  json::Object stats;
  uint64_t accounted = 0;
  for (const cache::SkillsCacheStats& s : cache::skills_cache_stats()) {
    json::Object one;
    one.insert_or_assign("entries", json::Value(s.entries));
    one.insert_or_assign("bytes", json::Value(s.bytes));
    one.insert_or_assign("capacity", json::Value(s.capacity));
    one.insert_or_assign("byte_capacity", json::Value(s.byte_capacity));
    stats.insert_or_assign(s.name, json::Value(std::move(one)));
    accounted += s.bytes;
  }
  json::Object out;
  out.insert_or_assign("stats", json::Value(std::move(stats)));
  out.insert_or_assign("accounted", json::Value(accounted));
  out.insert_or_assign("rss_mib", json::Value(rss_mib()));
  out.insert_or_assign("matches", json::Value(static_cast<uint64_t>(matches)));
  std::printf("%s\n", json::write_compact(json::Value(std::move(out))).c_str());
  return 0;
}
