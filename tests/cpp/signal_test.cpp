// Signal routines of the chunker: Savitzky-Golay derivatives against scipy's savgol_filter
// (mode 'mirror'; the reference file comes from tests/cpp/savgol_reference.py), minima, the
// split filter, greedy merge indices and the delimiter split.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "platform/json/parse.h"
#include "platform/signal/delimiter_split.h"
#include "platform/signal/merge_indices.h"
#include "platform/signal/minima.h"
#include "platform/signal/savgol.h"
#include "platform/signal/split_filter.h"

namespace sig = platform::signal;
namespace json = platform::json;
using Doubles = std::vector<double>;
using Sizes = std::vector<size_t>;

namespace {

// Reads each element of a JSON array as a double through to_double.
Doubles doubles(const json::Value& v) {
  Doubles out;
  for (const json::Value& e : v.as_array()) {
    double d = 0;
    e.to_double(d);
    out.push_back(d);
  }
  return out;
}

}  // namespace

TEST(Savgol, DerivativesMatchScipyMirrorMode) {
  // The fixture is read from the source tree. Each curve gives a window and samples, plus one
  // expected output per polyorder and derivative pair, compared within 1e-9.
  auto text = platform::fs::read_file(std::string(TAVIK_SOURCE_DIR) + "/tests/fixtures/savgol_mirror.json");
  ASSERT_TRUE(text.has_value()) << text.error();
  auto cases = json::parse(*text);
  ASSERT_TRUE(cases.has_value()) << cases.error();
  size_t compared = 0;
  for (const json::Value& curve : cases->as_array()) {
    const size_t window = curve.get("window")->as_u64();
    const Doubles y = doubles(*curve.get("y"));
    // Every fixture curve is at least one window long, so the short-curve path is tested
    // separately below.
    ASSERT_GE(y.size(), window);
    for (const json::Value& f : curve.get("filtered")->as_array()) {
      const size_t p = f.get("polyorder")->as_u64();
      const size_t d = f.get("deriv")->as_u64();
      const Doubles expected = doubles(*f.get("expected"));
      auto got = sig::savgol_derivative(y, window, p, d);
      ASSERT_TRUE(got.has_value()) << got.error();
      ASSERT_EQ(got->size(), expected.size());
      for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_NEAR((*got)[i], expected[i], 1e-9)
            << "window " << window << " order " << p << " deriv " << d << " length " << y.size() << " at " << i;
      }
      ++compared;
    }
  }
  // A lower bound on comparisons guards against an empty or truncated fixture passing silently.
  EXPECT_GT(compared, 200u);
}

TEST(Savgol, RefusedFiltersAndShortCurves) {
  // Window 4 is refused, and so is an order equal to the window.
  EXPECT_FALSE(sig::savgol_coefficients(4, 2, 1).has_value());
  EXPECT_FALSE(sig::savgol_coefficients(5, 5, 1).has_value());
  // Orders far beyond what double precision can fit fail instead of giving noise or NaN.
  EXPECT_FALSE(sig::savgol_coefficients(401, 399, 1).has_value());
  // A second derivative of an order-1 fit gives coefficients that are all zero rather than an
  // error.
  auto zero = sig::savgol_coefficients(7, 1, 2);
  ASSERT_TRUE(zero.has_value());
  EXPECT_EQ(*zero, Doubles(7, 0.0));

  // A window wider than the curve mirrors once, then clamps: with order 0 the value is the
  // mean of the samples read.
  const Doubles y = {1, 2, 3};
  auto mean = sig::savgol_derivative(y, 9, 0, 0);
  ASSERT_TRUE(mean.has_value());
  // Position 0 reads -4..4 as 3,3,3,2,1,2,3,2,1 and position 2 reads -2..6 as
  // 3,2,1,2,3,2,1,1,1 (mirrored about the end sample, then clamped).
  EXPECT_NEAR((*mean)[0], 20.0 / 9, 1e-12);
  EXPECT_NEAR((*mean)[2], 16.0 / 9, 1e-12);
  // An empty curve gives an empty result, not a failure.
  EXPECT_TRUE(sig::savgol_derivative(Doubles{}, 5, 2, 1)->empty());
}

