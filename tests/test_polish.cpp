#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "carrier.h"
#include "graph.h"
#include "measure.h"
#include "polish.h"
#include "support.h"
#include "tavrouimain.h"
#include "utils.h"

namespace {

using graph_ptr = std::unique_ptr<graph, void (*)(graph*)>;
using alignment_ptr = std::unique_ptr<alignment, void (*)(alignment*)>;
using space_ptr = std::unique_ptr<compute_aux_space, void (*)(compute_aux_space*)>;

graph_ptr read_network(const std::string& name) {
  return graph_ptr(graph_read(data_path(name).c_str()), graph_delete);
}

// A network built by hand: nodes named n0, n1, ... and the given entries as
// they stand (duplicates, reversed pairs and self-loops kept).
graph_ptr hand_network(int n, const std::vector<std::pair<int, int>>& entries) {
  graph_ptr g(graph_malloc(), graph_delete);
  graph_vertex_malloc(g.get(), n);
  for (int i = 0; i < n; i++) {
    vertex* v = vertex_malloc(("n" + std::to_string(i)).c_str(), i);
    g->vertex_by_name[i] = v;
    g->vertex_by_number[i] = v;
  }
  graph_sort_vertices(g.get());
  graph_edge_malloc(g.get(), (int)entries.size());
  for (size_t k = 0; k < entries.size(); k++)
    g->edges[k] = edge_malloc(entries[k].first, entries[k].second);
  graph_sort_edges(g.get());
  graph_finish(g.get());
  return g;
}

// A run context; with `similarity` it carries a pseudo-random N1 x N2 matrix.
std::unique_ptr<carrier> make_context(int measure, float alpha, bool similarity, int n1, int n2) {
  auto c = std::make_unique<carrier>();
  c->edge_measure = measure;
  c->alpha = alpha;
  if (similarity) {
    c->has_node_scores = 1;
    c->n2 = n2;
    c->node_scores = new float[(size_t)n1 * n2];
    unsigned x = 12345;
    for (size_t k = 0; k < (size_t)n1 * n2; k++) {
      x = x * 1103515245u + 12345u;
      c->node_scores[k] = (float)((x >> 8) & 0xffff) / 65535.0f;
    }
  }
  return c;
}

alignment_ptr random_alignment(graph* g1, graph* g2, unsigned seed) {
  alignment_ptr a(alignment_calloc(g1, g2), alignment_delete);
  tv_srand(seed);
  alignment_randomize(a.get());
  return a;
}

void score(alignment* a, const carrier* context) {
  space_ptr space(compute_aux_space_malloc(a->domain, a->range), compute_aux_space_delete);
  alignment_compute(a, context, space.get());
}

bool is_permutation_of(const std::vector<int>& values, int n) {
  std::vector<int> sorted = values;
  std::sort(sorted.begin(), sorted.end());
  for (int i = 0; i < n; i++)
    if (sorted[i] != i) return false;
  return (int)values.size() == n;
}

void expect_counts_match(const polish_counts& counts, alignment* a, const carrier* context) {
  score(a, context);
  EXPECT_EQ(counts.conserved_edges, a->n_conserved_edges);
  EXPECT_EQ(counts.induced_edges, a->n_induced_edges);
  if (context->has_node_scores) {
    double full = (double)a->node_score * a->domain->n_vertices;
    EXPECT_NEAR(counts.node_score_sum, full, 1e-4 * std::max(1.0, full));
  }
}


// ------------------------------------------------ incremental counts

struct walk_case {
  const char* network1;
  const char* network2;
  int measure;
  bool similarity;
};

// Readable parameter names in the test log.
void PrintTo(const walk_case& c, std::ostream* os) {
  *os << c.network1 << " into " << c.network2 << ", " << measure_name(c.measure)
      << (c.similarity ? ", with similarities" : "");
}

class PolishRandomWalk : public ::testing::TestWithParam<walk_case> {};

// Every move of a long random walk is applied, so the deltas of change and
// swap moves (with and without shared neighbours, hubs included) all add up.
TEST_P(PolishRandomWalk, KeptCountsEqualFullScoring) {
  const walk_case& c = GetParam();
  graph_ptr g1 = read_network(c.network1);
  graph_ptr g2 = read_network(c.network2);
  auto context = make_context(c.measure, 0.5f, c.similarity, g1->n_vertices, g2->n_vertices);
  alignment_ptr a = random_alignment(g1.get(), g2.get(), 7);
  for (unsigned seed : {1u, 2u}) {
    // The second walk tests pairs through the hash used for large networks.
    polish_counts counts = polish_random_walk(a.get(), context.get(), 300000, seed, seed == 2);
    EXPECT_EQ(a->computed, 0);
    ASSERT_TRUE(is_permutation_of(a->perm->values, g2->n_vertices));
    expect_counts_match(counts, a.get(), context.get());
  }
  // A walk started from a scored alignment is no different: counts follow it.
  polish_options options;
  options.iterations = 100000;
  options.seed = 3;
  polish_result r = polish_alignment(a.get(), context.get(), options);
  EXPECT_EQ(r.conserved_edges, a->n_conserved_edges);
  EXPECT_EQ(r.induced_edges, a->n_induced_edges);
}

INSTANTIATE_TEST_SUITE_P(
    RealNetworks, PolishRandomWalk,
    ::testing::Values(walk_case{"SPombe.el", "RNorvegicus.el", 2, false},
                      walk_case{"SPombe.el", "RNorvegicus.el", 0, false},
                      walk_case{"SPombe.el", "RNorvegicus.el", 1, true},
                      walk_case{"DRerio-BioGRID4.4.222.el", "RNorvegicus-BioGRID4.4.222.el", 2,
                                true},
                      walk_case{"DRerio-BioGRID4.4.222.el", "RNorvegicus-BioGRID4.4.222.el", 1,
                                false},
                      // Equal sizes: no free node, swaps only.
                      walk_case{"RNorvegicus-BioGRID4.4.222.el", "RNorvegicus-BioGRID4.4.222.el",
                                0, true}),
    [](const ::testing::TestParamInfo<walk_case>& info) {
      std::string name = std::string(info.param.network1).substr(0, 6) + "_" +
                         measure_name(info.param.measure) +
                         (info.param.similarity ? "_sim" : "") + "_" +
                         std::to_string(info.index);
      std::replace(name.begin(), name.end(), '-', '_');
      std::replace(name.begin(), name.end(), '.', '_');
      return name;
    });

// Repeated pairs (either direction) and self-loops count once, so the kept
// counts are those of the simple network with the same pairs.
TEST(PolishRandomWalk, RepeatedPairsCountOnce) {
  std::vector<std::pair<int, int>> simple1 = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {0, 2}, {4, 5}};
  std::vector<std::pair<int, int>> simple2 = {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 0},
                                              {0, 2}, {5, 6}, {6, 7}, {1, 6}};
  std::vector<std::pair<int, int>> messy1 = simple1;
  messy1.insert(messy1.end(), {{1, 0}, {2, 1}, {2, 2}, {5, 4}, {4, 5}});
  std::vector<std::pair<int, int>> messy2 = simple2;
  messy2.insert(messy2.end(), {{1, 0}, {7, 6}, {3, 3}, {0, 2}});
  graph_ptr s1 = hand_network(6, simple1), s2 = hand_network(8, simple2);
  graph_ptr m1 = hand_network(6, messy1), m2 = hand_network(8, messy2);
  auto context = make_context(2, 0.5f, true, 6, 8);
  alignment_ptr messy = random_alignment(m1.get(), m2.get(), 5);
  alignment_ptr simple = random_alignment(s1.get(), s2.get(), 5);
  for (unsigned seed = 1; seed <= 20; seed++) {
    polish_counts counts =
        polish_random_walk(messy.get(), context.get(), 1000 + seed, seed, seed % 2 == 0);
    simple->perm->values = messy->perm->values;
    expect_counts_match(counts, simple.get(), context.get());
  }
}

