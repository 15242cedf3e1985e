// Linked into every C++ test program: HOME is a folder of the program's own, made under the
// temporary folder before the first test and removed after the last, so that what the code
// writes under "~" by default (BM25 indexes in ~/.config/tavik/bm25, caches under ~/.cache)
// never reaches the user's home. The caller's HOME is put back at the end. A test program
// that a test runs again in a child process (which may end without the environment's tear-down)
// keeps the HOME it was given, which its parent removes.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace {

// Names the HOME a test program made, for the child processes it starts.
constexpr const char* kMadeHome = "TAVIK_CTEST_HOME";

class TemporaryHome : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* home = ::getenv("HOME");
    const char* made = ::getenv(kMadeHome);
    if (home != nullptr && made != nullptr && std::string_view(home) == made) return;  // a child's
    if (home != nullptr) saved_ = home;
    std::string tmpl = (std::filesystem::temp_directory_path() / "tavik_ctest_home_XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) {
      std::perror("mkdtemp for the tests' HOME");
      std::abort();
    }
    dir_ = tmpl;
    ::setenv("HOME", dir_.c_str(), 1);
    ::setenv(kMadeHome, dir_.c_str(), 1);
  }
  void TearDown() override {
    if (dir_.empty()) return;
    if (saved_) {
      ::setenv("HOME", saved_->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
    ::unsetenv(kMadeHome);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

 private:
  std::string dir_;  // empty when the HOME was made by the parent
  std::optional<std::string> saved_;
};

// Registered before main runs; gtest owns and deletes it.
[[maybe_unused]] ::testing::Environment* const kTemporaryHome =
    ::testing::AddGlobalTestEnvironment(new TemporaryHome);

}  // namespace