TEST(Minima, FindsValleysAndNothingOnAFlatCurve) {
  // A single valley at 5; the filter's window is 5, order 2.
  Doubles valley;
  for (int i = 0; i <= 10; ++i) valley.push_back((i - 5) * (i - 5) / 25.0);
  // Positions 4 and 6 have slope ±0.08 and are reported with 5, while 3 and 7 at ±0.16 are not.
  // This fits 0.1 acting as a bound on the derivative's size.
  auto m = sig::local_minima(valley, 5, 2, 0.1);  // slope 2(i-5)/25
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->positions, (Sizes{4, 5, 6}));
  EXPECT_EQ(m->values, (Doubles{1 / 25.0, 0.0, 1 / 25.0}));

  // Constant curves give no minima at any level, including 1/3, which is inexact in binary.
  for (double level : {0.5, 0.0, 1.0 / 3}) {
    auto flat = sig::local_minima(Doubles(40, level), 5, 3, 0.2);
    ASSERT_TRUE(flat.has_value());
    EXPECT_TRUE(flat->positions.empty()) << level;
  }
  EXPECT_FALSE(sig::local_minima(valley, 4, 2, 0.2).has_value());
  EXPECT_FALSE(sig::local_minima(valley, 5, 5, 0.2).has_value());
}