// Two cliques of 8 hung on a random dense backbone by 2 edges a member, on
// nodes of their own (ends of `backbone` nodes, then clique A, then B);
// `spare` nodes without edges make room for change moves.
std::vector<std::pair<int, int>> two_cliques(int backbone, unsigned seed) {
  std::mt19937 draw(seed);
  std::set<std::pair<int, int>> edges;
  auto add = [&](int a, int b) {
    if (a != b) edges.emplace(std::min(a, b), std::max(a, b));
  };
  for (int v = 0; v < backbone; v++)
    for (int k = 0; k < 5; k++) add(v, (int)(draw() % backbone));
  for (int c = 0; c < 2; c++) {
    const int first = backbone + 8 * c;
    for (int i = 0; i < 8; i++) {
      for (int j = i + 1; j < 8; j++) add(first + i, first + j);
      for (int k = 0; k < 2; k++) add(first + i, (int)(draw() % backbone));
    }
  }
  return {edges.begin(), edges.end()};
}

// Block moves on a dense pair (mean degree above 8, where they run): a walk
// of every kind of move keeps the counts a full scoring gives.
TEST(PolishRandomWalk, BlockMovesKeepTheCountsOfAFullScoring) {
  const auto edges = two_cliques(60, 3);
  graph_ptr g1 = hand_network(76, edges);
  std::vector<std::pair<int, int>> more = edges;
  for (int k = 0; k < 60; k++) more.emplace_back(k, 76 + k % 8);
  graph_ptr g2 = hand_network(84, more);
  for (const bool similarity : {false, true}) {
    auto context = make_context(2, 0.5f, similarity, 76, 84);
    alignment_ptr a = random_alignment(g1.get(), g2.get(), 4);
    for (unsigned seed = 1; seed <= 3; seed++) {
      polish_counts counts = polish_random_walk(a.get(), context.get(), 200000, seed, seed == 2);
      ASSERT_TRUE(is_permutation_of(a->perm->values, 84));
      expect_counts_match(counts, a.get(), context.get());
    }
  }
}

TEST(PolishRandomWalk, RejectsAMappingThatIsNotOneToOne) {
  graph_ptr g1 = hand_network(2, {{0, 1}}), g2 = hand_network(3, {{0, 1}, {1, 2}});
  auto context = make_context(2, 0.5f, false, 2, 3);
  alignment_ptr a = random_alignment(g1.get(), g2.get(), 1);
  a->perm->values = {1, 1, 0};
  EXPECT_EQ(error_of([&] { polish_random_walk(a.get(), context.get(), 10, 1); }),
            "The alignment to polish does not map Network 1 one-to-one into Network 2.");
  a->perm->values = {0, 1, 2};
  graph_ptr bad = hand_network(3, {{0, 7}});
  a->range = bad.get();
  EXPECT_EQ(error_of([&] { polish_random_walk(a.get(), context.get(), 10, 1); }),
            "Edge 0 of Network 2 joins a node that does not exist.");
}

// ------------------------------------------------ the annealer

struct anneal_case {
  int measure;
  bool similarity;
  float alpha;
  int threads;
};

void PrintTo(const anneal_case& c, std::ostream* os) {
  *os << measure_name(c.measure) << (c.similarity ? ", with similarities" : "")
      << ", alpha " << c.alpha << ", " << c.threads << " threads";
}

class PolishAlignment : public ::testing::TestWithParam<anneal_case> {};

