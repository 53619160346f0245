// The ranking takes shortcuts through runs of tied scores; it must still
// leave every member exactly where the plain randomized quicksort leaves it
// and draw exactly as often, since the order and the driver thread's draws
// shape the rest of a run. The plain sort is written out here as the oracle.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "genetic.h"
#include "graph.h"
#include "utils.h"

namespace {

// The sorting loop exactly as described, with the library's own partition
// and insertion sort (tested on their own), and no shortcut.
void plain_sort(alignment** m, int lo, int hi) {
  int len = hi - lo;
  while (len > 1) {
    if (len == 2) {
      if (alignment_compare(m[hi - 1], m[lo], nullptr) <= 0) std::swap(m[lo], m[hi - 1]);
      return;
    }
    if (len <= 10) {
      insertion_sort(m, nullptr, lo, hi);
      return;
    }
    const int r = tv_rand();
    std::swap(m[lo], m[lo + r % len]);
    const int p = partition(m, nullptr, lo, hi);
    plain_sort(m, lo, p);
    lo = p + 1;
    len = hi - lo;
  }
}

struct score_case {
  std::string name;
  std::vector<float> scores;
};

void PrintTo(const score_case& c, std::ostream* os) { *os << c.name; }

// Scores shaped like a ranked population late in a run and a few harder ones.
std::vector<score_case> cases() {
  unsigned state = 2026;
  auto next = [&state] {
    state = state * 1103515245u + 12345u;
    return (state >> 8) & 0xffff;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  std::vector<score_case> out;
  auto add = [&](const std::string& name, int n, auto value) {
    score_case c{name, {}};
    for (int i = 0; i < n; ++i) c.scores.push_back(value(i));
    out.push_back(c);
  };
  for (int n : {11, 12, 37, 400, 3001}) {
    const std::string size = std::to_string(n);
    add("all_tied_" + size, n, [](int) { return 0.25f; });
    add("distinct_" + size, n, [&](int) { return static_cast<float>(next()) / 65536.0f; });
    add("half_tied_at_top_" + size, n, [&](int i) {
      return i % 2 ? 0.75f : static_cast<float>(next()) / 131072.0f;
    });
    add("half_tied_at_bottom_" + size, n, [&](int i) {
      return i % 2 ? 0.0f : 0.5f + static_cast<float>(next()) / 131072.0f;
    });
    add("few_values_" + size, n, [&](int) { return static_cast<float>(next() % 4) / 4; });
    add("tied_in_the_middle_" + size, n, [&](int i) {
      return i % 3 ? 0.5f : static_cast<float>(next()) / 65536.0f;
    });
    add("elite_sorted_then_children_" + size, n, [&](int i) {
      return i < n / 2 ? 1.0f - static_cast<float>(i / 7) / n : static_cast<float>(next() % 5) / 8;
    });
    add("signed_zeros_and_infinities_" + size, n, [&](int) {
      const float pick[] = {0.0f, -0.0f, inf, -inf, 1.0f};
      return pick[next() % 5];
    });
    add("a_few_nans_" + size, n, [&](int i) { return i % 29 == 3 ? nan : 0.5f; });
    add("nans_among_values_" + size, n, [&](int) {
      const unsigned x = next() % 8;
      return x == 0 ? nan : static_cast<float>(x % 3);
    });
  }
  return out;
}

class ranking_shortcuts : public ::testing::TestWithParam<score_case> {};

TEST_P(ranking_shortcuts, SameOrderAndDrawsAsThePlainSort) {
  const std::vector<float>& scores = GetParam().scores;
  const int n = static_cast<int>(scores.size());
  std::vector<std::unique_ptr<alignment>> records;
  std::vector<alignment*> members;
  for (int i = 0; i < n; ++i) {
    records.push_back(std::make_unique<alignment>());
    records.back()->score = scores[i];
    members.push_back(records.back().get());
  }
  for (unsigned seed : {1u, 77u, 40000u}) {
    std::vector<alignment*> ranked = members;
    tv_srand(seed);
    quick_locally_insertion(ranked.data(), nullptr, n);
    const int draw_after = tv_rand();

    std::vector<alignment*> expected = members;
    tv_srand(seed);
    plain_sort(expected.data(), 0, n);
    const int expected_draw_after = tv_rand();

    for (int k = 0; k < n; ++k)
      ASSERT_EQ(ranked[k], expected[k]) << "position " << k << ", seed " << seed;
    EXPECT_EQ(draw_after, expected_draw_after) << "seed " << seed;
  }
}

INSTANTIATE_TEST_SUITE_P(score_shapes, ranking_shortcuts, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<score_case>& info) {
                           return info.param.name;
                         });

}  // namespace
