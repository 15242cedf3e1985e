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
    if (listed(f.path, cfg)) n = counter.count(f.path, f.text, f.pretty_json);
    out.push_back(CountedFile{std::move(f), n});
  }
  return out;
}

// Runs work(i, state) for every i in [0, n) on up to `threads` threads (this one included),
// each with its own state from make_state(); every started thread is joined before it returns,
// and the first failure is rethrown.
template <class MakeState, class Work>
void parallel_for(size_t n, unsigned threads, const MakeState& make_state, const Work& work) {
  std::atomic<size_t> next{0};
  auto run = [&] {
    auto state = make_state();
    for (;;) {
      size_t begin = next.fetch_add(kToolsPerTake, std::memory_order_relaxed);
      if (begin >= n) return;
      for (size_t i = begin; i < std::min(n, begin + kToolsPerTake); ++i) work(i, state);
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

CatalogIndex build_enriched_catalog_index(json::Array entries, const json::Array& all_enums, unsigned threads) {
  const paths::PathConfig cfg = paths::snapshot();
  const platform::Result<tiktoken::TokenCounter> tokens = tiktoken::token_counter();
  if (threads == 0) threads = build_threads(entries.size());

  // Item 0 is the enum files (deduplicated over all values, so the largest item: it goes
  // first), item i + 1 the files of entry i.
  std::vector<CountedFile> enum_files;
  std::vector<MadeTool> made(entries.size());
  struct State {
    FileCounter counter;
    std::string scratch;
  };
  parallel_for(
      entries.size() + 1, threads, [&] { return State{FileCounter(cfg, tokens), std::string()}; },
      [&](size_t item, State& s) {
        if (item == 0) {
          enum_files = counted(build::build_enum_files(all_enums, cfg), s.counter, cfg);
          return;
        }
        const json::Value& entry = entries[item - 1];
        build::EntryFiles files = build::build_entry_files(entry, cfg, s.scratch);
        MadeTool& m = made[item - 1];
        m.id = std::move(files.id);
        m.full = counted(std::move(files.full), s.counter, cfg);
        m.decomposed = counted(std::move(files.decomposed), s.counter, cfg);
        s.scratch.clear();
        json::append_pretty(entry, s.scratch, 1);
        m.tools_json_item = s.scratch;
      });

  // The files go in in the plain build's order; the listed ones are noted as they go in, each
  // with the count of the text it holds last.
  build::CatalogBuild built;
  built.index.files.reserve(entries.size() * 8 + enum_files.size());
  build::FileSink sink(built, cfg.json_ext);
  struct Listed {
    std::string_view path;
    const build::FileMap::value_type* file;
    std::optional<uint64_t> count;
  };
  std::vector<Listed> listed_files;
  listed_files.reserve(built.index.files.bucket_count());
  // Where each listed file's note is, made on the first file put twice at one path.
  std::unordered_map<const build::FileMap::value_type*, size_t> slot_of;
  auto put = [&](CountedFile& f, std::string_view tool_id) {
    // The full metadata file is listed (when the decomposed prefix holds it) with the text it
    // holds once the metadata is written; see below.
    bool is_listed = listed(f.file.path, cfg) && f.file.path != build::kFullMetadataPath;
    auto [at, inserted] = sink.put(std::move(f.file.path), std::move(f.file.text), f.file.pretty_json, tool_id);
    if (at == nullptr || !is_listed) return;
    if (inserted) {
      listed_files.push_back(Listed{at->first, at, f.count});
      if (!slot_of.empty()) slot_of.emplace(at, listed_files.size() - 1);
      return;
    }
    if (slot_of.empty()) {
      slot_of.reserve(listed_files.size());
      for (size_t i = 0; i < listed_files.size(); ++i) slot_of.emplace(listed_files[i].file, i);
    }
    listed_files[slot_of.at(at)].count = f.count;
  };
  for (MadeTool& m : made) {
    for (CountedFile& f : m.full) put(f, m.id);
  }
  for (CountedFile& f : enum_files) put(f, {});
  for (MadeTool& m : made) {
    for (CountedFile& f : m.decomposed) put(f, m.id);
  }
  std::string tools_text = tools_json_text(made);
  made = std::vector<MadeTool>();
  built.index.tools = std::move(entries);
  CountedFile tools_file{build::BuiltFile{std::string(build::kToolsPath), std::move(tools_text), true}, std::nullopt};
  put(tools_file, {});

  std::sort(listed_files.begin(), listed_files.end(), [](const Listed& a, const Listed& b) { return a.path < b.path; });
  FileCounter counter(cfg, tokens);
  std::vector<build::MetadataEntry> full, decomposed;
  decomposed.reserve(listed_files.size());
  for (const Listed& l : listed_files) {
    uint64_t n = 0;
    if (l.count) {
      n = *l.count;
    } else {
      // A file whose count was not made with it (tools.json under an empty decomposed prefix).
      bool pretty = built.not_pretty_json.empty() || !built.not_pretty_json.contains(l.file->first);
      n = counter.count(l.path, l.file->second, pretty);
    }
    if (l.path.starts_with(build::kFullPrefix) && l.path.ends_with(cfg.json_ext) && l.path != build::kFullMetadataPath) {
      full.push_back(build::MetadataEntry{l.path, n, {}});
    }
    if (l.path.starts_with(cfg.decomposed_prefix) &&
        (l.path.ends_with(cfg.json_ext) || l.path.ends_with(cfg.md_ext)) && l.path != build::kDecomposedMetadataPath) {
      decomposed.push_back(build::MetadataEntry{l.path, n, build::decomposed_metadata_entry_type(l.path, cfg)});
    }
  }
  if (!full.empty()) built.index.files[std::string(build::kFullMetadataPath)] = build::full_metadata_text(full);
  if (listed(build::kFullMetadataPath, cfg)) {
    // Under a decomposed prefix that holds it, the decomposed metadata lists the full one (or
    // a tool's file at its path) like any other file.
    auto at = built.index.files.find(std::string(build::kFullMetadataPath));
    if (at != built.index.files.end()) {
      bool pretty = built.not_pretty_json.empty() || !built.not_pretty_json.contains(at->first);
      build::MetadataEntry e{at->first, counter.count(at->first, at->second, pretty),
                             build::decomposed_metadata_entry_type(at->first, cfg)};
      auto pos = std::lower_bound(decomposed.begin(), decomposed.end(), e.file_path,
                                  [](const build::MetadataEntry& a, std::string_view p) { return a.file_path < p; });
      decomposed.insert(pos, e);
    }
  }
  if (!decomposed.empty()) {
    built.index.files[std::string(build::kDecomposedMetadataPath)] = build::decomposed_metadata_text(decomposed);
  }
  built.warn_replaced_files();
  return std::move(built.index);
}

}  // namespace tavik_indexer::token_enrichment