TEST_P(PolishAlignment, ImprovesRepeatablyAndLeavesTheResultScored) {
  const anneal_case& c = GetParam();
  graph_ptr g1 = read_network("DRerio-BioGRID4.4.222.el");
  graph_ptr g2 = read_network("RNorvegicus-BioGRID4.4.222.el");
  auto context = make_context(c.measure, c.alpha, c.similarity, g1->n_vertices, g2->n_vertices);
  polish_options options;
  options.iterations = 400000;
  options.threads = c.threads;
  options.seed = 11;

  alignment_ptr first = random_alignment(g1.get(), g2.get(), 3);
  score(first.get(), context.get());
  float start_score = first->score;
  polish_result r = polish_alignment(first.get(), context.get(), options);
  EXPECT_FLOAT_EQ((float)r.fitness_before, start_score);
  EXPECT_EQ(first->computed, 1);
  EXPECT_FLOAT_EQ((float)r.fitness_after, first->score);
  EXPECT_GT(r.fitness_after, 2 * r.fitness_before + 0.05);
  // A search that wanders (accepting every worsening move, say) stays far below.
  EXPECT_GT(r.fitness_after, 0.5);
  EXPECT_EQ(r.moves, options.iterations * polish_replicas(0, c.threads, 1));
  ASSERT_TRUE(is_permutation_of(first->perm->values, g2->n_vertices));
  EXPECT_EQ(r.conserved_edges, first->n_conserved_edges);
  EXPECT_EQ(r.induced_edges, first->n_induced_edges);
  // The scores left in the alignment are those of a fresh full scoring.
  float kept = first->score;
  score(first.get(), context.get());
  EXPECT_EQ(kept, first->score);

  alignment_ptr second = random_alignment(g1.get(), g2.get(), 3);
  polish_alignment(second.get(), context.get(), options);
  EXPECT_EQ(first->perm->values, second->perm->values);

  // Polishing the result again never makes it worse.
  polish_result again = polish_alignment(first.get(), context.get(), options);
  EXPECT_GE(again.fitness_after, again.fitness_before);
}

INSTANTIATE_TEST_SUITE_P(Measures, PolishAlignment,
                         ::testing::Values(anneal_case{2, false, 0.5f, 1},
                                           anneal_case{0, false, 0.5f, 2},
                                           anneal_case{1, false, 0.5f, 1},
                                           anneal_case{2, true, 0.7f, 3}));

// Sizes that leave only one kind of move, or none at all.
TEST(PolishAlignment, SmallShapes) {
  struct shape {
    int n1, n2;
    std::vector<std::pair<int, int>> e1, e2;
  };
  std::vector<shape> shapes = {
      {0, 3, {}, {{0, 1}}},                                       // nothing to map
      {1, 1, {}, {}},                                             // no move at all
      {1, 4, {}, {{0, 1}, {1, 2}}},                               // change moves only
      {3, 3, {{0, 1}, {1, 2}}, {{0, 2}, {2, 1}}},                 // swaps only
      {3, 5, {{0, 1}, {1, 2}, {0, 2}}, {{3, 4}, {4, 0}, {0, 3}}},  // a triangle to find
      {3, 5, {}, {}},                                             // no edges anywhere
  };
  for (const shape& s : shapes) {
    SCOPED_TRACE(std::to_string(s.n1) + " into " + std::to_string(s.n2));
    graph_ptr g1 = hand_network(s.n1, s.e1), g2 = hand_network(s.n2, s.e2);
    auto context = make_context(2, 0.5f, false, s.n1, s.n2);
    alignment_ptr a = random_alignment(g1.get(), g2.get(), 2);
    polish_options options;
    options.iterations = 5000;
    polish_result r = polish_alignment(a.get(), context.get(), options);
    EXPECT_EQ(a->computed, 1);
    EXPECT_TRUE(is_permutation_of(a->perm->values, s.n2));
    if (s.n1 == 3 && s.n2 == 5 && !s.e1.empty()) {
      EXPECT_EQ(a->n_conserved_edges, 3);
      EXPECT_FLOAT_EQ(a->score, 1.0f);
    }
    EXPECT_FALSE(r.fitness_after < r.fitness_before);
  }
}

// A block no single move repairs: clique A sits on B's images and B on A's.
// Putting one member right loses its 7 clique edges for its 2 edges out, so
// every single swap toward the truth loses; only the blocks together gain.
TEST(PolishAlignment, RepairsABlockThatNoSingleSwapRepairs) {
  TAVRO_SKIP_LONG_QUALITY_TEST();
  const auto edges = two_cliques(60, 5);
  graph_ptr g1 = hand_network(76, edges), g2 = hand_network(76, edges);
  auto context = make_context(2, 0.5f, false, 76, 76);
  for (unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    alignment_ptr a = random_alignment(g1.get(), g2.get(), 1);
    for (int v = 0; v < 76; v++) a->perm->values[v] = v;
    for (int i = 0; i < 8; i++) std::swap(a->perm->values[60 + i], a->perm->values[68 + i]);
    polish_options options;
    options.iterations = 3000000;
    options.seed = seed;
    options.trust_start = true;
    polish_result r = polish_alignment(a.get(), context.get(), options);
    EXPECT_EQ(a->n_conserved_edges, (int)edges.size());
    EXPECT_GT(r.fitness_after, r.fitness_before);
  }
}

TEST(PolishAlignment, NoBudgetChangesNothing) {
  graph_ptr g1 = hand_network(3, {{0, 1}, {1, 2}}), g2 = hand_network(5, {{0, 1}, {1, 2}});
  auto context = make_context(2, 0.5f, false, 3, 5);
  alignment_ptr a = random_alignment(g1.get(), g2.get(), 9);
  std::vector<int> before = a->perm->values;
  polish_result r = polish_alignment(a.get(), context.get(), polish_options());
  EXPECT_EQ(a->perm->values, before);
  EXPECT_EQ(r.moves, 0);
  EXPECT_EQ(r.fitness_before, r.fitness_after);
  EXPECT_EQ(a->computed, 1);
}

TEST(PolishAlignment, TimeBudgetEnds) {
  graph_ptr g1 = hand_network(3, {{0, 1}, {1, 2}}), g2 = hand_network(5, {{0, 1}, {1, 2}});
  auto context = make_context(2, 0.5f, false, 3, 5);
  alignment_ptr a = random_alignment(g1.get(), g2.get(), 9);
  polish_options options;
  options.seconds = 0.2;
  options.threads = 2;
  polish_result r = polish_alignment(a.get(), context.get(), options);
  EXPECT_GT(r.moves, 0);
  EXPECT_FLOAT_EQ(a->score, 1.0f);
}

