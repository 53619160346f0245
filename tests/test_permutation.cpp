#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "permutation.h"
#include "support.h"
#include "tavrouimain.h"
#include "utils.h"

// Allocation fault injection for this test program: when armed, the
// fail_after-th following allocation on the arming thread throws bad_alloc
// (once). Every allocation is counted, so a test can also see that a call
// allocates nothing.
namespace {
thread_local long fail_after = -1;
thread_local long n_allocations = 0;
}  // namespace

// The replacements pair malloc with free, which the compiler cannot see
// through the inlined new/delete pairs.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  if (fail_after == 0) {
    fail_after = -1;
    throw std::bad_alloc();
  }
  if (fail_after > 0) --fail_after;
  ++n_allocations;
  void* p = std::malloc(size ? size : 1);
  if (!p) throw std::bad_alloc();
  return p;
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using values_t = std::vector<int>;
using perm_ptr = std::unique_ptr<permutation, void (*)(permutation*)>;
using cycles_ptr = std::unique_ptr<cycle_representation, void (*)(cycle_representation*)>;
using aux_ptr = std::unique_ptr<tensor_aux_space, void (*)(tensor_aux_space*)>;

perm_ptr make_perm(const values_t& values) {
  perm_ptr p(permutation_calloc(static_cast<int>(values.size())), permutation_delete);
  p->values = values;
  return p;
}
perm_ptr identity(int n) { return perm_ptr(permutation_calloc(n), permutation_delete); }
cycles_ptr make_cycles(int n) {
  return cycles_ptr(cycle_representation_calloc(n), cycle_representation_delete);
}
aux_ptr make_aux(int n) { return aux_ptr(tensor_aux_space_malloc(n), tensor_aux_space_delete); }

values_t draws(unsigned seed, int count) {
  tv_srand(seed);
  values_t out;
  for (int i = 0; i < count; ++i) out.push_back(tv_rand());
  return out;
}

bool is_permutation_of_degree(const values_t& v, int n) {
  if (static_cast<int>(v.size()) != n) return false;
  std::vector<char> seen(n, 0);
  for (int x : v) {
    if (x < 0 || x >= n || seen[x]) return false;
    seen[x] = 1;
  }
  return true;
}

// A random permutation of degree n from the thread's generator.
values_t random_values(int n) {
  perm_ptr p = identity(n);
  permutation_randomize(p.get());
  return p->values;
}

// ---------------------------------------------------------------------------
// The worked examples: one row per crossover, taken step by step with a
// given r. Decomposition examples appear as crossovers of the identity with
// the permutation, whose quotient is the permutation itself.

struct crossover_case {
  const char* name;
  values_t parent1, parent2;
  int r;
  values_t quotient, elements, child;
};

