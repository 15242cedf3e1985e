// Micro-benchmark of the JSON layer: parse a file's text and write it back compact.
//
// Usage: json_bench <file.json> [iterations]. Prints one JSON object with the median
// nanoseconds per iteration of parse + write_compact together and of each step alone,
// plus the input size; bench/bench_convert.py compares these with orjson and json.
// It also times copying the parsed tree and freeing a copy: what building and dropping a
// tree of this shape costs by itself, the floor under any conversion that builds one.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench_util.h"
#include "platform/json/parse.h"
#include "platform/json/write.h"

namespace json = platform::json;
using bench::Clock;
using bench::median;
using bench::ns_since;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <file.json> [iterations]\n", argv[0]);
    return 2;
  }
  int iters = argc > 2 ? std::max(1, std::atoi(argv[2])) : 50;
  std::string text = bench::read_or_exit(argv[1]);
  // Warm up caches and the allocator, and check the input once.
  json::Value first = bench::load_json_or_exit(argv[1]);
  size_t out_bytes = json::write_compact(first).size();

  std::vector<double> both, parse_only, write_only, copy_only, free_only;
  size_t sink = 0;
  // Each timing includes freeing what the step built, as the Python contenders' do.
  for (int i = 0; i < iters; ++i) {
    auto t0 = Clock::now();
    {
      auto v = json::parse(text);
      std::string out = json::write_compact(*v);
      sink += out.size();
    }
    both.push_back(ns_since(t0));
  }
  for (int i = 0; i < iters; ++i) {
    auto t0 = Clock::now();
    {
      auto v = json::parse(text);
      sink += v->is_array();
    }
    parse_only.push_back(ns_since(t0));
  }
  for (int i = 0; i < iters; ++i) {
    auto t0 = Clock::now();
    {
      std::string out = json::write_compact(first);
      sink += out.size();
    }
    write_only.push_back(ns_since(t0));
  }
  for (int i = 0; i < iters; ++i) {
    auto t0 = Clock::now();
    auto copy = std::make_unique<json::Value>(first);
    copy_only.push_back(ns_since(t0));
    sink += copy->is_array();
    t0 = Clock::now();
    copy.reset();
    free_only.push_back(ns_since(t0));
  }
  std::printf(
      "{\"bytes\": %zu, \"compact_bytes\": %zu, \"iterations\": %d, \"parse_write_ns_per_iter\": %.0f, "
      "\"parse_ns_per_iter\": %.0f, \"write_ns_per_iter\": %.0f, \"copy_ns_per_iter\": %.0f, "
      "\"free_ns_per_iter\": %.0f, \"sink\": %zu}\n",
      text.size(), out_bytes, iters, median(both), median(parse_only), median(write_only), median(copy_only),
      median(free_only), sink);
  return 0;
}