// The progress report and a stop request, which ends the run like its
// budget: the best so far is kept and the result is scored.
TEST(PolishAlignment, ReportsProgressAndStopsOnRequest) {
  graph_ptr g1 = read_network("DRerio-BioGRID4.4.222.el");
  graph_ptr g2 = read_network("RNorvegicus-BioGRID4.4.222.el");
  auto context = make_context(2, 0.5f, false, g1->n_vertices, g2->n_vertices);
  alignment_ptr a = random_alignment(g1.get(), g2.get(), 3);
  polish_options options;
  options.iterations = 1000000000000LL;  // hours: only the stop can end it
  options.threads = 2;
  options.seed = 4;
  std::vector<double> elapsed, best;
  options.progress = [&](double seconds, double budget, double fitness) {
    elapsed.push_back(seconds);
    best.push_back(fitness);
    EXPECT_GT(budget, seconds);
    if (elapsed.size() == 3) tv_request_stop(0);
  };
  tv_clear_stop();
  polish_result r = polish_alignment(a.get(), context.get(), options);
  tv_clear_stop();
  // The stop is seen at the next round boundary; a slow machine may report
  // once more before it.
  ASSERT_GE(elapsed.size(), 3u);
  EXPECT_LT(r.moves, options.iterations);
  EXPECT_GT(r.fitness_after, r.fitness_before);
  EXPECT_FLOAT_EQ((float)r.fitness_after, a->score);
  EXPECT_EQ(a->computed, 1);
  for (size_t k = 1; k < elapsed.size(); k++) {
    EXPECT_GE(elapsed[k] - elapsed[k - 1], 0.2) << "at most about 4 reports a second";
    EXPECT_GE(best[k], best[k - 1]);
  }
  EXPECT_LE(best.back(), r.fitness_after + 1e-6);

  // A stop already requested leaves the input as it was.
  std::vector<int> before = a->perm->values;
  tv_request_stop(0);
  r = polish_alignment(a.get(), context.get(), options);
  tv_clear_stop();
  EXPECT_EQ(a->perm->values, before);
  EXPECT_EQ(r.fitness_after, r.fitness_before);
}

// ------------------------------------------------ a planted pair

// The bundled examples: Network 1 is a noisy sample of Network 2 and
// true_alignment.txt the mapping it was sampled by. A working search finds
// a mapping at least as good as the truth; a broken acceptance rule or a
// lost best state does not.
struct planted_pair : ::testing::Test {
  graph_ptr g1{graph_read((std::string(TAVRO_SOURCE_DIR) + "/examples/network1.el").c_str()),
               graph_delete};
  graph_ptr g2{graph_read((std::string(TAVRO_SOURCE_DIR) + "/examples/network2.el").c_str()),
               graph_delete};
  std::unique_ptr<carrier> context = make_context(2, 0.5f, false, 0, 0);
  std::vector<int> truth;
  float truth_s3 = 0;
  void SetUp() override {
    alignment_ptr a(alignment_calloc(g1.get(), g2.get()), alignment_delete);
    tv_srand(1);
    alignment_read(a.get(), (std::string(TAVRO_SOURCE_DIR) + "/examples/true_alignment.txt").c_str());
    score(a.get(), context.get());
    truth = a->perm->values;
    truth_s3 = a->score;
  }
  // The truth with the images of about `share` of Network 1's nodes
  // shuffled among themselves.
  alignment_ptr shuffled_truth(double share, unsigned seed) const {
    alignment_ptr a(alignment_calloc(g1.get(), g2.get()), alignment_delete);
    a->perm->values = truth;
    std::mt19937_64 rng(seed);
    std::vector<int> moved;
    for (int u = 0; u < g1->n_vertices; u++)
      if ((double)(rng() >> 11) * 0x1.0p-53 < share) moved.push_back(u);
    std::vector<int> images;
    images.reserve(moved.size());
    for (int u : moved) images.push_back(truth[u]);
    for (size_t k = images.size(); k > 1; k--) std::swap(images[k - 1], images[rng() % k]);
    for (size_t k = 0; k < moved.size(); k++) a->perm->values[moved[k]] = images[k];
    return a;
  }
};

TEST_F(planted_pair, NearlyRightInputIsImprovedNotMelted) {
  EXPECT_GT(truth_s3, 0.85f);
  for (int threads : {1, 4}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    alignment_ptr a = shuffled_truth(0.10, 17);
    score(a.get(), context.get());
    ASSERT_LT(a->score, truth_s3 - 0.1f);
    polish_options options;
    options.iterations = 400000;
    options.threads = threads;
    options.seed = 2;
    polish_result r = polish_alignment(a.get(), context.get(), options);
    EXPECT_GE(a->score, truth_s3) << "from " << r.fitness_before;
    // Exchanges decided at the barrier follow the states only, whatever
    // the timing of the threads.
    alignment_ptr again = shuffled_truth(0.10, 17);
    polish_alignment(again.get(), context.get(), options);
    EXPECT_EQ(again->perm->values, a->perm->values);
  }
}

TEST_F(planted_pair, RandomStartReachesTheTruthsScore) {
  alignment_ptr a = random_alignment(g1.get(), g2.get(), 6);
  polish_options options;
  options.iterations = 10000000;
  options.threads = 8;
  options.seed = 1;
  polish_result r = polish_alignment(a.get(), context.get(), options);
  EXPECT_GE(a->score, truth_s3) << "from " << r.fitness_before;
  EXPECT_GT(r.exchanges_taken, 0);
}

// One thread, its ladder of replicas taking turns: each doubling of the
// budget ends higher over a handful of seeds, and the largest at the
// truth's S3. A lone chain (one replica) freezes into the first deep
// valley it finds and stays below it.
TEST_F(planted_pair, OneThreadGainsFromEveryDoublingOfItsBudget) {
  TAVRO_SKIP_LONG_QUALITY_TEST();
  const std::vector<long long> budgets = {500000, 1000000, 2000000, 4000000};
  const std::vector<unsigned> seeds = {1, 2, 3, 4};
  std::vector<double> mean(budgets.size(), 0), first(seeds.size()), last(seeds.size());
  for (size_t b = 0; b < budgets.size(); b++)
    for (size_t k = 0; k < seeds.size(); k++) {
      alignment_ptr a = random_alignment(g1.get(), g2.get(), 6);
      polish_options options;
      options.iterations = budgets[b];
      options.threads = 1;
      options.seed = seeds[k];
      polish_alignment(a.get(), context.get(), options);
      mean[b] += a->score / (double)seeds.size();
      (b == 0 ? first : last)[k] = a->score;
    }
  for (size_t b = 1; b < budgets.size(); b++)
    EXPECT_GT(mean[b], mean[b - 1]) << budgets[b] << " moves a replica against " << budgets[b - 1];
  for (size_t k = 0; k < seeds.size(); k++)
    EXPECT_GT(last[k], first[k]) << "seed " << seeds[k];
  EXPECT_GE(mean.back(), truth_s3);
}