const crossover_case crossover_cases[] = {
    {"identity_and_4cycle_plus_transposition_r0",
     {0, 1, 2, 3, 4, 5},
     {1, 2, 3, 0, 5, 4},
     0,
     {1, 2, 3, 0, 5, 4},
     {4, 5, 0, 1, 2, 3},
     {2, 1, 3, 0, 4, 5}},
    {"identity_and_4cycle_plus_transposition_r1",
     {0, 1, 2, 3, 4, 5},
     {1, 2, 3, 0, 5, 4},
     1,
     {1, 2, 3, 0, 5, 4},
     {4, 5, 0, 1, 2, 3},
     {1, 3, 2, 0, 4, 5}},
    {"identity_and_4cycle_plus_transposition_r2",
     {0, 1, 2, 3, 4, 5},
     {1, 2, 3, 0, 5, 4},
     2,
     {1, 2, 3, 0, 5, 4},
     {4, 5, 0, 1, 2, 3},
     {1, 2, 0, 3, 4, 5}},
    {"identity_and_4cycle_plus_transposition_r3",
     {0, 1, 2, 3, 4, 5},
     {1, 2, 3, 0, 5, 4},
     3,
     {1, 2, 3, 0, 5, 4},
     {4, 5, 0, 1, 2, 3},
     {0, 2, 3, 1, 4, 5}},
    {"identity_and_4cycle_plus_transposition_r4_as_r0",
     {0, 1, 2, 3, 4, 5},
     {1, 2, 3, 0, 5, 4},
     4,
     {1, 2, 3, 0, 5, 4},
     {4, 5, 0, 1, 2, 3},
     {2, 1, 3, 0, 4, 5}},
    // Three transpositions: the even runs alternate, only the middle one is
    // taken from the second parent, whatever r is.
    {"three_transpositions_r0",
     {0, 1, 2, 3, 4, 5},
     {1, 0, 3, 2, 5, 4},
     0,
     {1, 0, 3, 2, 5, 4},
     {4, 5, 2, 3, 0, 1},
     {0, 1, 3, 2, 4, 5}},
    {"three_transpositions_r1",
     {0, 1, 2, 3, 4, 5},
     {1, 0, 3, 2, 5, 4},
     1,
     {1, 0, 3, 2, 5, 4},
     {4, 5, 2, 3, 0, 1},
     {0, 1, 3, 2, 4, 5}},
    {"three_transpositions_r7",
     {0, 1, 2, 3, 4, 5},
     {1, 0, 3, 2, 5, 4},
     7,
     {1, 0, 3, 2, 5, 4},
     {4, 5, 2, 3, 0, 1},
     {0, 1, 3, 2, 4, 5}},
    {"degree2_r0", {0, 1}, {1, 0}, 0, {1, 0}, {0, 1}, {0, 1}},
    {"degree2_r1", {0, 1}, {1, 0}, 1, {1, 0}, {0, 1}, {0, 1}},
    {"degree2_swapped_parents_r1", {1, 0}, {0, 1}, 1, {1, 0}, {0, 1}, {1, 0}},
    {"three_cycle_r0", {0, 1, 2}, {1, 2, 0}, 0, {1, 2, 0}, {0, 1, 2}, {2, 1, 0}},
    {"three_cycle_r1", {0, 1, 2}, {1, 2, 0}, 1, {1, 2, 0}, {0, 1, 2}, {1, 0, 2}},
    {"three_cycle_r2", {0, 1, 2}, {1, 2, 0}, 2, {1, 2, 0}, {0, 1, 2}, {0, 2, 1}},
    {"shuffled_first_parent_r0",
     {3, 1, 0, 2},
     {0, 1, 2, 3},
     0,
     {2, 1, 3, 0},
     {1, 0, 2, 3},
     {0, 1, 3, 2}},
    {"identical_parents", {2, 0, 1, 3}, {2, 0, 1, 3}, 5, {0, 1, 2, 3}, {3, 2, 1, 0}, {2, 0, 1, 3}},
    // Cycles (0 2 1), (3 4), (5): the transposition is the first even run and
    // stays fixed; in (0 2 1) with s = 0 the element 2 is kept and 0 closes.
    {"decomposition_example_r0",
     {0, 1, 2, 3, 4, 5},
     {2, 0, 1, 4, 3, 5},
     0,
     {2, 0, 1, 4, 3, 5},
     {5, 3, 4, 0, 2, 1},
     {1, 0, 2, 3, 4, 5}},
    {"identity_degree4", {0, 1, 2, 3}, {0, 1, 2, 3}, 0, {0, 1, 2, 3}, {3, 2, 1, 0}, {0, 1, 2, 3}},
    // One 4-cycle, first even run: m = 2, so 1 and 2 are kept, 3 follows its
    // successor 0, and 0 closes the cycle with 3.
    {"single_4cycle_r0", {0, 1, 2, 3}, {1, 2, 3, 0}, 0, {1, 2, 3, 0}, {0, 1, 2, 3}, {3, 1, 2, 0}},
    {"degree0", {}, {}, 3, {}, {}, {}},
};

void PrintTo(const crossover_case& c, std::ostream* os) { *os << c.name; }

class CrossoverExample : public testing::TestWithParam<crossover_case> {};

TEST_P(CrossoverExample, StepByStep) {
  const crossover_case& c = GetParam();
  const int n = static_cast<int>(c.parent1.size());
  perm_ptr p1 = make_perm(c.parent1), p2 = make_perm(c.parent2);
  aux_ptr aux = make_aux(n);
  ASSERT_EQ(right_division(aux->quotient, p2.get(), p1.get()), 0);
  EXPECT_EQ(aux->quotient->values, c.quotient);
  ASSERT_EQ(cycle_decomposition(aux->cycles, aux->quotient), 0);
  EXPECT_EQ(aux->cycles->elements, c.elements);
  ASSERT_EQ(half_cycle(aux->half, aux->cycles, c.r), 0);
  perm_ptr child = identity(n);
  ASSERT_EQ(product(child.get(), aux->half, p1.get()), 0);
  EXPECT_EQ(child->values, c.child);
}

