// The one-call build with token counts; see token_enrichment.h.
//
// Tools are independent, so each one's files (full schema, root chunk, property chunks), their
// token counts and its part of tools.json are made on a few threads, every thread from one
// snapshot of the path settings and the token counter. The files then go into the map on this
// thread in exactly the order the plain build puts them, so the result is byte for byte the
// plain build followed by the enrichment, whatever the number of threads.
#include <algorithm>
#include <atomic>
#include <exception>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <pthread.h>

#include "platform/json/write.h"
#include "tavik_indexer/token_enrichment.h"
#include "tavik_indexer/token_enrichment_counter.h"

namespace tavik_indexer::token_enrichment {

namespace json = platform::json;
namespace build = plenko_tools::build;

namespace {

// Threads beyond a few gain little: the merge, the metadata and the caller's conversion of
// the result stay on one thread.
constexpr unsigned kMaxBuildThreads = 4;
// Fewer tools than this per thread are not worth starting a thread for.
constexpr size_t kMinToolsPerThread = 32;
// Tools taken from the shared counter at a time.
constexpr size_t kToolsPerTake = 8;

// Whether either metadata file lists `path` (build_metadata.h), so its count is needed.
bool listed(std::string_view path, const paths::PathConfig& cfg) {
  if (path.starts_with(build::kFullPrefix) && path.ends_with(cfg.json_ext) && path != build::kFullMetadataPath) {
    return true;
  }
  return path.starts_with(cfg.decomposed_prefix) && (path.ends_with(cfg.json_ext) || path.ends_with(cfg.md_ext)) &&
         path != build::kDecomposedMetadataPath;
}

struct CountedFile {
  build::BuiltFile file;
  std::optional<uint64_t> count;  // absent for a file no metadata lists
  bool inside = true;             // build::is_inside_catalog(file.path): the build keeps it
};

struct MadeTool {
  std::string id;
  std::vector<CountedFile> full;
  std::vector<CountedFile> decomposed;
  std::string tools_json_item;  // the entry's pretty text at tools.json's element level
};

std::vector<CountedFile> counted(std::vector<build::BuiltFile> files, FileCounter& counter,
                                 const paths::PathConfig& cfg) {
  std::vector<CountedFile> out;
  out.reserve(files.size());
  for (build::BuiltFile& f : files) {
    std::optional<uint64_t> n;
    bool inside = build::is_inside_catalog(f.path);
    if (inside && listed(f.path, cfg)) n = counter.count(f.path, f.text, f.pretty_json);
    out.push_back(CountedFile{std::move(f), n, inside});
  }
  return out;
}

// Runs work(i, state) for every i in [0, n) on up to `threads` threads (this one included),
// each taking `per_take` items at a time, with its own state from make_state(); every started
// thread is joined before it returns, and the first failure is rethrown.
template <class MakeState, class Work>
void parallel_for(size_t n, unsigned threads, size_t per_take, const MakeState& make_state, const Work& work) {
  std::atomic<size_t> next{0};
  auto run = [&] {
    auto state = make_state();
    for (;;) {
      size_t begin = next.fetch_add(per_take, std::memory_order_relaxed);
      if (begin >= n) return;
      for (size_t i = begin; i < std::min(n, begin + per_take); ++i) work(i, state);
    }
  };
  std::vector<std::exception_ptr> errors(threads);
  std::vector<std::thread> workers;
  workers.reserve(threads);
  for (unsigned t = 1; t < threads; ++t) {
    try {
      workers.emplace_back([&run, &errors, t] {
        pthread_setname_np(pthread_self(), "tavik-catalog");
        try {
          run();
        } catch (...) {
          errors[t] = std::current_exception();
        }
      });
    } catch (...) {
      break;  // no more threads to be had: the rest runs on the threads there are
    }
  }
  try {
    run();
  } catch (...) {
    errors[0] = std::current_exception();
  }
  for (std::thread& w : workers) w.join();
  for (const std::exception_ptr& e : errors) {
    if (e) std::rethrow_exception(e);
  }
}

unsigned build_threads(size_t tools) {
  size_t by_size = std::max<size_t>(1, tools / kMinToolsPerThread);
  unsigned hw = std::clamp(std::thread::hardware_concurrency(), 1u, kMaxBuildThreads);
  return static_cast<unsigned>(std::min<size_t>(hw, by_size));
}

std::string tools_json_text(const std::vector<MadeTool>& made) {
  if (made.empty()) return "[]";
  size_t size = 3;
  for (const MadeTool& m : made) size += m.tools_json_item.size() + 4;
  std::string out;
  out.reserve(size);
  out += '[';
  for (size_t i = 0; i < made.size(); ++i) {
    out += i == 0 ? "\n  " : ",\n  ";
    out += made[i].tools_json_item;
  }
  out += "\n]";
  return out;
}

}  // namespace

CatalogIndex build_enriched_catalog_index(json::Array entries, const json::Array& all_enums) {
  return build_enriched_catalog_index(std::move(entries), all_enums, 0);
}

struct EnrichedCatalogBuild::State {
  paths::PathConfig cfg;
  platform::Result<tiktoken::TokenCounter> tokens;
  unsigned threads;
  std::vector<CountedFile> enum_files;
  std::vector<MadeTool> made;
  std::vector<std::pair<std::string, std::string>> closing;  // tools.json, then the metadata
  std::vector<build::CatalogBuild::Claim> claims;             // files put at a metadata path

