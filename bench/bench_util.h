// Small helpers shared by the native benchmarks: wall-clock timing, medians, and reading the
// input files the Python drivers write (a benchmark with unreadable input stops at once).
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "platform/fs.h"
#include "platform/json/parse.h"

namespace bench {

using Clock = std::chrono::steady_clock;

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

inline double ns_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
}

inline std::string read_or_exit(const char* path) {
  auto text = platform::fs::read_file(path);
  if (!text) {
    std::fprintf(stderr, "%s: %s\n", path, text.error().c_str());
    std::exit(1);
  }
  return std::move(*text);
}

inline platform::json::Value load_json_or_exit(const char* path) {
  auto v = platform::json::parse(read_or_exit(path));
  if (!v) {
    std::fprintf(stderr, "%s: %s\n", path, v.error().c_str());
    std::exit(1);
  }
  return std::move(*v);
}

}  // namespace bench