// The whole crossover, with a seed whose first draw agrees with r modulo
// every run length of the table (1 to 4): the child must be the table's,
// and exactly one number is drawn.
TEST_P(CrossoverExample, TensorDrawsOnceAndMatches) {
  const crossover_case& c = GetParam();
  const int n = static_cast<int>(c.parent1.size());
  unsigned seed = 1;
  while (draws(seed, 1)[0] % 12 != c.r % 12) ++seed;
  const values_t expected_draws = draws(seed, 2);
  perm_ptr p1 = make_perm(c.parent1), p2 = make_perm(c.parent2);
  perm_ptr child = identity(n);
  aux_ptr aux = make_aux(n);
  tv_srand(seed);
  tensor(child.get(), p1.get(), p2.get(), aux.get());
  EXPECT_EQ(tv_rand(), expected_draws[1]);
  EXPECT_EQ(child->values, c.child);
  EXPECT_EQ(aux->cycles->elements, c.elements);
}

INSTANTIATE_TEST_SUITE_P(WorkedExamples, CrossoverExample, testing::ValuesIn(crossover_cases),
                         [](const testing::TestParamInfo<crossover_case>& info) {
                           return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------
// Properties of the child over many random parent pairs.

// Id of the quotient cycle of every value (its smallest element), computed
// by walking parent2 after parent1's inverse, independently of the layout.
values_t cycle_ids(const values_t& p1, const values_t& p2) {
  const int n = static_cast<int>(p1.size());
  values_t q(n), id(n, -1);
  for (int k = 0; k < n; ++k) q[p1[k]] = p2[k];
  for (int i = 0; i < n; ++i) {
    if (id[i] >= 0) continue;
    for (int x = i; id[x] < 0; x = q[x]) id[x] = i;
  }
  return id;
}

TEST(Crossover, ChildPropertiesOverRandomParents) {
  tv_srand(20240601);
  const int degrees[] = {0, 1, 2, 3, 4, 5, 7, 16, 33, 100, 257, 1000, 2048, 4099, 9000};
  int pairs = 0;
  for (int n : degrees) {
    aux_ptr aux = make_aux(n);
    for (int round = 0; round < 12; ++round) {
      const values_t a = random_values(n);
      // From unrelated parents to parents that differ by a few swaps, so that
      // short cycles and agreeing positions are both common.
      values_t b = a;
      if (round % 3 == 0) {
        b = random_values(n);
      } else if (n >= 2) {
        const int swaps = 1 + random_range(std::max(1, n / (round % 3 == 1 ? 4 : 50)));
        for (int s = 0; s < swaps; ++s) swap(&b[random_range(n)], &b[random_range(n)]);
      }
      perm_ptr p1 = make_perm(a), p2 = make_perm(b), child = identity(n);
      const unsigned seed = static_cast<unsigned>(tv_rand());
      const values_t expected_draws = draws(seed, 2);
      tv_srand(seed);
      tensor(child.get(), p1.get(), p2.get(), aux.get());
      ASSERT_EQ(tv_rand(), expected_draws[1]) << "degree " << n;  // one draw per crossover
      const values_t& c = child->values;
      ASSERT_TRUE(is_permutation_of_degree(c, n)) << "degree " << n;

      // Per cycle of the quotient: positions that keep the first parent's
      // value, take the second's, or take another value of the cycle.
      const values_t id = cycle_ids(a, b);
      struct tally {
        int length = 0, first = 0, second = 0, closing = 0;
      };
      std::map<int, tally> cycles;
      for (int k = 0; k < n; ++k) {
        if (a[k] == b[k]) {
          ASSERT_EQ(c[k], a[k]) << "degree " << n << " position " << k;
          continue;
        }
        ASSERT_EQ(id[c[k]], id[a[k]]) << "value left its cycle, position " << k;
        tally& t = cycles[id[a[k]]];
        ++t.length;
        if (c[k] == a[k]) {
          ++t.first;
        } else if (c[k] == b[k]) {
          ++t.second;
        } else {
          ++t.closing;
        }
      }
      for (const auto& [cycle, t] : cycles) {
        SCOPED_TRACE("degree " + std::to_string(n) + " cycle of " + std::to_string(cycle));
        ASSERT_LE(t.closing, 1);
        if (t.length == 2) {
          // A transposition is kept whole from one parent or the other.
          ASSERT_TRUE(t.first == 2 || t.second == 2);
        } else {
          // Half of it from each parent, one position closing the cycle.
          ASSERT_EQ(t.closing, 1);
          ASSERT_LE(std::abs(t.first - t.second), 1);
        }
      }
      ++pairs;
    }
  }
  EXPECT_EQ(pairs, 12 * static_cast<int>(std::size(degrees)));
}

// The three limiting choices of the shortened quotient: the quotient itself
// gives the second parent, the identity the first.
TEST(Crossover, ProductOfQuotientOrIdentityGivesAParent) {
  tv_srand(7);
  const int n = 500;
  perm_ptr p1 = make_perm(random_values(n)), p2 = make_perm(random_values(n));
  perm_ptr q = identity(n), child = identity(n), id = identity(n);
  right_division(q.get(), p2.get(), p1.get());
  product(child.get(), q.get(), p1.get());
  EXPECT_EQ(child->values, p2->values);
  product(child.get(), id.get(), p1.get());
  EXPECT_EQ(child->values, p1->values);
}

// Workers crossing the same shared parents, each with its own scratch and
// generator seeded alike, get the same children as one thread alone.
TEST(Crossover, WorkersSeededAlikeMakeTheSameChildren) {
  tv_srand(99);
  const int n = 3000;
  perm_ptr p1 = make_perm(random_values(n)), p2 = make_perm(random_values(n));
  auto work = [&](values_t* out) {
    tv_srand(1234);
    aux_ptr aux = make_aux(n);
    perm_ptr child = identity(n), scratch = identity(n);
    for (int i = 0; i < 20; ++i) {
      tensor(child.get(), p1.get(), p2.get(), aux.get());
      permutation_randomize(scratch.get());
    }
    *out = child->values;
    out->insert(out->end(), scratch->values.begin(), scratch->values.end());
    out->push_back(tv_rand());
  };
  values_t alone, a, b;
  work(&alone);
  std::thread ta(work, &a), tb(work, &b);
  ta.join();
  tb.join();
  EXPECT_EQ(a, alone);
  EXPECT_EQ(b, alone);
}

// ---------------------------------------------------------------------------
// Shuffle.

TEST(Shuffle, DrawsExactlyDegreeMinusOneNumbers) {
  for (int n : {0, 1, 2, 3, 10, 1000}) {
    const int used = std::max(0, n - 1);
    const values_t expected = draws(5, used + 1);
    perm_ptr p = identity(n);
    tv_srand(5);
    permutation_randomize(p.get());
    EXPECT_EQ(tv_rand(), expected[used]) << "degree " << n;
    EXPECT_TRUE(is_permutation_of_degree(p->values, n));
    if (n <= 1) {
      EXPECT_EQ(p->values, identity(n)->values);
    }
    tv_srand(5);
    knuth_shuffle(p.get());
    EXPECT_EQ(tv_rand(), expected[used]) << "knuth_shuffle, degree " << n;
  }
}

TEST(Shuffle, SwapsFromTheTopWithTheDrawnIndex) {
  // Seed 1 starts the generator's sequence with 16838, 5758, 10113:
  // k = 4 swaps entries 3 and 16838 % 4 = 2, k = 3 swaps 2 and 5758 % 3 = 1,
  // k = 2 swaps 1 with 10113 % 2 = 1.
  ASSERT_EQ(draws(1, 3), (values_t{16838, 5758, 10113}));
  perm_ptr p = identity(4);
  tv_srand(1);
  permutation_randomize(p.get());
  EXPECT_EQ(p->values, (values_t{0, 3, 1, 2}));
}

TEST(Shuffle, StartsFromTheCurrentContents) {
  const int n = 50;
  perm_ptr from_identity = identity(n);
  tv_srand(11);
  permutation_randomize(from_identity.get());
  const values_t start = random_values(n);
  perm_ptr p = make_perm(start);
  tv_srand(11);
  permutation_randomize(p.get());
  // The same draws move the same positions: p = start after the shuffle's
  // rearrangement of positions.
  for (int i = 0; i < n; ++i) EXPECT_EQ(p->values[i], start[from_identity->values[i]]);
}

TEST(Shuffle, ReachesEveryOrderOfThree) {
  tv_srand(3);
  std::map<values_t, int> seen;
  for (int i = 0; i < 6000; ++i) {
    perm_ptr p = identity(3);
    permutation_randomize(p.get());
    ++seen[p->values];
  }
  ASSERT_EQ(seen.size(), 6u);
  for (const auto& entry : seen) {
    EXPECT_GT(entry.second, 800);
    EXPECT_LT(entry.second, 1200);
  }
}

// ---------------------------------------------------------------------------
// Arithmetic and decomposition.

TEST(Arithmetic, DirectionOfProductAndDivision) {
  perm_ptr a = make_perm({1, 2, 0}), b = make_perm({0, 2, 1}), out = identity(3);
  ASSERT_EQ(product(out.get(), a.get(), b.get()), 0);
  EXPECT_EQ(out->values, (values_t{1, 0, 2}));  // a(b(i)): b first
  ASSERT_EQ(right_division(out.get(), a.get(), b.get()), 0);
  EXPECT_EQ(out->values, (values_t{1, 0, 2}));  // out(b(i)) = a(i)
  ASSERT_EQ(inverse(out.get(), a.get()), 0);
  EXPECT_EQ(out->values, (values_t{2, 0, 1}));
  EXPECT_EQ(evaluate(a.get(), 1), 2);
}

TEST(Arithmetic, IdentitiesOnRandomPermutations) {
  tv_srand(42);
  for (int n : {0, 1, 2, 9, 1000}) {
    perm_ptr a = make_perm(random_values(n)), b = make_perm(random_values(n));
    perm_ptr id = identity(n), out = identity(n), x = identity(n);
    product(out.get(), a.get(), id.get());
    EXPECT_EQ(out->values, a->values);
    product(out.get(), id.get(), b.get());
    EXPECT_EQ(out->values, b->values);
    right_division(out.get(), a.get(), a.get());
    EXPECT_EQ(out->values, id->values);
    right_division(out.get(), a.get(), b.get());
    product(x.get(), out.get(), b.get());
    EXPECT_EQ(x->values, a->values);
    inverse(out.get(), a.get());
    product(x.get(), a.get(), out.get());
    EXPECT_EQ(x->values, id->values);
    product(x.get(), out.get(), a.get());
    EXPECT_EQ(x->values, id->values);
  }
}

// An output that is also an input still gets the right result.
TEST(Arithmetic, OutputSharedWithAnInput) {
  tv_srand(8);
  const int n = 300;
  const values_t a = random_values(n), b = random_values(n);
  perm_ptr pa = make_perm(a), pb = make_perm(b), expected = identity(n);
  perm_ptr work = make_perm(a);
  product(expected.get(), pa.get(), pb.get());
  product(work.get(), work.get(), pb.get());
  EXPECT_EQ(work->values, expected->values);
  work = make_perm(b);
  product(work.get(), pa.get(), work.get());
  EXPECT_EQ(work->values, expected->values);

  right_division(expected.get(), pa.get(), pb.get());
  work = make_perm(a);
  right_division(work.get(), work.get(), pb.get());
  EXPECT_EQ(work->values, expected->values);
  work = make_perm(b);
  right_division(work.get(), pa.get(), work.get());
  EXPECT_EQ(work->values, expected->values);

  inverse(expected.get(), pa.get());
  work = make_perm(a);
  inverse(work.get(), work.get());
  EXPECT_EQ(work->values, expected->values);
}

// Checks the canonical layout by the readers' own rule: split into runs at
// each element smaller than the run's first, each run a whole cycle from its
// smallest element, runs by decreasing first element.
void expect_canonical(const values_t& p, const values_t& e) {
  const int n = static_cast<int>(p.size());
  ASSERT_TRUE(is_permutation_of_degree(e, n));
  int start = 0, previous_first = INT_MAX;
  while (start < n) {
    int end = start + 1;
    while (end < n && e[end] > e[start]) ++end;
    ASSERT_LT(e[start], previous_first) << "runs not in decreasing order";
    previous_first = e[start];
    for (int i = start; i + 1 < end; ++i) ASSERT_EQ(p[e[i]], e[i + 1]);
    ASSERT_EQ(p[e[end - 1]], e[start]) << "run does not close its cycle";
    start = end;
  }
  if (n > 0) {
    EXPECT_EQ(previous_first, 0);
  }
}

TEST(Decomposition, CanonicalLayoutOfRandomPermutations) {
  tv_srand(77);
  std::vector<unsigned char> flags(3, 1);  // short and dirty: grown and cleared
  for (int n : {0, 1, 2, 5, 64, 1000, 2047, 2048, 2049, 5000, 20000, 70001}) {
    perm_ptr p = make_perm(random_values(n));
    cycles_ptr c = make_cycles(n), with_buffers = make_cycles(n);
    ASSERT_EQ(cycle_decomposition(c.get(), p.get()), 0);
    ASSERT_EQ(cycle_decomposition(with_buffers.get(), p.get(), &flags), 0);
    EXPECT_EQ(with_buffers->elements, c->elements);
    expect_canonical(p->values, c->elements);
  }
}

// Shapes that stress the bookkeeping of long and short cycles: all fixed
// points, one cycle through everything, transpositions only, and a few
// swaps away from the identity.
TEST(Decomposition, CanonicalLayoutOfStructuredPermutations) {
  tv_srand(78);
  for (int n : {7, 3000, 4096, 10007}) {
    std::vector<values_t> shapes;
    values_t v(n);
    for (int i = 0; i < n; ++i) v[i] = i;
    shapes.push_back(v);
    for (int i = 0; i < n; ++i) v[i] = (i + 1) % n;
    shapes.push_back(v);
    for (int i = 0; i < n; ++i) v[i] = (n - 1 - i + n / 3) % n;
    shapes.push_back(v);
    for (int i = 0; i < n; ++i) v[i] = n - 1 - i;
    shapes.push_back(v);
    for (int i = 0; i < n; ++i) v[i] = i;
    for (int k = 0; k < n / 40 + 1; ++k) swap(&v[random_range(n)], &v[random_range(n)]);
    shapes.push_back(v);
    for (const values_t& shape : shapes) {
      perm_ptr p = make_perm(shape);
      cycles_ptr c = make_cycles(n);
      ASSERT_EQ(cycle_decomposition(c.get(), p.get()), 0);
      expect_canonical(shape, c->elements);
    }
  }
}

// Contents that are not a permutation give no defined layout, but the
// decomposition must still end and stay within its arrays.
TEST(Decomposition, MalformedInputStaysInBounds) {
  for (int n : {5, 3000}) {
    std::vector<values_t> inputs{values_t(n, 1), values_t(n, n + 64), values_t(n, -1),
                                 values_t(n, 0)};
    values_t v(n);
    for (int i = 0; i < n; ++i) v[i] = (i + 1) % n;
    v[n / 2] = v[n / 2 + 1];  // one value twice, another missing
    inputs.push_back(v);
    for (const values_t& input : inputs) {
      perm_ptr p = make_perm(input);
      cycles_ptr c = make_cycles(n);
      EXPECT_EQ(cycle_decomposition(c.get(), p.get()), 0);
      EXPECT_EQ(static_cast<int>(c->elements.size()), n);
    }
  }
}

// ---------------------------------------------------------------------------
// Degree mismatch: a line on standard output, result 1, output untouched.

// Each case calls one operation with an output of degree `out_degree` (the
// reversed identity) and an input of degree `in_degree`; any further
// argument has the output's degree.
struct mismatch_case {
  const char* name;
  int (*call)(values_t* out, int in_degree);
};

int call_with(values_t* out, int in_degree,
              int (*op)(permutation* out, permutation* in, permutation* other)) {
  perm_ptr o = make_perm(*out), in = identity(in_degree);
  perm_ptr other = identity(static_cast<int>(out->size()));
  const int result = op(o.get(), in.get(), other.get());
  *out = o->values;
  return result;
}

const mismatch_case mismatch_cases[] = {
    {"product_first",
     [](values_t* out, int d) {
       return call_with(out, d, [](permutation* o, permutation* in, permutation* other) {
         return product(o, in, other);
       });
     }},
    {"product_second",
     [](values_t* out, int d) {
       return call_with(out, d, [](permutation* o, permutation* in, permutation* other) {
         return product(o, other, in);
       });
     }},
    {"right_division",
     [](values_t* out, int d) {
       return call_with(out, d, [](permutation* o, permutation* in, permutation* other) {
         return right_division(o, other, in);
       });
     }},
    {"inverse",
     [](values_t* out, int d) {
       return call_with(
           out, d, [](permutation* o, permutation* in, permutation*) { return inverse(o, in); });
     }},
    {"half_cycle",
     [](values_t* out, int d) {
       perm_ptr o = make_perm(*out);
       cycles_ptr c = make_cycles(d);
       const int result = half_cycle(o.get(), c.get(), 0);
       *out = o->values;
       return result;
     }},
    {"cycle_decomposition",
     [](values_t* out, int d) {
       cycles_ptr c = make_cycles(static_cast<int>(out->size()));
       c->elements = *out;
       perm_ptr p = identity(d);
       const int result = cycle_decomposition(c.get(), p.get());
       *out = c->elements;
       return result;
     }},
};

void PrintTo(const mismatch_case& c, std::ostream* os) { *os << c.name; }

class Mismatch : public testing::TestWithParam<mismatch_case> {};

TEST_P(Mismatch, PrintsReturnsOneLeavesOutput) {
  for (auto degrees : {std::pair<int, int>{3, 4}, {4, 3}, {0, 1}}) {
    SCOPED_TRACE(std::to_string(degrees.first) + " vs " + std::to_string(degrees.second));
    values_t out = identity(degrees.first)->values;
    std::reverse(out.begin(), out.end());
    const values_t before = out;
    testing::internal::CaptureStdout();
    const int result = GetParam().call(&out, degrees.second);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Mismatch in degree\n");
    EXPECT_EQ(result, 1);
    EXPECT_EQ(out, before);
  }
}

INSTANTIATE_TEST_SUITE_P(Operations, Mismatch, testing::ValuesIn(mismatch_cases),
                         [](const testing::TestParamInfo<mismatch_case>& info) {
                           return std::string(info.param.name);
                         });

TEST(Mismatch, CrossoverStopsAndLeavesTheChild) {
  perm_ptr p1 = identity(4), p2 = identity(5), child = make_perm({3, 2, 1, 0});
  aux_ptr aux = make_aux(4);
  testing::internal::CaptureStdout();
  tensor(child.get(), p1.get(), p2.get(), aux.get());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Mismatch in degree\n");
  EXPECT_EQ(child->values, (values_t{3, 2, 1, 0}));

  perm_ptr wrong_child = make_perm({2, 1, 0});
  testing::internal::CaptureStdout();
  tensor(wrong_child.get(), p1.get(), p1.get(), aux.get());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Mismatch in degree\n");
  EXPECT_EQ(wrong_child->values, (values_t{2, 1, 0}));
}

// ---------------------------------------------------------------------------
// Helpers.

TEST(Helpers, ModCases) {
  struct {
    int a, b, expected;
  } cases[] = {{-1, 5, 4},       {7, -3, 1},
               {-7, -3, 2},      {6, 3, 0},
               {0, 7, 0},        {13, 5, 3},
               {INT_MIN, -1, 0}, {INT_MIN + 1, INT_MIN, 1},
               {-5, 1, 0},       {INT_MAX, INT_MIN, INT_MAX},
               {3, 0, 0}};
  for (const auto& c : cases) EXPECT_EQ(mod(c.a, c.b), c.expected) << c.a << " mod " << c.b;
}

TEST(Helpers, RandomRangeAndSwap) {
  tv_srand(17);
  for (int n : {1, 2, 7, 32768, 100000}) {
    for (int i = 0; i < 2000; ++i) {
      const int v = random_range(n);
      ASSERT_GE(v, 0);
      ASSERT_LT(v, n);
    }
  }
  // One draw, the plain remainder.
  const values_t d = draws(4, 2);
  tv_srand(4);
  EXPECT_EQ(random_range(1000), d[0] % 1000);
  tv_srand(4);
  EXPECT_EQ(random_range(0), 0);
  EXPECT_EQ(tv_rand(), d[1]);

  int x = 3, y = -8;
  swap(&x, &y);
  EXPECT_EQ(x, -8);
  EXPECT_EQ(y, 3);
  swap(&x, &x);
  EXPECT_EQ(x, -8);
}

TEST(Records, CreatedAsIdentity) {
  for (int n : {0, 1, 6}) {
    perm_ptr p = identity(n);
    cycles_ptr c = make_cycles(n);
    aux_ptr aux = make_aux(n);
    values_t expected(n);
    for (int i = 0; i < n; ++i) expected[i] = i;
    EXPECT_EQ(p->degree, n);
    EXPECT_EQ(p->values, expected);
    EXPECT_EQ(c->degree, n);
    EXPECT_EQ(c->elements, expected);
    EXPECT_EQ(aux->quotient->values, expected);
    EXPECT_EQ(aux->half->values, expected);
    EXPECT_EQ(aux->cycles->elements, expected);
    EXPECT_EQ(aux->cycles->degree, n);
  }
  permutation_delete(nullptr);
  cycle_representation_delete(nullptr);
  tensor_aux_space_delete(nullptr);
}

// ---------------------------------------------------------------------------
// Memory failures go through the error channel with the module's messages.

std::string failing_at(long k, const std::function<void()>& body) {
  return error_of([&] {
    fail_after = k;
    body();
    fail_after = -1;
  });
}

TEST(NoMemory, EveryAllocationOfTheRecordsReportsItsMessage) {
  const std::string alignment = "Error allocating alignment. Not enough memory?";
  const std::string cycle_data = "Error allocating cycle data. Not enough memory?";
  const std::string aux_space = "Error allocating auxiliary space. Not enough memory?";
  const std::string cycle_map = "Error allocating cycle map. Not enough memory?";

  // Fail the k-th allocation for k = 0, 1, ... until a call succeeds; the
  // distinct messages met on the way, in order.
  auto messages_of = [](const std::function<void()>& body) {
    std::vector<std::string> seen;
    for (long k = 0;; ++k) {
      const std::string message = failing_at(k, body);
      if (message.empty()) break;
      if (seen.empty() || seen.back() != message) seen.push_back(message);
      if (k > 100) break;
    }
    return seen;
  };
  EXPECT_EQ(messages_of([] { permutation_delete(permutation_calloc(1000)); }),
            std::vector<std::string>{alignment});
  EXPECT_EQ(messages_of([] { cycle_representation_delete(cycle_representation_calloc(1000)); }),
            std::vector<std::string>{cycle_data});
  EXPECT_EQ(messages_of([] { tensor_aux_space_delete(tensor_aux_space_malloc(1000)); }),
            (std::vector<std::string>{aux_space, alignment, cycle_data, alignment, cycle_map}));

  for (int n : {100, 5000}) {
    perm_ptr p = identity(n);
    cycles_ptr c = make_cycles(n);
    EXPECT_EQ(messages_of([&] { cycle_decomposition(c.get(), p.get()); }),
              std::vector<std::string>{cycle_map});
  }

  // A negative degree cannot be allocated either.
  EXPECT_EQ(error_of([] { permutation_calloc(-1); }), alignment);
  EXPECT_EQ(error_of([] { cycle_representation_calloc(-1); }), cycle_data);
}

TEST(NoMemory, CrossoverWithItsScratchAllocatesNothing) {
  tv_srand(5);
  for (int n : {2000, 20000}) {
    perm_ptr p1 = make_perm(random_values(n)), p2 = make_perm(random_values(n));
    perm_ptr child = identity(n);
    aux_ptr aux = make_aux(n);
    const long before = n_allocations;
    for (int i = 0; i < 10; ++i) tensor(child.get(), p1.get(), p2.get(), aux.get());
    EXPECT_EQ(n_allocations, before) << "degree " << n;
  }
}

TEST(NoMemory, FailureOnAWorkerReachesTheJoiningThread) {
  perm_ptr p = identity(100);
  const std::string message = error_of([&] {
    run_workers(3, [&](int t) {
      cycles_ptr c = make_cycles(100);
      if (t == 1) fail_after = 0;
      cycle_decomposition(c.get(), p.get());
      fail_after = -1;
    });
  });
  EXPECT_EQ(message, "Error allocating cycle map. Not enough memory?");
}

}  // namespace