TEST(SplitFilter, PercentileCutoffAndSpacing) {
  // Sorted as 1,2,3,4, the fraction 0.5 falls at position 1.5, giving 2.5, and 0.8 at position
  // 2.4, giving 3 + 0.4 = 3.4.
  EXPECT_DOUBLE_EQ(sig::linear_percentile(Doubles{3, 1, 2, 4}, 0.5), 2.5);
  EXPECT_DOUBLE_EQ(sig::linear_percentile(Doubles{3, 1, 2, 4}, 0.0), 1.0);
  EXPECT_DOUBLE_EQ(sig::linear_percentile(Doubles{3, 1, 2, 4}, 0.8), 3.4);
  EXPECT_DOUBLE_EQ(sig::linear_percentile(Doubles{7}, 0.8), 7.0);

  struct Case {
    Sizes positions;
    Doubles values;
    uint64_t distance;
    double fraction;
    Sizes kept;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Positions without matching values keep nothing. Values equal to the cutoff stay: 0.9 survives
  // a cutoff of 0.9. With distance 3, position 3 lies 2 after the kept 1 and goes, while 4 and 7
  // lie exactly 3 apart and stay. A NaN value is dropped.
  const Case cases[] = {
      {{}, {}, 1, 0.8, {}},
      {{2}, {}, 1, 0.8, {}},
      // cutoff 0.8 of {0.1,0.2,0.3,0.9,1.0} = 0.9: the 1.0 at position 9 goes.
      {{1, 3, 4, 7, 9}, {0.1, 0.9, 0.2, 0.3, 1.0}, 1, 0.8, {1, 3, 4, 7}},
      {{1, 3, 4, 7, 9}, {0.1, 0.9, 0.2, 0.3, 1.0}, 3, 0.8, {1, 4, 7}},
      {{1, 3, 4, 7, 9}, {0.1, 0.9, 0.2, 0.3, 1.0}, 1, 0.0, {1}},
      // A distance that would overflow the position keeps only the first.
      {{1, 3, 4}, {0.1, 0.1, 0.1}, std::numeric_limits<uint64_t>::max(), 0.5, {1}},
      {{1, 3, 4}, {0.1, nan, 0.1}, 1, 0.0, {1, 4}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sig::filter_split_indices(c.positions, c.values, c.distance, c.fraction), c.kept);
  }
}

TEST(MergeIndices, GreedyPiecesWithinTheBudget) {
  struct Case {
    std::vector<uint64_t> counts;
    uint64_t budget;
    Sizes ends;
  };
  const uint64_t max = std::numeric_limits<uint64_t>::max();
  // Pieces are greedy runs whose sum stays within the budget, and equality is allowed: 3+3 = 6
  // ends at 2. An item over budget, like 20 with a budget of 5, still forms its own piece. Sums
  // are not allowed to wrap, so max, max, 1 splits into three pieces, while max-1 plus 1 reaches
  // max exactly and joins.
  const Case cases[] = {
      {{}, 10, {}},
      {{3, 3, 3, 3}, 6, {2, 4}},
      {{3, 3, 3, 3}, 7, {2, 4}},
      {{3, 3, 3, 3}, 12, {4}},
      {{20, 1, 1, 20, 1}, 5, {1, 3, 4, 5}},
      {{1, 1, 1}, 0, {1, 2, 3}},
      {{max, max, 1}, max, {1, 2, 3}},
      {{max - 1, 1, 1}, max, {2, 3}},
  };
  for (const Case& c : cases) EXPECT_EQ(sig::merge_indices(c.counts, c.budget), c.ends);
}

TEST(DelimiterSplit, LeftmostFirstCutsAndJoins) {
  using sig::ByteRange;
  using sig::DelimiterPlacement;
  // These default delimiters match at the same spots in "One. Two. Three", giving segments of 5, 5
  // and 5 bytes.
  const std::vector<std::string> defaults = {". ", "! ", "? ", "\n"};
  // With end_of_previous, ". " ends the earlier segment: [0,5) is "One. ". With start_of_next, it
  // opens the later one: [3,8) is ". Two".
  const auto prev = DelimiterPlacement::end_of_previous;
  const auto next = DelimiterPlacement::start_of_next;
  struct Case {
    std::string text;
    std::vector<std::string> delimiters;
    DelimiterPlacement placement;
    uint64_t min_length;
    std::vector<ByteRange> ranges;
  };
  // Where several delimiters match at one spot, the one listed first wins, so "\n" before "\n\n"
  // cuts twice and "\n\n" before "\n" cuts once. With start_of_next, the empty piece before a
  // leading delimiter is not emitted. In the last case, "b\n" (2 bytes) joins the preceding
  // "aaaaaa\n" to make [0,9).
  const Case cases[] = {
      {"", defaults, prev, 0, {}},
      {"One. Two. Three", defaults, prev, 0, {{0, 5}, {5, 10}, {10, 15}}},
      {"One. Two. Three", defaults, next, 0, {{0, 3}, {3, 8}, {8, 15}}},
      {"One. Two. Three", defaults, prev, 5, {{0, 5}, {5, 10}, {10, 15}}},
      {"One. Two. Three", defaults, prev, 6, {{0, 15}}},
      {"A.\n\nB.", {"\n"}, prev, 0, {{0, 3}, {3, 4}, {4, 6}}},
      {"A.\n\nB.", {"\n", "\n\n"}, prev, 0, {{0, 3}, {3, 4}, {4, 6}}},
      {"A.\n\nB.", {"\n\n", "\n"}, prev, 0, {{0, 4}, {4, 6}}},
      {"no delimiter here", {}, prev, 0, {{0, 17}}},
      // An empty delimiter is ignored rather than matching everywhere.
      {"a. b", {"", ". "}, prev, 0, {{0, 3}, {3, 4}}},
      {"a. b", {""}, prev, 0, {{0, 4}}},
      {"\n\nx\n", {"\n"}, next, 0, {{0, 1}, {1, 3}, {3, 4}}},
      // Joining: a short segment joins the pending one, either way round.
      {"aaaaaa\nb\ncccccc\ndddddd", {"\n"}, prev, 6, {{0, 9}, {9, 16}, {16, 22}}},
  };
  // The text is streamed on failure, so each failing case is identified.
  for (const Case& c : cases) {
    EXPECT_EQ(sig::split_at_delimiters(c.text, c.delimiters, c.placement, c.min_length), c.ranges) << c.text;
  }
}