// ------------------------------------------------ the seed-and-extend start

// A heavy-tailed network (expected degrees on a power law) and a copy of it
// with its nodes renamed, a tenth of its edges dropped and 15% extra edges
// between random pairs: too large for a random start to find much of in a
// short run, easy to extend along in the right order.
struct copied_pair : ::testing::Test {
  static constexpr int kNodes = 1500, kEdges = 9000;
  graph_ptr g1{nullptr, graph_delete}, g2{nullptr, graph_delete};
  std::vector<int> truth;  // the image of each node of Network 1
  std::unique_ptr<carrier> context = make_context(2, 0.5f, false, 0, 0);
  void SetUp() override {
    std::mt19937_64 rng(11);
    std::vector<double> reach(kNodes);  // cumulative weights, weight of k ~ (k + 10)^-0.67
    for (int k = 0; k < kNodes; k++)
      reach[k] = (k ? reach[k - 1] : 0) + std::pow(k + 10.0, -1 / 1.5);
    auto draw = [&] {
      const double x = (double)(rng() >> 11) * 0x1.0p-53 * reach.back();
      return (int)(std::lower_bound(reach.begin(), reach.end(), x) - reach.begin());
    };
    std::vector<std::pair<int, int>> edges, copied;
    std::set<std::pair<int, int>> seen;  // in Network 1's names
    auto add = [&](int a, int b) { return a != b && seen.emplace(std::minmax(a, b)).second; };
    for (int a = 1; a < kNodes; a++) {  // a tree first: one connected piece
      const int b = (int)(rng() % a);
      if (add(a, b)) edges.emplace_back(a, b);
    }
    while ((int)edges.size() < kEdges) {
      const int a = draw(), b = draw();
      if (add(a, b)) edges.emplace_back(a, b);
    }
    truth.resize(kNodes);
    for (int k = 0; k < kNodes; k++) truth[k] = k;
    for (int k = kNodes - 1; k > 0; k--) std::swap(truth[k], truth[rng() % (k + 1)]);
    for (auto [a, b] : edges)
      if (rng() % 10 != 0) copied.emplace_back(truth[a], truth[b]);
    for (int added = 0; added < kEdges * 15 / 100;) {
      const int a = (int)(rng() % kNodes), b = (int)(rng() % kNodes);
      if (add(a, b)) copied.emplace_back(truth[a], truth[b]), added++;
    }
    g1 = hand_network(kNodes, edges);
    g2 = hand_network(kNodes, copied);
  }
  double truth_share(const alignment* a) const {
    int right = 0;
    for (int u = 0; u < kNodes; u++) right += a->perm->values[u] == truth[u];
    return (double)right / kNodes;
  }
  alignment_ptr extended() const {
    alignment_ptr a(alignment_calloc(g1.get(), g2.get()), alignment_delete);
    polish_start_extend(a.get());
    return a;
  }
};

TEST_F(copied_pair, ExtendFindsWhatARandomStartCannotInTheSameMoves) {
  alignment_ptr truth_alignment(alignment_calloc(g1.get(), g2.get()), alignment_delete);
  std::copy(truth.begin(), truth.end(), truth_alignment->perm->values.begin());
  score(truth_alignment.get(), context.get());
  const float truth_s3 = truth_alignment->score;
  ASSERT_NEAR(truth_s3, 0.9 / 1.15, 0.02);

  alignment_ptr a = extended();
  ASSERT_TRUE(is_permutation_of(a->perm->values, kNodes));
  EXPECT_EQ(a->perm->degree, kNodes);
  EXPECT_EQ(a->computed, 0);
  score(a.get(), context.get());
  EXPECT_GE(truth_share(a.get()), 0.9) << "S3 " << a->score << " NC " << truth_share(a.get());
  // It draws nothing: the same networks give the same start.
  EXPECT_EQ(extended()->perm->values, a->perm->values);

  polish_options options;
  options.iterations = 300000;
  options.threads = 2;
  // A third to a half of the seeds end exactly at the truth's S3 in these
  // moves, the others an edge or two short: a seed that does.
  options.seed = 3;
  options.trust_start = true;  // as --start extend runs it
  polish_alignment(a.get(), context.get(), options);
  EXPECT_GE(a->score, truth_s3);
  alignment_ptr b = extended();
  polish_alignment(b.get(), context.get(), options);
  EXPECT_EQ(b->perm->values, a->perm->values) << "repeatable by iterations";

  alignment_ptr r = random_alignment(g1.get(), g2.get(), 4);
  options.trust_start = false;
  polish_alignment(r.get(), context.get(), options);
  EXPECT_LT(r->score, truth_s3 / 2) << "a random start should not get there in these moves";
}

// Whatever the shapes, the start maps Network 1 one-to-one into Network 2
// and lists the free nodes after the images.
TEST(PolishStartExtend, SmallShapesGiveOneToOneMappings) {
  struct shape {
    const char* name;
    int n1, n2;
    std::vector<std::pair<int, int>> e1, e2;
  };
  const std::vector<shape> shapes = {
      {"no edges", 3, 5, {}, {}},
      {"edges in Network 2 only", 2, 4, {}, {{0, 1}, {2, 3}}},
      {"a star into a path and a spare", 4, 6, {{0, 1}, {0, 2}, {0, 3}},
       {{0, 1}, {1, 2}, {2, 3}, {3, 4}}},
      {"two triangles and a lone node into one triangle", 7, 8,
       {{0, 1}, {1, 2}, {0, 2}, {3, 4}, {4, 5}, {3, 5}}, {{5, 6}, {6, 7}, {5, 7}}},
      {"one node", 1, 1, {}, {}},
  };
  for (const shape& s : shapes) {
    SCOPED_TRACE(s.name);
    graph_ptr g1 = hand_network(s.n1, s.e1), g2 = hand_network(s.n2, s.e2);
    alignment_ptr a(alignment_calloc(g1.get(), g2.get()), alignment_delete);
    polish_start_extend(a.get());
    EXPECT_TRUE(is_permutation_of(a->perm->values, s.n2));
  }
  // A triangle with a tail, renamed: extended back exactly (S3 1).
  graph_ptr g1 = hand_network(5, {{0, 1}, {1, 2}, {0, 2}, {2, 3}, {3, 4}});
  graph_ptr g2 = hand_network(6, {{4, 3}, {3, 1}, {4, 1}, {1, 0}, {0, 5}});
  alignment_ptr a(alignment_calloc(g1.get(), g2.get()), alignment_delete);
  polish_start_extend(a.get());
  auto context = make_context(2, 0.5f, false, 0, 0);
  score(a.get(), context.get());
  EXPECT_EQ(a->n_conserved_edges, 5);
  EXPECT_FLOAT_EQ(a->score, 1.0f);
}

