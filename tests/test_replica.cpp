// The replica both searches walk (exchange_replica), over a toy chain whose
// optimum is known: six rows assigned to six columns for the largest sum of
// weights, moves swapping two rows' columns. The chain comes in both styles
// the searches use: a move's change computed without making it, or the move
// made at once and undone when refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

#include "replica_exchange.h"

namespace {

constexpr int kRows = 6;

struct weights {
  double w[kRows][kRows];
  explicit weights(uint64_t seed) {
    fast_rng rng(seed);
    for (auto& row : w)
      for (double& x : row) x = (double)fast_rng::scale((uint32_t)rng.next(), 100);
  }
  double fitness(const std::vector<int>& perm) const {
    double sum = 0;
    for (int i = 0; i < kRows; i++) sum += w[i][perm[i]];
    return sum;
  }
  double optimum() const {
    std::vector<int> perm(kRows);
    std::iota(perm.begin(), perm.end(), 0);
    double best = -1;
    do best = std::max(best, fitness(perm));
    while (std::next_permutation(perm.begin(), perm.end()));
    return best;
  }
};

// `eager`: the move is made by tried() and undone by drop(). The chain keeps
// its own tally of what the replica did with each move, to check it by.
template <bool eager>
class toy_chain {
 public:
  struct move {
    int i, j;
  };
  using change = double;
  using best_state = std::vector<int>;

  toy_chain(const weights& w, std::vector<int> start, uint64_t seed)
      : w_(w), perm_(std::move(start)), rng_(seed), fitness_(w.fitness(perm_)) {
    visited.push_back(perm_);
  }

  move propose() {
    const uint64_t r = rng_.next();
    const int i = (int)fast_rng::scale((uint32_t)r, kRows);
    int j = (int)fast_rng::scale((uint32_t)(r >> 32), kRows - 1);
    if (j >= i) j++;
    return move{i, j};
  }
  change tried(const move& m) {
    std::vector<int> after = perm_;
    std::swap(after[m.i], after[m.j]);
    const double d = w_.fitness(after) - fitness_;
    if (d < 0) {
      worse_tried++;
      worse_losses.push_back(d);
    }
    if (eager) std::swap(perm_[m.i], perm_[m.j]);
    pending_ = true;
    return d;
  }
  double fitness() const { return fitness_; }
  double fitness_after(change d) const { return fitness_ + d; }
  void keep(const move& m, change d) {
    EXPECT_TRUE(pending_);
    pending_ = false;
    if (!eager) std::swap(perm_[m.i], perm_[m.j]);
    fitness_ += d;
    if (d < 0) worse_taken++;
    visited.push_back(perm_);
  }
  void drop(const move& m, change /*d*/) {
    EXPECT_TRUE(pending_);
    pending_ = false;
    if (eager) std::swap(perm_[m.i], perm_[m.j]);
  }
  void snapshot(best_state* into) const {
    copies++;
    *into = perm_;
  }
  void snapshot_before(const move& m, change /*d*/, best_state* into) const {
    EXPECT_TRUE(pending_);
    copies++;
    *into = perm_;
    if (eager) std::swap((*into)[m.i], (*into)[m.j]);
  }
  fast_rng& rng() { return rng_; }
  const std::vector<int>& perm() const { return perm_; }

  long long worse_tried = 0, worse_taken = 0;
  std::vector<double> worse_losses;
  std::vector<std::vector<int>> visited;  // the start, then the state after each kept move
  mutable long long copies = 0;