  // Every file in put order, with its place in that order.
  template <class F>
  void each_file(const F& f) {
    size_t seq = 0;
    for (MadeTool& m : made) {
      for (CountedFile& c : m.full) f(c, m.id, seq++);
    }
    for (CountedFile& c : enum_files) f(c, std::string_view(), seq++);
    for (MadeTool& m : made) {
      for (CountedFile& c : m.decomposed) f(c, m.id, seq++);
    }
  }
};

EnrichedCatalogBuild::EnrichedCatalogBuild(const json::Array& entries, const json::Array& all_enums, unsigned threads)
    : state_(std::make_unique<State>(State{paths::snapshot(), tiktoken::token_counter(),
                                           threads == 0 ? build_threads(entries.size()) : threads, {}, {}, {}, {}})) {
  State& st = *state_;
  const paths::PathConfig& cfg = st.cfg;
  threads = st.threads;
  st.made.resize(entries.size());
  struct Worker {
    FileCounter counter;
    std::string scratch;
  };
  // Item 0 is the enum files (deduplicated over all values, so the largest item: it goes
  // first), item i + 1 the files of entry i.
  parallel_for(
      entries.size() + 1, threads, kToolsPerTake, [&] { return Worker{FileCounter(cfg, st.tokens), std::string()}; },
      [&](size_t item, Worker& w) {
        if (item == 0) {
          st.enum_files = counted(build::build_enum_files(all_enums, cfg), w.counter, cfg);
          return;
        }
        const json::Value& entry = entries[item - 1];
        build::EntryFiles files = build::build_entry_files(entry, cfg, w.scratch);
        MadeTool& m = st.made[item - 1];
        m.id = std::move(files.id);
        m.full = counted(std::move(files.full), w.counter, cfg);
        m.decomposed = counted(std::move(files.decomposed), w.counter, cfg);
        w.scratch.clear();
        json::append_pretty(entry, w.scratch, 1);
        m.tools_json_item = w.scratch;
      });
}

EnrichedCatalogBuild::~EnrichedCatalogBuild() = default;
EnrichedCatalogBuild::EnrichedCatalogBuild(EnrichedCatalogBuild&&) noexcept = default;
EnrichedCatalogBuild& EnrichedCatalogBuild::operator=(EnrichedCatalogBuild&&) noexcept = default;

void EnrichedCatalogBuild::finish() {
  State& st = *state_;
  const paths::PathConfig& cfg = st.cfg;
  // tools.json is written on a thread of its own while this one lists the files; only where
  // the listing counts it (under an empty decomposed prefix) is it written first.
  const bool tools_listed = listed(build::kToolsPath, cfg);
  std::string tools_text;
  if (tools_listed) tools_text = tools_json_text(st.made);
  std::optional<std::string> full_text, decomposed_text;
  parallel_for(
      2, std::min(st.threads, 2u), 1, [] { return 0; },
      [&](size_t item, int&) {
        if (item == 0) {
          if (!tools_listed) tools_text = tools_json_text(st.made);
          return;
        }
        write_metadata(tools_listed ? &tools_text : nullptr, full_text, decomposed_text);
      });
  for (MadeTool& m : st.made) std::string().swap(m.tools_json_item);
  st.closing.emplace_back(std::string(build::kToolsPath), std::move(tools_text));
  if (full_text) st.closing.emplace_back(std::string(build::kFullMetadataPath), std::move(*full_text));
  if (decomposed_text) st.closing.emplace_back(std::string(build::kDecomposedMetadataPath), std::move(*decomposed_text));
}

void EnrichedCatalogBuild::write_metadata(const std::string* tools_text, std::optional<std::string>& full_text,
                                          std::optional<std::string>& decomposed_text) {
  State& st = *state_;
  const paths::PathConfig& cfg = st.cfg;
  // Each listed file with the count of the last text put at its path: sorted by path and then
  // by put order, the last of each run of one path is the one the map keeps.
  struct Listed {
    std::string_view path;
    size_t seq;
    uint64_t count;
  };
  std::vector<Listed> listed_files;
  st.each_file([&](const CountedFile& c, std::string_view, size_t seq) {
    if (c.inside && c.count) listed_files.push_back(Listed{c.file.path, seq, *c.count});
  });
  FileCounter counter(cfg, st.tokens);
  if (tools_text != nullptr) {
    listed_files.push_back(Listed{build::kToolsPath, SIZE_MAX, counter.count(build::kToolsPath, *tools_text, true)});
  }
  std::sort(listed_files.begin(), listed_files.end(), [](const Listed& a, const Listed& b) {
    int c = a.path.compare(b.path);
    return c < 0 || (c == 0 && a.seq < b.seq);
  });
  std::vector<build::MetadataEntry> full, decomposed;
  decomposed.reserve(listed_files.size());
  for (size_t i = 0; i < listed_files.size(); ++i) {
    const Listed& l = listed_files[i];
    if (i + 1 < listed_files.size() && listed_files[i + 1].path == l.path) continue;
    if (l.path.starts_with(build::kFullPrefix) && l.path.ends_with(cfg.json_ext) && l.path != build::kFullMetadataPath) {
      full.push_back(build::MetadataEntry{l.path, l.count, {}});
    }
    if (l.path.starts_with(cfg.decomposed_prefix) &&
        (l.path.ends_with(cfg.json_ext) || l.path.ends_with(cfg.md_ext)) && l.path != build::kDecomposedMetadataPath) {
      decomposed.push_back(build::MetadataEntry{l.path, l.count, build::decomposed_metadata_entry_type(l.path, cfg)});
    }
  }
  if (!full.empty()) {
    std::string text = build::full_metadata_text(full);
    // Under a decomposed prefix that holds it, the decomposed metadata lists the full one
    // (with the count of the text it now holds) like any other file.
    auto at = std::lower_bound(decomposed.begin(), decomposed.end(), build::kFullMetadataPath,
                               [](const build::MetadataEntry& e, std::string_view p) { return e.file_path < p; });
    if (at != decomposed.end() && at->file_path == build::kFullMetadataPath) {
      at->token_count = counter.count(build::kFullMetadataPath, text, false);
    } else if (listed(build::kFullMetadataPath, cfg)) {
      decomposed.insert(at, build::MetadataEntry{build::kFullMetadataPath,
                                                 counter.count(build::kFullMetadataPath, text, false),
                                                 build::decomposed_metadata_entry_type(build::kFullMetadataPath, cfg)});
    }
    full_text = std::move(text);
  }
  if (!decomposed.empty()) {
    decomposed_text = build::decomposed_metadata_text(decomposed);
  }
}

void EnrichedCatalogBuild::visit_files(const std::function<void(const std::string& path, std::string& text)>& put) {
  State& st = *state_;
  st.each_file([&](CountedFile& c, std::string_view tool_id, size_t) {
    if (!c.inside) return;
    const std::string& path = c.file.path;
    if (path == build::kFullMetadataPath || path == build::kDecomposedMetadataPath) {
      std::erase_if(st.claims, [&](const build::CatalogBuild::Claim& k) { return k.path == path; });
      st.claims.push_back(build::CatalogBuild::Claim{path, std::string(tool_id), c.file.text});
    }
    put(path, c.file.text);
  });
}

std::vector<std::pair<std::string, std::string>> EnrichedCatalogBuild::closing_files() {
  return std::move(state_->closing);
}

void EnrichedCatalogBuild::report_replaced_files() const {
  // The claims and the metadata that replaced them, in a build of their own for its report.
  build::CatalogBuild replaced;
  for (const build::CatalogBuild::Claim& c : state_->claims) {
    replaced.index.files.insert_or_assign(c.path, c.text);
    replaced.metadata_claims.push_back(c);
  }
  for (const auto& [path, text] : state_->closing) {
    if (replaced.index.files.contains(path)) replaced.index.files[path] = text;
  }
  replaced.warn_replaced_files();
}

CatalogIndex build_enriched_catalog_index(json::Array entries, const json::Array& all_enums, unsigned threads) {
  CatalogIndex index;
  index.files = build_enriched_catalog_files(entries, all_enums, threads);
  index.tools = std::move(entries);
  return index;
}

FileMap build_enriched_catalog_files(const json::Array& entries, const json::Array& all_enums, unsigned threads) {
  EnrichedCatalogBuild built(entries, all_enums, threads);
  built.finish();
  FileMap files;
  files.reserve(entries.size() * 8 + all_enums.size());
  built.visit_files([&](const std::string& path, std::string& text) { files.insert_or_assign(path, std::move(text)); });
  built.report_replaced_files();
  for (auto& [path, text] : built.closing_files()) files.insert_or_assign(std::move(path), std::move(text));
  return files;
}

}  // namespace tavik_indexer::token_enrichment