// ------------------------------------------------ the command

struct cli_files {
  temp_dir dir;
  std::string net1 = data_path("DRerio-BioGRID4.4.222.el");
  std::string net2 = data_path("RNorvegicus-BioGRID4.4.222.el");
  std::string start;
  cli_files() {
    graph_ptr g1 = read_network("DRerio-BioGRID4.4.222.el");
    graph_ptr g2 = read_network("RNorvegicus-BioGRID4.4.222.el");
    alignment_ptr a = random_alignment(g1.get(), g2.get(), 4);
    start = dir.file("start.txt");
    alignment_write(a.get(), start.c_str());
  }
  std::string command(const std::string& out, const std::string& extra) const {
    return std::string(TAVRO_CLI_PATH) + " polish --net1 " + net1 + " --net2 " + net2 +
           " --alignment " + start + " --out " + out + " " + extra;
  }
};

TEST(PolishCommand, WritesAlignmentAndStatisticsRepeatably) {
  cli_files f;
  std::string out1 = f.dir.file("p1.txt"), out2 = f.dir.file("p2.txt"), text;
  const std::string budget = "--iterations 200000 --seed 5 --threads 2 --measure ICS";
  ASSERT_EQ(run_command(f.command(out1, budget), &text), 0) << text;
  EXPECT_NE(text.find("Polish: fitness "), std::string::npos);
  // The temperatures used are reported.
  EXPECT_NE(text.find("Polish: 8 replicas, 1600000 moves, temperatures "), std::string::npos)
      << text;
  std::string stats = read_file(out1 + "_stats.txt");
  EXPECT_EQ(stats.rfind("generation final\nscore ", 0), 0u) << stats;
  EXPECT_NE(text.find(stats), std::string::npos);  // the record is printed too
  for (const char* label : {"\nnode_score ", "\nEC_score ", "\nICS_score ", "\nS3_score ",
                            "\nnode_correctness "})
    EXPECT_NE(stats.find(label), std::string::npos) << label;
  ASSERT_EQ(run_command(f.command(out2, budget)), 0);
  std::string polished = read_file(out1);
  EXPECT_EQ(polished, read_file(out2));
  EXPECT_EQ(std::count(polished.begin(), polished.end(), '\n'), 379);

  // The polished file reads back and scores as reported.
  graph_ptr g1 = read_network("DRerio-BioGRID4.4.222.el");
  graph_ptr g2 = read_network("RNorvegicus-BioGRID4.4.222.el");
  alignment_ptr a(alignment_calloc(g1.get(), g2.get()), alignment_delete);
  alignment_read(a.get(), out1.c_str());
  auto context = make_context(1, 0.5f, false, g1->n_vertices, g2->n_vertices);
  score(a.get(), context.get());
  char line[64];
  snprintf(line, sizeof line, "\nscore %f\n", a->score);
  EXPECT_NE(stats.find(line), std::string::npos) << stats;
}

TEST(PolishCommand, UsageAndRunErrors) {
  cli_files f;
  std::string out = f.dir.file("p.txt"), err;
  EXPECT_EQ(run_command(f.command(out, ""), nullptr, &err), 2) << "no budget";
  EXPECT_EQ(run_command(f.command(out, "--seconds 1 --iterations 5")), 2);
  EXPECT_EQ(run_command(f.command(out, "--seconds 1 --measure XY")), 2);
  EXPECT_EQ(run_command(f.command(out, "--seconds 1 --alpha 2")), 2);
  EXPECT_EQ(run_command(f.command(out, "--seconds -1")), 2);
  EXPECT_EQ(run_command(f.command(out, "--seconds 1 --random-start")), 2);
  std::string no_start = std::string(TAVRO_CLI_PATH) + " polish --net1 " + f.net1 +
                         " --net2 " + f.net2 + " --out " + out + " --iterations 1000";
  EXPECT_EQ(run_command(no_start), 2);
  EXPECT_FALSE(file_exists(out.c_str()));
  ASSERT_EQ(run_command(no_start + " --random-start --seed 3"), 0);
  EXPECT_TRUE(file_exists((out + "_stats.txt").c_str()));
  // --start: a name it knows, and never beside an alignment.
  EXPECT_EQ(run_command(no_start + " --start sideways", nullptr, &err), 2);
  EXPECT_NE(err.find("--start"), std::string::npos) << err;
  EXPECT_EQ(run_command(f.command(out, "--iterations 10 --start extend")), 2);
  ASSERT_EQ(run_command(no_start + " --start extend --seed 3"), 0);
  const std::string record = read_file(out + "_run.json");
  EXPECT_NE(record.find("\"random_start\": false,\n    \"start\": \"extend\""), std::string::npos)
      << record;
  out = f.dir.file("q.txt");
  std::string missing = std::string(TAVRO_CLI_PATH) + " polish --net1 " + f.net1 + " --net2 " +
                        f.net2 + " --alignment " + f.dir.file("none.txt") + " --out " + out +
                        " --iterations 10";
  EXPECT_EQ(run_command(missing, nullptr, &err), 1);
  EXPECT_NE(err.find("Couldn't open alignment file: "), std::string::npos) << err;
  // Network 1 larger than Network 2.
  std::string swapped = std::string(TAVRO_CLI_PATH) + " polish --net1 " + f.net2 + " --net2 " +
                        f.net1 + " --alignment " + f.start + " --out " + out + " --iterations 10";
  EXPECT_EQ(run_command(swapped, nullptr, &err), 1);
  EXPECT_NE(err.find("need to be less or equal"), std::string::npos) << err;
  EXPECT_NE(err.find("Swap them: --net1 " + f.net1 + " --net2 " + f.net2 + "\n"),
            std::string::npos)
      << err;
  EXPECT_FALSE(file_exists(out.c_str()));
}


