/*
 * Wraps one libstemmer English handle per instance. stem returns a view of libstemmer's output. It
 * returns the input word instead when the handle is null, when the word's length does not fit
 * libstemmer's int length, or when stemming returns null.
 */
#include "platform/fts/stemmer.h"

#include <libstemmer.h>

#include <climits>

namespace platform::fts {

EnglishStemmer::EnglishStemmer() : stemmer_(sb_stemmer_new("english", "UTF_8")) {}

EnglishStemmer::~EnglishStemmer() {
  if (stemmer_ != nullptr) sb_stemmer_delete(stemmer_);
}

std::string_view EnglishStemmer::stem(std::string_view word) {
  if (stemmer_ == nullptr || word.size() > static_cast<size_t>(INT_MAX)) return word;
  const sb_symbol* out = sb_stemmer_stem(stemmer_, reinterpret_cast<const sb_symbol*>(word.data()),
                                         static_cast<int>(word.size()));
  if (out == nullptr) return word;
  return {reinterpret_cast<const char*>(out), static_cast<size_t>(sb_stemmer_length(stemmer_))};
}

}  // namespace platform::fts
