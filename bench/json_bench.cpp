// Micro-benchmark of the JSON layer: parse a file's text and write it back compact.
//
// Usage: json_bench <file.json> [iterations]. Prints one JSON object with the median
// nanoseconds per iteration of parse + write_compact together and of each step alone,
// plus the input size; bench/bench_convert.py compares these with orjson and json.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "platform/json/parse.h"
#include "platform/json/write.h"

namespace json = platform::json;

namespace {

using Clock = std::chrono::steady_clock;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double ns_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <file.json> [iterations]\n", argv[0]);
    return 2;
  }
  int iters = argc > 2 ? std::max(1, std::atoi(argv[2])) : 50;
  auto text = platform::fs::read_file(argv[1]);
  if (!text) {
    std::fprintf(stderr, "%s: %s\n", argv[1], text.error().c_str());
    return 1;
  }
  // Warm up caches and the allocator, and check the input once.
  auto first = json::parse(*text);
  if (!first) {
    std::fprintf(stderr, "%s: %s\n", argv[1], first.error().c_str());
    return 1;
  }
  size_t out_bytes = json::write_compact(*first).size();

  std::vector<double> both, parse_only, write_only;
  size_t sink = 0;
  // Each timing includes freeing what the step built, as the Python contenders' do.
  for (int i = 0; i < iters; ++i) {
    auto t0 = Clock::now();
    {
      auto v = json::parse(*text);
      std::string out = json::write_compact(*v);
      sink += out.size();
    }
    both.push_back(ns_since(t0));
  }
  for (int i = 0; i < iters; ++i) {
    auto t0 = Clock::now();
    {
      auto v = json::parse(*text);
      sink += v->is_array();
    }
    parse_only.push_back(ns_since(t0));
  }
  for (int i = 0; i < iters; ++i) {
    auto t0 = Clock::now();
    {
      std::string out = json::write_compact(*first);
      sink += out.size();
    }
    write_only.push_back(ns_since(t0));
  }
  std::printf(
      "{\"bytes\": %zu, \"compact_bytes\": %zu, \"iterations\": %d, \"parse_write_ns_per_iter\": %.0f, "
      "\"parse_ns_per_iter\": %.0f, \"write_ns_per_iter\": %.0f, \"sink\": %zu}\n",
      text->size(), out_bytes, iters, median(both), median(parse_only), median(write_only), sink);
  return 0;
}