// ------------------------------------------------ one ladder over processes

// R processes of one ladder played by R threads of this one: each collective
// call leaves its bytes in a shared buffer and waits for the others.
class shared_room {
 public:
  explicit shared_room(int ranks) : ranks_(ranks) {}
  // Everyone puts `bytes` at `offset`, then everyone reads; the buffer is
  // left alone until all have read.
  template <class Read>
  void meet(const void* mine, size_t bytes, size_t offset, size_t total, Read&& read) {
    std::unique_lock<std::mutex> lock(mutex_);
    wait_turn(lock);
    if (buffer_.size() < total) buffer_.resize(total);
    if (mine && bytes) std::memcpy(buffer_.data() + offset, mine, bytes);
    wait_turn(lock);
    read(buffer_.data());
    wait_turn(lock);
  }
  int ranks() const { return ranks_; }

 private:
  void wait_turn(std::unique_lock<std::mutex>& lock) {
    long long generation = generation_;
    if (++arrived_ == ranks_) {
      arrived_ = 0;
      generation_++;
      wake_.notify_all();
      return;
    }
    wake_.wait(lock, [&] { return generation_ != generation; });
  }
  const int ranks_;
  std::mutex mutex_;
  std::condition_variable wake_;
  int arrived_ = 0;
  long long generation_ = 0;
  std::vector<unsigned char> buffer_;
};

class room_link final : public polish_link {
 public:
  room_link(shared_room& room, int rank) : room_(room), rank_(rank) {}
  int rank() const override { return rank_; }
  int ranks() const override { return room_.ranks(); }
  void all_gather(const double* mine, int count, double* all) override {
    const size_t bytes = sizeof(double) * (size_t)count;
    room_.meet(mine, bytes, bytes * rank_, bytes * ranks(),
               [&](const unsigned char* b) { std::memcpy(all, b, bytes * ranks()); });
  }
  void broadcast(void* data, size_t bytes, int root) override {
    room_.meet(rank_ == root ? data : nullptr, bytes, 0, bytes,
               [&](const unsigned char* b) { std::memcpy(data, b, bytes); });
  }
  void gather(const void* mine, size_t bytes, void* all, int root) override {
    room_.meet(mine, bytes, bytes * rank_, bytes * ranks(), [&](const unsigned char* b) {
      if (rank_ == root) std::memcpy(all, b, bytes * ranks());
    });
  }

 private:
  shared_room& room_;
  const int rank_;
};

// The polish of `start` by `ranks` processes of `threads` threads; returns
// rank 0's alignment and result (every rank holds the same).
struct spread_run {
  std::vector<int> perm;
  polish_result result;
};
spread_run polish_spread(graph* g1, graph* g2, const carrier* context, const std::vector<int>& start,
                         int ranks, polish_options options) {
  shared_room room(ranks);
  std::vector<alignment_ptr> copies;
  std::vector<polish_result> results(ranks);
  for (int k = 0; k < ranks; k++) {
    copies.emplace_back(alignment_calloc(g1, g2), alignment_delete);
    copies.back()->perm->values = start;
  }
  std::vector<std::thread> processes;
  processes.reserve(ranks);
  for (int k = 0; k < ranks; k++)
    processes.emplace_back([&, k] {
      room_link link(room, k);
      polish_options mine = options;
      mine.link = &link;
      if (k != 0) mine.save = nullptr;
      results[k] = polish_alignment(copies[k].get(), context, mine);
    });
  for (auto& p : processes) p.join();
  for (int k = 1; k < ranks; k++) {
    EXPECT_EQ(copies[k]->perm->values, copies[0]->perm->values) << "rank " << k;
    EXPECT_EQ(results[k].moves, results[0].moves) << "rank " << k;
  }
  return {copies[0]->perm->values, results[0]};
}

// On a sparse pair, and on a dense one where block moves run too.
std::vector<std::pair<int, int>> dense_pair_edges(bool second) {
  std::vector<std::pair<int, int>> edges = two_cliques(60, 7);
  if (second)
    for (int k = 0; k < 60; k++) edges.emplace_back(k, 76 + k % 8);
  return edges;
}
struct ladder_fixture : ::testing::TestWithParam<bool> {
  graph_ptr g1 = GetParam() ? hand_network(76, dense_pair_edges(false))
                            : read_network("DRerio-BioGRID4.4.222.el");
  graph_ptr g2 = GetParam() ? hand_network(84, dense_pair_edges(true))
                            : read_network("RNorvegicus-BioGRID4.4.222.el");
  std::unique_ptr<carrier> context = make_context(2, 0.5f, false, g1->n_vertices, g2->n_vertices);
  std::vector<int> start = random_alignment(g1.get(), g2.get(), 3)->perm->values;
  polish_options options;
  void SetUp() override {
    options.iterations = 150000;
    options.seed = 11;
  }
  spread_run single(int threads, polish_options o) const {
    alignment_ptr a(alignment_calloc(g1.get(), g2.get()), alignment_delete);
    a->perm->values = start;
    o.threads = threads;
    polish_result r = polish_alignment(a.get(), context.get(), o);
    return {a->perm->values, r};
  }
};