 private:
  const weights& w_;
  std::vector<int> perm_;
  fast_rng rng_;
  double fitness_;
  bool pending_ = false;
};

std::vector<int> identity() {
  std::vector<int> perm(kRows);
  std::iota(perm.begin(), perm.end(), 0);
  return perm;
}

constexpr double kNoBar = -1e300;

template <class T>
class ReplicaEngine : public testing::Test {};
struct lazy_style {
  static constexpr bool eager = false;
};
struct eager_style {
  static constexpr bool eager = true;
};
using styles = testing::Types<lazy_style, eager_style>;
TYPED_TEST_SUITE(ReplicaEngine, styles);

TYPED_TEST(ReplicaEngine, GreedyNeverTakesAWorseningMove) {
  for (uint64_t seed = 1; seed <= 5; seed++) {
    const weights w(seed);
    exchange_replica<toy_chain<TypeParam::eager>> r(w, identity(), seed);
    r.run(2000, 0, kNoBar, nullptr);
    const auto& c = r.state();
    long long tried = 0, taken = 0;
    r.take_counts(tried, taken);
    EXPECT_GT(tried, 0);
    EXPECT_EQ(taken, 0);
    EXPECT_EQ(c.worse_taken, 0);
    for (size_t k = 1; k < c.visited.size(); k++)
      EXPECT_GE(w.fitness(c.visited[k]), w.fitness(c.visited[k - 1]));
    EXPECT_EQ(r.fitness(), w.fitness(c.perm()));
    EXPECT_EQ(r.best_fitness(), r.fitness());
  }
}

// The best is the state the replica stood on before the first worsening
// move it took from there, not the one after it.
TYPED_TEST(ReplicaEngine, BestIsTheStateBeforeTheWorseningMoveThatLeftIt) {
  for (uint64_t seed = 1; seed <= 8; seed++) {
    SCOPED_TRACE(seed);
    const weights w(seed);
    exchange_replica<toy_chain<TypeParam::eager>> r(w, identity(), seed);
    r.run(3000, 20, kNoBar, nullptr);
    const auto& c = r.state();
    ASSERT_LT(r.fitness(), r.best_fitness()) << "the replica has walked off its best";
    double highest = -1;
    for (const auto& perm : c.visited) highest = std::max(highest, w.fitness(perm));
    EXPECT_EQ(r.best_fitness(), highest);
    const std::vector<int> best = r.best();
    EXPECT_EQ(w.fitness(best), r.best_fitness());
    EXPECT_NE(std::find(c.visited.begin(), c.visited.end(), best), c.visited.end());
  }
}

TYPED_TEST(ReplicaEngine, AnnealingFindsTheOptimum) {
  for (uint64_t seed = 1; seed <= 5; seed++) {
    SCOPED_TRACE(seed);
    const weights w(seed);
    exchange_replica<toy_chain<TypeParam::eager>> r(w, identity(), seed);
    for (double t : {40.0, 20.0, 10.0, 5.0, 2.0, 0.0}) r.run(2000, t, kNoBar, nullptr);
    EXPECT_EQ(r.best_fitness(), w.optimum());
    EXPECT_EQ(w.fitness(r.best()), w.optimum());
    EXPECT_EQ(r.moves(), 12000);
  }
}

// The counts are those of the moves tried and taken, start again at each
// call, and the worsening moves are taken with probability exp(loss / t).
TYPED_TEST(ReplicaEngine, CountsWorseningMovesTakenByTheMetropolisRule) {
  const weights w(3);
  const double t = 15;
  exchange_replica<toy_chain<TypeParam::eager>> r(w, identity(), 3);
  r.run(20000, t, kNoBar, nullptr);
  const auto& c = r.state();
  long long tried = 0, taken = 0;
  r.take_counts(tried, taken);
  EXPECT_EQ(tried, c.worse_tried);
  EXPECT_EQ(taken, c.worse_taken);
  double expected = 0, variance = 0;
  for (double d : c.worse_losses) {
    const double p = std::exp(d / t);
    expected += p, variance += p * (1 - p);
  }
  EXPECT_GT(taken, 0);
  EXPECT_LT(taken, tried);
  EXPECT_NEAR((double)taken, expected, 5 * std::sqrt(variance) + 1);
  r.take_counts(tried, taken);
  EXPECT_EQ(tried, 0);
  EXPECT_EQ(taken, 0);
  const long long tried_before = c.worse_tried, taken_before = c.worse_taken;
  r.run(100, t, kNoBar, nullptr);
  r.take_counts(tried, taken);
  EXPECT_EQ(tried, c.worse_tried - tried_before);
  EXPECT_EQ(taken, c.worse_taken - taken_before);
  EXPECT_EQ(r.moves(), 20100);
}

// A replica that never rises above the bar (the best of all replicas at the
// last exchange) keeps the best it came with and copies no state beyond the
// one the first worsening move leaves; below a bar between, only states
// above it become its best.
TYPED_TEST(ReplicaEngine, BelowTheBarNoStateBecomesTheBest) {
  const weights w(4);
  const double start = w.fitness(identity()), optimum = w.optimum();
  ASSERT_LT(start, optimum);
  {
    exchange_replica<toy_chain<TypeParam::eager>> r(w, identity(), 4);
    for (int round = 0; round < 5; round++) r.run(1000, 20, optimum + 1, nullptr);
    EXPECT_EQ(r.best_fitness(), start);
    EXPECT_LE(r.state().copies, 1);
    EXPECT_EQ(r.best(), identity());
  }
  const double bar = (start + optimum) / 2;
  exchange_replica<toy_chain<TypeParam::eager>> r(w, identity(), 4);
  r.run(1000, 20, bar, nullptr);
  const auto& c = r.state();
  double highest = -1;
  for (const auto& perm : c.visited) highest = std::max(highest, w.fitness(perm));
  ASSERT_GT(highest, bar);
  EXPECT_EQ(r.best_fitness(), highest);
  EXPECT_EQ(w.fitness(r.best()), highest);
}

}  // namespace
