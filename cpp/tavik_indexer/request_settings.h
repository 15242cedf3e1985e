// The process-wide settings a request's results depend on, read once and pinned.
//
// With the interpreter lock released, a configure call from another thread may land while a
// request runs; a request that read a setting at its start and again later would then mix
// two configurations. So a request reads them all once, where it starts (right after its
// arguments are converted, while the interpreter lock still keeps configure calls out), and
// pins them on every thread that does its work: each reading on such a thread then gives the
// values read at the start. The records read: path settings, runtime defaults, tokenizer
// settings and the loaded encoder (when one is loaded), BM25 settings and the analyzer in
// force. The memory-cache limits are left out: they change what stays cached, not a result.
//
// RequestSettings is a plain value (copy it to each working thread); a PinnedRequestSettings
// lives on one thread, for one run, and is destroyed on that thread.
#pragma once

#include <optional>
#include <utility>

#include "platform/fts/analyzer.h"
#include "plenko_tools/paths.h"
#include "plenko_tools/runtime_config.h"
#include "tavik_indexer/analyzer.h"
#include "tavik_indexer/bm25/config.h"
#include "tavik_indexer/tiktoken/config.h"

namespace tavik_indexer {

struct RequestSettings {
  plenko_tools::paths::PathConfig paths;
  plenko_tools::runtime_config::RuntimeConfig runtime;
  tiktoken::TiktokenConfig tokenizer;
  tiktoken::EncoderPtr encoder;  // null when none is loaded yet: the first count loads one
  bm25::Bm25SearchConfig bm25;
  platform::fts::AnalyzerOptions analyzer;

  static RequestSettings read() {
    return RequestSettings{plenko_tools::paths::snapshot(),  plenko_tools::runtime_config::snapshot(),
                           tiktoken::config_snapshot(),      tiktoken::loaded_encoder(),
                           bm25::search_snapshot(),          analyzer::analyzer_options_in_force()};
  }
};

class PinnedRequestSettings {
 public:
  explicit PinnedRequestSettings(RequestSettings s)
      : paths_(std::move(s.paths)),
        runtime_(std::move(s.runtime)),
        tokenizer_(std::move(s.tokenizer)),
        bm25_(std::move(s.bm25)),
        analyzer_(s.analyzer) {
    if (s.encoder) encoder_.emplace(std::move(s.encoder));
  }

 private:
  plenko_tools::paths::PinnedConfig paths_;
  plenko_tools::runtime_config::PinnedConfig runtime_;
  platform::SettingsRecord<tiktoken::TiktokenConfig>::Pin tokenizer_;
  std::optional<platform::SettingsRecord<tiktoken::EncoderPtr>::Pin> encoder_;
  bm25::PinnedSearchConfig bm25_;
  analyzer::PinnedAnalyzerOptions analyzer_;
};

}  // namespace tavik_indexer
