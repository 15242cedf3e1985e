// The English Snowball (Porter2) stemmer, wrapped around libstemmer.
//
// A stemmer keeps a work buffer, so one instance must not be used by two threads at once;
// give each thread (or each index build) its own. Instances are cheap to create.
#pragma once

#include <string_view>

struct sb_stemmer;

namespace platform::fts {

class EnglishStemmer {
 public:
  EnglishStemmer();
  ~EnglishStemmer();
  EnglishStemmer(const EnglishStemmer&) = delete;
  EnglishStemmer& operator=(const EnglishStemmer&) = delete;

  // The stem of a lower-cased UTF-8 word. The view points into this stemmer's buffer and
  // stays valid until the next call. Should libstemmer fail to allocate, the word itself
  // comes back unstemmed.
  std::string_view stem(std::string_view word);

 private:
  sb_stemmer* stemmer_;
};

}  // namespace platform::fts
