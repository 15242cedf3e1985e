// The process-wide settings a tools run reads (path settings, runtime defaults), read once and
// pinned on the thread that does the work, so that a configure call from another thread
// cannot land halfway through a run: every reading on that thread gives the values read at
// the start. Read them where the run starts (right after its arguments are converted, while
// the interpreter lock still keeps configure calls out) and pin them on the working thread.
#pragma once

#include <utility>

#include "plenko_tools/paths.h"
#include "plenko_tools/runtime_config.h"

namespace tavik_indexer::pipeline::tools {

struct RunSettings {
  plenko_tools::paths::PathConfig paths;
  plenko_tools::runtime_config::RuntimeConfig runtime;

  static RunSettings read() { return {plenko_tools::paths::snapshot(), plenko_tools::runtime_config::snapshot()}; }
};

// Lives on the working thread for the run; see platform::SettingsRecord::Pin.
class PinnedRunSettings {
 public:
  explicit PinnedRunSettings(RunSettings settings)
      : paths_(std::move(settings.paths)), runtime_(std::move(settings.runtime)) {}

 private:
  plenko_tools::paths::PinnedConfig paths_;
  plenko_tools::runtime_config::PinnedConfig runtime_;
};

}  // namespace tavik_indexer::pipeline::tools
