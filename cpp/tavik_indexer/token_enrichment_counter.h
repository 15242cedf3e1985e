// The token count of one catalog file, as the metadata files record it (token_enrichment.h):
// a JSON file by the compact JSON text of its value, anything else by its own text.
//
// A FileCounter holds one copy of the path settings' extensions, one snapshot of the token
// counter and one scratch buffer: one per thread, made from the same snapshot, so that every
// thread of a build counts alike. Not synchronised.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "plenko_tools/build_metadata.h"
#include "tavik_indexer/paths.h"
#include "tavik_indexer/tiktoken/count.h"
#include "tavik_indexer/token_enrichment.h"

namespace tavik_indexer::token_enrichment {

class FileCounter {
 public:
  // Takes the token counter the settings name now.
  explicit FileCounter(const paths::PathConfig& cfg);
  FileCounter(const paths::PathConfig& cfg, platform::Result<tiktoken::TokenCounter> tokens);

  // `written_pretty`: the text is known to be the writer's pretty JSON of a value.
  uint64_t count(std::string_view path, std::string_view text, bool written_pretty);

  const platform::Result<tiktoken::TokenCounter>& tokens() const { return tokens_; }

 private:
  platform::Result<size_t> count_tokens(std::string_view text) const;

  std::string json_ext_;
  platform::Result<tiktoken::TokenCounter> tokens_;
  std::string scratch_;
};

// Writes both metadata files of `files` (replacing any there), each listed file with the count
// `count_of` gives it.
void attach_counted_metadata(FileMap& files, const paths::PathConfig& cfg,
                             const std::function<uint64_t(plenko_tools::build::ListedFile)>& count_of);

}  // namespace tavik_indexer::token_enrichment
