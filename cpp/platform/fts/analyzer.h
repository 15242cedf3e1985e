// The text analyzer: words (tokenizer.h), lower-cased, English stop words removed when asked,
// then stemmed with English Snowball when asked. Stop words are removed before stemming.
//
// An Analyzer owns a stemmer with a work buffer, so one instance must not be used by two
// threads at once. Copies are independent (each gets its own stemmer); an index build takes
// its own copy.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fts/stemmer.h"
#include "platform/fts/tokenizer.h"

namespace platform::fts {

struct AnalyzerOptions {
  bool remove_stop_words = true;
  bool stem_english = true;
  bool operator==(const AnalyzerOptions&) const = default;
};

// True for the 33 English stop words ("a", "an", "and", ... "with"); `word` is lower case.
bool is_english_stop_word(std::string_view word);

class Analyzer {
 public:
  explicit Analyzer(AnalyzerOptions options = {});
  Analyzer(const Analyzer& other) : Analyzer(other.options_) {}
  Analyzer& operator=(const Analyzer& other);
  Analyzer(Analyzer&&) noexcept = default;
  Analyzer& operator=(Analyzer&&) noexcept = default;

  const AnalyzerOptions& options() const { return options_; }

  // The last two stages for one lower-cased word: an empty view when the word is a removed
  // stop word, else the word or its stem. The view is valid until the next call.
  std::string_view finish_word(std::string_view lowered) {
    if (options_.remove_stop_words && is_english_stop_word(lowered)) return {};
    if (stemmer_ != nullptr) return stemmer_->stem(lowered);
    return lowered;
  }

  // Calls sink(std::string_view token) for every token of `text`, in order; tokens are never
  // empty and their views are valid only during the call.
  template <class Sink>
  void analyze(std::string_view text, Sink&& sink) {
    for_each_word(text, scratch_, [&](std::string_view word) {
      std::string_view token = finish_word(word);
      if (!token.empty()) sink(token);
    });
  }

  std::vector<std::string> tokens(std::string_view text);

 private:
  AnalyzerOptions options_;
  std::unique_ptr<EnglishStemmer> stemmer_;  // null when stemming is off
  std::string scratch_;                      // lower-cased words that are not views of the text
};

}  // namespace platform::fts