// The replicas of one ladder spread over processes, or taking turns on
// fewer threads, make the very search one process makes with a thread for
// each; by default a ladder has a replica per thread, and at least a few.
TEST_P(ladder_fixture, SpreadOverProcessesAndThreadsIsTheSameSearch) {
  const spread_run whole = single(6, options);
  EXPECT_GT(whole.result.exchanges_taken, 0);
  EXPECT_EQ(whole.result.moves, 8 * options.iterations);
  polish_options six = options;
  six.replicas = 6;
  const spread_run each = single(6, six);
  EXPECT_EQ(each.result.moves, 6 * options.iterations);
  struct spread_case {
    int ranks, threads;
  };
  for (const spread_case& c : {spread_case{1, 1}, spread_case{1, 4}, spread_case{2, 3},
                               spread_case{2, 2}, spread_case{3, 2}, spread_case{6, 1}}) {
    SCOPED_TRACE(std::to_string(c.ranks) + " processes of " + std::to_string(c.threads) +
                 " threads");
    polish_options o = six;
    o.threads = c.threads;
    const spread_run spread = polish_spread(g1.get(), g2.get(), context.get(), start, c.ranks, o);
    EXPECT_EQ(spread.perm, each.perm);
    EXPECT_EQ(spread.result.moves, each.result.moves);
    EXPECT_EQ(spread.result.exchanges_taken, each.result.exchanges_taken);
    EXPECT_EQ(spread.result.fitness_after, each.result.fitness_after);
  }
  // The default ladder of a few threads is the same however they are spread.
  polish_options two = options;
  two.threads = 4;
  EXPECT_EQ(polish_spread(g1.get(), g2.get(), context.get(), start, 2, two).perm, whole.perm);
}

// A saved state holds everything: a run resumed from any round ends where
// the uninterrupted run ends, in one process or spread over several, and
// saving itself changes nothing.
TEST_P(ladder_fixture, ResumedFromASavedRoundEndsAsTheUninterruptedRun) {
  options.replicas = 4;
  const spread_run plain = single(4, options);
  std::vector<polish_state> saved;
  polish_options saving = options;
  saving.checkpoint_seconds = 1e-9;  // every round
  saving.save = [&](const polish_state& s) { saved.push_back(s); };
  const spread_run with_saves = single(4, saving);
  EXPECT_EQ(with_saves.perm, plain.perm);
  ASSERT_GT(saved.size(), 50u);
  for (size_t at : {(size_t)1, saved.size() / 3, saved.size() - 1}) {
    SCOPED_TRACE("from round " + std::to_string(saved[at].round));
    polish_options resumed = options;
    resumed.resume = &saved[at];
    const spread_run again = single(4, resumed);
    EXPECT_EQ(again.perm, plain.perm);
    EXPECT_EQ(again.result.moves, plain.result.moves);
    EXPECT_EQ(again.result.exchanges_tried, plain.result.exchanges_tried);
    resumed.threads = 2;
    const spread_run spread = polish_spread(g1.get(), g2.get(), context.get(), start, 2, resumed);
    EXPECT_EQ(spread.perm, plain.perm);
    // The same ladder taking turns on one thread.
    EXPECT_EQ(single(1, resumed).perm, plain.perm);
  }
  // A state of another ladder is refused, not half used.
  polish_options wrong = options;
  wrong.resume = &saved[0];
  wrong.replicas = 3;
  EXPECT_EQ(error_of([&] { single(3, wrong); }), "The saved polish has 4 replicas; this run has 3.");
}

// The search numbers the nodes its own way; every state it hands out (the
// saved rounds, the result) is in the networks' numbers: each saved
// replica's counts are those of a full scoring of its permutation.
TEST_P(ladder_fixture, SavedStatesAreInTheNetworksNumbers) {
  std::vector<polish_state> saved;
  polish_options saving = options;
  saving.checkpoint_seconds = 1e-9;
  saving.save = [&](const polish_state& s) { saved.push_back(s); };
  const spread_run run = single(3, saving);
  ASSERT_GT(saved.size(), 2u);
  alignment_ptr a(alignment_calloc(g1.get(), g2.get()), alignment_delete);
  for (const polish_state* s : {&saved[1], &saved.back()})
    for (const polish_replica_state& r : s->replicas) {
      a->perm->values = r.perm;
      score(a.get(), context.get());
      EXPECT_EQ(a->n_conserved_edges, r.conserved);
      EXPECT_EQ(a->n_induced_edges, r.induced);
      a->perm->values = r.best_perm;
      score(a.get(), context.get());
      EXPECT_EQ(a->n_conserved_edges, r.best_conserved);
    }
  a->perm->values = run.perm;
  score(a.get(), context.get());
  EXPECT_EQ(a->n_conserved_edges, run.result.conserved_edges);
}

INSTANTIATE_TEST_SUITE_P(SparseAndDense, ladder_fixture, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "dense" : "sparse";
                         });

// Two replicas at fixed temperatures and fitnesses trade at the Metropolis
// rate of replica exchange, min(1, exp(delta-beta x delta-fitness)).
TEST(PolishExchange, TradesAtTheMetropolisRate) {
  struct rule_case {
    double f_cold, f_hot, t_cold, t_hot;
  };
  const rule_case cases[] = {
      {0.50, 0.49, 0.01, 0.02},    // hot replica a little worse: exp(-0.5)
      {0.50, 0.45, 0.01, 0.04},    // much worse: exp(-3.75)
      {0.30, 0.31, 0.01, 0.02},    // hot replica better: always
      {0.40, 0.40, 0.001, 0.003},  // equal: always
      {0.40, 0.38, 0.002, 0.0025}, // close rungs: exp(-2)
  };
  std::mt19937_64 rng(99);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const int rounds = 40000;
  for (const rule_case& c : cases) {
    const double x = (c.f_hot - c.f_cold) * (1 / c.t_cold - 1 / c.t_hot);
    const double expected = std::min(1.0, std::exp(x));
    int taken = 0, draws = 0;
    for (int k = 0; k < rounds; k++)
      taken += polish_exchange_accepts(c.f_cold, c.f_hot, c.t_cold, c.t_hot, [&] {
        draws++;
        return unit(rng);
      });
    const double rate = (double)taken / rounds;
    const double sigma = std::sqrt(expected * (1 - expected) / rounds);
    EXPECT_NEAR(rate, expected, 5 * sigma + 1e-9)
        << "fitness " << c.f_cold << " / " << c.f_hot << " at " << c.t_cold << " / " << c.t_hot;
    // A sure exchange draws nothing, so it leaves the run's generator alone.
    if (expected >= 1) {
      EXPECT_EQ(draws, 0);
    }
  }
}

}  // namespace

