// The multiple-network model (its counts by hand, its reduction to the
// pairwise measures), the search's incremental counts, and the search
// finding a known answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "carrier.h"
#include "graph.h"
#include "measure.h"
#include "multi_align.h"
#include "polish.h"
#include "support.h"

namespace {

std::vector<std::string> names(const char* prefix, int n) {
  std::vector<std::string> out;
  out.reserve(n);
  for (int u = 0; u < n; u++) out.push_back(prefix + std::to_string(u));
  return out;
}

// Three networks on 6 slots, node u of each on slot place[u]:
//   network 1 (6 nodes on slots 0..5): the path 0-1-2-3-4-5
//   network 2 (5 nodes on slots 0..4): 0-1, 1-2, 2-4
//   network 3 (4 nodes on slots 0, 1, 2, 5): 0-1, 1-5, 0-2
// Slot pairs by hand (w networks with the edge of c covering both slots):
//   {0,1} w3 c3 | {1,2} w2 c3 (shared by 2 of 3) | {2,3} w1 c2 | {3,4} w1 c2
//   {4,5} w1 c1 (only network 1 covers both) | {2,4} w1 c2 | {1,5} w1 c2
//   {0,2} w1 c3
// N = 2 + 1 = 3; S3 denominator 2+2+1+1+0+1+1+2 = 10; the largest network
// is network 1, its pairs' (c - 1): 2+2+1+1+0 = 6; EC: 11 edges - 5 = 6.
struct three_networks {
  test_graph_ptr g1 = make_finished_graph(names("a", 6), {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}});
  test_graph_ptr g2 = make_finished_graph(names("b", 5), {{0, 1}, {1, 2}, {2, 4}});
  test_graph_ptr g3 = make_finished_graph(names("c", 4), {{0, 1}, {1, 3}, {0, 2}});
  multi_problem p;
  multi_assignment a{{0, 1, 2, 3, 4, 5}, {0, 1, 2, 3, 4}, {0, 1, 2, 5}};
  three_networks() {
    p.networks = {g1.get(), g2.get(), g3.get()};
    p.slots = 6;
  }
};

TEST(MultiModel, HandCountedThreeNetworks) {
  three_networks t;
  struct expected_case {
    const char* what;
    multi_assignment a;
    long long conserved, covered, covered_largest;
  };
  const std::vector<expected_case> cases = {
      {"the pictured layout", t.a, 3, 10, 6},
      // Network 3's node on slot 5 moved to slot 3: {1,5} becomes {1,3}
      // (c 3: networks 1, 2, 3 cover 1 and 3), {2,3} now c 3, {3,4} c 2.
      {"network 3 on slots 0, 1, 2, 3",
       {{0, 1, 2, 3, 4, 5}, {0, 1, 2, 3, 4}, {0, 1, 2, 3}},
       3,
       12,
       7},
      // Network 2 nodes 2 and 4 trade slots: its edges 1-2, 2-4 go to
      // {1,4} and {4,2}: {1,2} is left to network 1 alone (w1 c3), {0,1} w3.
      // {1,4} w1 c2, {2,4} w1 c2: 2+2+1+1+0+1+1+1+2 = 11.
      {"network 2 nodes 2, 4 traded",
       {{0, 1, 2, 3, 4, 5}, {0, 1, 4, 3, 2}, {0, 1, 2, 5}},
       2,
       11,
       6},
  };
  for (const expected_case& c : cases) {
    SCOPED_TRACE(c.what);
    const multi_counts counts = multi_count(t.p, c.a);
    EXPECT_EQ(counts.conserved, c.conserved);
    EXPECT_EQ(counts.covered, c.covered);
    EXPECT_EQ(counts.covered_largest, c.covered_largest);
  }
  const multi_counts counts = multi_count(t.p, t.a);
  EXPECT_DOUBLE_EQ(multi_measure(t.p, counts, measure_int(measure_kind::s3)), 0.3);
  EXPECT_DOUBLE_EQ(multi_measure(t.p, counts, measure_int(measure_kind::ics)), 0.5);
  EXPECT_DOUBLE_EQ(multi_measure(t.p, counts, measure_int(measure_kind::ec)), 0.5);
}

// The pairs objective on the pictured layout, pair by pair (C joined in
// both, E the smaller's edges, I the larger's edges where the smaller
// covers both slots):
//   1-2 (network 2 the smaller): C {0,1} {1,2} = 2, E 3, I 4 ({4,5} uncovered)
//   1-3 (network 3): C {0,1} = 1, E 3, I {0,1} {1,2} = 2
//   2-3 (network 3): C {0,1} = 1, E 3, I {0,1} {1,2} = 2
// S3 2/5, 1/4, 1/4: mean 0.3; EC (2/3 + 1/3 + 1/3) / 3; ICS (1/2 + 1/2 + 1/2) / 3.
// Balanced: the cube root of the product of each measure + 0.001, less 0.001.
TEST(MultiModel, PairsObjectivesHandCounted) {
  three_networks t;
  const double f = 0.001;
  auto balanced = [f](double a, double b, double c) {
    return std::cbrt((a + f) * (b + f) * (c + f)) - f;
  };
  struct objective_case {
    multi_objective objective;
    double expected[3];  // EC, ICS, S3
  };
  const std::vector<objective_case> cases = {
      {multi_objective::pairs, {4.0 / 9.0, 0.5, 0.3}},
      {multi_objective::balanced,
       {balanced(2.0 / 3, 1.0 / 3, 1.0 / 3), 0.5, balanced(0.4, 0.25, 0.25)}},
  };
  for (const objective_case& c : cases) {
    t.p.objective = c.objective;
    const multi_counts counts = multi_count(t.p, t.a);
    EXPECT_EQ(counts.pair_conserved, (std::vector<long long>{2, 1, 1}));
    EXPECT_EQ(counts.pair_induced, (std::vector<long long>{4, 2, 2}));
    for (int measure = 0; measure < 3; measure++) {
      t.p.measure = measure;
      EXPECT_NEAR(multi_fitness(t.p, counts), c.expected[measure], 1e-12) << measure;
    }
  }
  // A pair at 0 leaves the others their weight.
  t.p.objective = multi_objective::balanced;
  t.p.measure = measure_int(measure_kind::s3);
  multi_counts zero = multi_count(t.p, t.a);
  zero.pair_conserved[2] = 0;
  EXPECT_NEAR(multi_fitness(t.p, zero), balanced(0.4, 0.25, 0), 1e-12);
  EXPECT_GT(multi_fitness(t.p, zero), 0);
}

// With two networks and as many slots as the larger has nodes, the measures
// are the pairwise ones of the alignment the slots make.
TEST(MultiModel, TwoNetworksAreThePairwiseMeasures) {
  small_pair pair(12, 15);
  multi_problem p;
  p.networks = {pair.g1.get(), pair.g2.get()};
  p.slots = 15;
  for (unsigned seed = 1; seed <= 20; seed++) {
    const multi_assignment a = multi_random_assignment(p, seed);
    test_ptr<alignment> al(alignment_calloc(pair.g1.get(), pair.g2.get()));
    std::vector<int> perm(15, -1);
    // Network 1 node u maps to the Network 2 node on its slot.
    std::vector<int> at2(15);
    for (int v = 0; v < 15; v++) at2[a[1][v]] = v;
    std::vector<bool> used(15, false);
    for (int u = 0; u < 12; u++) perm[u] = at2[a[0][u]], used[perm[u]] = true;
    for (int v = 0, k = 12; v < 15; v++)
      if (!used[v]) perm[k++] = v;
    al->perm->values = perm;
    test_ptr<compute_aux_space> space(compute_aux_space_malloc(pair.g1.get(), pair.g2.get()));
    alignment_compute(al.get(), pair.context.get(), space.get());
    const stats_values v = alignment_stats(al.get());
    const multi_counts c = multi_count(p, a);
    EXPECT_GT(c.conserved, 0) << seed;
    EXPECT_EQ(c.conserved, al->n_conserved_edges) << seed;
    EXPECT_NEAR(multi_measure(p, c, measure_int(measure_kind::s3)), v.s3, 1e-6) << seed;
    EXPECT_NEAR(multi_measure(p, c, measure_int(measure_kind::ec)), v.ec, 1e-6) << seed;
    EXPECT_NEAR(multi_measure(p, c, measure_int(measure_kind::ics)), v.ics, 1e-6) << seed;
    for (multi_objective o : {multi_objective::pairs, multi_objective::balanced}) {
      multi_problem by_pairs = p;
      by_pairs.objective = o;
      EXPECT_NEAR(multi_fitness(by_pairs, multi_count(by_pairs, a)), v.s3, 1e-6) << seed;
    }
  }
}

// Two networks on the larger one's slots are handed to the pairwise polish:
// from the same start and with the same options it ends on the alignment a
// polish of the pair ends on, whichever order the networks and the
// similarity list come in.
TEST(MultiSearch, TwoNetworksAreSearchedByThePairwisePolish) {
  small_pair pair(12, 15);
  std::vector<named_pairs::pair> values;  // Network 1 node, Network 2 node
  for (int u = 0; u < 12; u++)
    for (int v = 0; v < 15; v++)
      if ((u * 5 + v) % 7 == 0) values.push_back({u, v, 0.1f * (1 + (u + 2 * v) % 10)});
  std::vector<named_pairs::pair> flipped;
  flipped.reserve(values.size());
  for (const auto& e : values) flipped.push_back({e.v, e.u, e.value});
  long long repeated = 0;
  std::unique_ptr<sparse_similarity> small_first(
      sparse_similarity_build(12, 15, values, &repeated));
  std::unique_ptr<sparse_similarity> large_first(
      sparse_similarity_build(15, 12, flipped, &repeated));
  // The larger network first, its list naming it first: both turned round.
  multi_problem p;
  p.networks = {pair.g2.get(), pair.g1.get()};
  p.slots = 15;
  p.alpha = 0.7;
  p.similarities = {{0, 1, large_first.get()}};
  ASSERT_TRUE(multi_is_pairwise(p));
  multi_options options;
  options.iterations = 30000;
  options.threads = 2;
  options.seed = 5;
  const multi_assignment start = multi_random_assignment(p, 3);
  multi_assignment a = start;
  const multi_result r = multi_align_search(p, &a, options);
  multi_check(p, a);

  test_ptr<carrier> context(carrier_create(pair.g1.get(), pair.g2.get(), 2, 0.7f, nullptr));
  context->sparse = sparse_similarity_build(12, 15, values, &repeated);
  context->has_node_scores = 1;
  // The images, then the unmapped nodes in ascending order.
  std::vector<int> on_slot(15), perm;
  std::vector<bool> used(15, false);
  for (int v = 0; v < 15; v++) on_slot[start[0][v]] = v;
  for (int u = 0; u < 12; u++) perm.push_back(on_slot[start[1][u]]), used[perm.back()] = true;
  for (int v = 0; v < 15; v++)
    if (!used[v]) perm.push_back(v);
  test_ptr<alignment> al(alignment_calloc(pair.g1.get(), pair.g2.get()));
  al->perm->values = perm;
  polish_options po;
  po.iterations = options.iterations, po.threads = options.threads, po.seed = options.seed;
  const polish_result direct = polish_alignment(al.get(), context.get(), po);
  for (int u = 0; u < 12; u++) EXPECT_EQ(a[1][u], a[0][al->perm->values[u]]) << u;
  EXPECT_EQ(a[0], start[0]);
  EXPECT_NEAR(r.fitness_after, direct.fitness_after, 1e-6);
  EXPECT_GT(r.fitness_after, r.fitness_before);
  EXPECT_EQ(r.moves, direct.moves);

  // What the polish cannot take stays with the multiple search.
  struct pairwise_case {
    const char* what;
    int slots;
    std::vector<multi_similarity> lists;
    bool pairwise;
  };
  const std::vector<pairwise_case> cases = {
      {"no similarities", 15, {}, true},
      {"a list the other way round", 15, {{1, 0, small_first.get()}}, true},
      {"a spare slot", 16, {}, false},
      {"two lists", 15, {{1, 0, small_first.get()}, {0, 1, large_first.get()}}, false},
  };
  for (const pairwise_case& c : cases) {
    multi_problem q = p;
    q.slots = c.slots;
    q.similarities = c.lists;
    EXPECT_EQ(multi_is_pairwise(q), c.pairwise) << c.what;
  }
}

// The counts the chain keeps move by move equal a recount after 100,000
// random moves: node-to-free-slot moves (spare slots in every network) and
// swaps, with similarity lists between two pairs of networks.
TEST(MultiSearch, IncrementalCountsEqualARecount) {
  temp_dir dir;
  std::vector<test_graph_ptr> graphs;
  graphs.reserve(3);
  const int sizes[3] = {14, 11, 9};
  for (int i = 0; i < 3; i++)
    graphs.emplace_back(graph_read(dir.write("n" + std::to_string(i) + ".el",
                                             ring_edge_list(("n" + std::to_string(i) + "_").c_str(),
                                                            sizes[i], sizes[i], 3u + i))
                                       .c_str()));
  std::vector<named_pairs::pair> values01, values21;
  for (int u = 0; u < 14; u++)
    for (int v = 0; v < 11; v++)
      if ((u * 7 + v * 3) % 4 == 0) values01.push_back({u, v, 0.1f * ((u + v) % 9)});
  for (int u = 0; u < 9; u++)
    for (int v = 0; v < 11; v++)
      if ((u + v) % 3 == 0) values21.push_back({u, v, 0.05f * (u + 1)});
  long long repeated = 0;
  std::unique_ptr<sparse_similarity> s01(sparse_similarity_build(14, 11, values01, &repeated));
  std::unique_ptr<sparse_similarity> s21(sparse_similarity_build(9, 11, values21, &repeated));
  for (int run = 0; run < 6; run++) {
    const int measure = run % 3;
    SCOPED_TRACE(run < 3 ? "shared" : "pairs");
    multi_problem p;
    for (auto& g : graphs) p.networks.push_back(g.get());
    p.slots = 17;
    p.measure = measure;
    p.objective = run < 3 ? multi_objective::shared : multi_objective::pairs;
    p.alpha = 0.6;
    p.similarities = {{0, 1, s01.get()}, {2, 1, s21.get()}};
    multi_assignment a = multi_random_assignment(p, 5);
    long long wrong_snapshots = -1;
    const multi_counts kept = multi_random_walk(p, &a, 100000, 9u + run, &wrong_snapshots);
    EXPECT_EQ(wrong_snapshots, 0);
    multi_check(p, a);
    const multi_counts full = multi_count(p, a);
    EXPECT_EQ(kept.conserved, full.conserved);
    EXPECT_EQ(kept.covered, full.covered);
    EXPECT_EQ(kept.covered_largest, full.covered_largest);
    EXPECT_NEAR(kept.node_sum, full.node_sum, 1e-6);
    EXPECT_EQ(kept.pair_conserved, full.pair_conserved);
    EXPECT_EQ(kept.pair_induced, full.pair_induced);
    EXPECT_GT(full.conserved, 0);
  }
}

// A 4-way set with a known answer: a real network and three copies with 5,
// 10 and 15% added edges, nodes renamed and shuffled.
struct four_way {
  test_graph_ptr base;
  std::vector<test_graph_ptr> copies;
  multi_problem p;
  multi_assignment truth;  // the base's node u and its copies on slot u
  four_way() {
    base.reset(graph_read(data_path("DRerio-BioGRID4.4.222.el").c_str()));
    const int n = base->n_vertices;
    p.networks.push_back(base.get());
    truth.emplace_back(n);
    std::iota(truth[0].begin(), truth[0].end(), 0);
    const double added[3] = {0.05, 0.10, 0.15};
    for (int c = 0; c < 3; c++) {
      const multi_copy copy = multi_noisy_copy(base.get(), added[c], 0, 40 + c);
      copies.push_back(
          make_finished_graph(names(("c" + std::to_string(c) + "_").c_str(), n), copy.edges));
      p.networks.push_back(copies.back().get());
      std::vector<int> slot(n);
      for (int u = 0; u < n; u++) slot[copy.image[u]] = u;
      truth.push_back(slot);
    }
    p.slots = n;
  }
  double fitness(const multi_assignment& a) const { return multi_fitness(p, multi_count(p, a)); }
};

TEST(MultiSearch, FindsTheKnownAnswerByIterations) {
  if (!have_data()) return;
  four_way set;
  const double truth = set.fitness(set.truth);
  multi_options options;
  options.threads = 2;
  options.seed = 3;
  {
    SCOPED_TRACE("from a random start");
    multi_assignment a = multi_random_assignment(set.p, 11);
    options.iterations = 4000000;
    const multi_result r = multi_align_search(set.p, &a, options);
    EXPECT_GE(r.fitness_after, truth - 0.005) << "truth " << truth;
    EXPECT_DOUBLE_EQ(r.fitness_after, set.fitness(a));
  }
  {
    SCOPED_TRACE("from the truth with 10% of every copy's nodes shuffled");
    multi_assignment a = set.truth;
    const int n = set.p.slots;
    for (int i = 1; i < 4; i++) {
      std::vector<int> chosen;
      for (int u = i; u < n; u += 10) chosen.push_back(u);
      for (size_t k = 0; k < chosen.size(); k++)
        std::swap(a[i][chosen[k]], a[i][chosen[(k * 7 + 3) % chosen.size()]]);
    }
    const double shuffled = set.fitness(a);
    ASSERT_LT(shuffled, truth - 0.05);
    // A nearly right start, as the pairwise polishes give.
    options.iterations = 1000000;
    options.trust_start = true;
    const multi_assignment start = a;
    const multi_result r = multi_align_search(set.p, &a, options);
    EXPECT_GE(r.fitness_after, truth) << "from " << shuffled;

    for (multi_objective o : {multi_objective::pairs, multi_objective::balanced}) {
      SCOPED_TRACE(o == multi_objective::pairs ? "the same by the pairs objective"
                                               : "the same by the balanced objective");
      multi_problem by_pairs = set.p;
      by_pairs.objective = o;
      const double pairs_truth = multi_fitness(by_pairs, multi_count(by_pairs, set.truth));
      a = start;
      const multi_result rp = multi_align_search(by_pairs, &a, options);
      EXPECT_LT(rp.fitness_before, pairs_truth - 0.05);
      EXPECT_GE(rp.fitness_after, pairs_truth) << "from " << rp.fitness_before;
      EXPECT_DOUBLE_EQ(rp.fitness_after, multi_fitness(by_pairs, multi_count(by_pairs, a)));
    }
  }
}

// With a move budget the same seed gives the same clusters.
TEST(MultiSearch, SameSeedSameResult) {
  three_networks t;
  multi_options options;
  options.iterations = 20000;
  options.threads = 3;
  options.seed = 8;
  multi_assignment a = multi_random_assignment(t.p, 1), b = a;
  const multi_result ra = multi_align_search(t.p, &a, options);
  const multi_result rb = multi_align_search(t.p, &b, options);
  EXPECT_EQ(a, b);
  EXPECT_EQ(ra.moves, rb.moves);
  EXPECT_GE(ra.fitness_after, ra.fitness_before);
}

}  // namespace

namespace {

// score-multi on a hand-made cluster file: c1 and c3 trade clusters, which
// no edge tells apart (both hang on c2 alone), so the clusters are half
// right exactly and all right with twins counted.
TEST(ScoreMulti, HandMadeClustersAgainstTheirTruth) {
  temp_dir dir;
  const std::string n1 = dir.write("n1.el", "a1 a2\na2 a3\na3 a4\n");
  const std::string n2 = dir.write("n2.el", "b1 b2\nb2 b3\nb3 b4\n");
  const std::string n3 = dir.write("n3.el", "c1 c2\nc2 c3\n");
  const std::string truth =
      dir.write("truth.tsv",
                "true\tn1\tn2\tn3\nT1\ta1\tb1\tc1\nT2\ta2\tb2\tc2\nT3\ta3\tb3\tc3\n"
                "T4\ta4\tb4\t-\n");
  const std::string found =
      dir.write("found.tsv",
                "cluster\tn1\tn2\tn3\nK1\ta1\tb1\tc3\nK2\ta2\tb2\tc2\nK3\ta3\tb3\tc1\n"
                "K4\ta4\tb4\t-\n");
  std::string out, err;
  ASSERT_EQ(run_command(std::string(TAVRO_CLI_PATH) + " score-multi --clusters " + found +
                            " --net " + n1 + " " + n2 + " " + n3 + " --truth " + truth,
                        &out, &err),
            0)
      << err;
  // Slot pairs {1,2} and {2,3} hold all three networks' edges, {3,4} two of
  // the two covering it: every edge beyond the first is shared.
  for (const char* line : {"fitness 1.000000\n", "shared_edges 5\n", "clusters_covering_3 3\n",
                           "clusters_covering_2 1\n", "edges_conserved_by_all 2\n",
                           "truth_clusters_correct 0.500000 (2 of 4)\n",
                           "truth_nodes_in_correct_clusters 0.454545 (5 of 11)\n",
                           "truth_pair 1-2 node_correctness 1.000000 (4 of 4)\n",
                           "truth_pair 1-3 node_correctness 0.333333 (1 of 3)\n",
                           "truth_clusters_correct_twins 1.000000 (4 of 4)\n",
                           "truth_pair_twins 2-3 node_correctness 1.000000 (3 of 3)\n"})
    EXPECT_NE(out.find(line), std::string::npos) << line << "in\n" << out;
}

// Three copies of a hub with two leaves (and a pair beside it); copies 2
// and 3 each give one leaf an edge to the pair that no other network has.
// Clusters that swap the leaves in the copies conserve exactly what the
// truth does. Equal neighbourhoods call the noisy leaves distinct, so the
// swapped clusters count wrong; by the edges the networks share they are
// twins, and right. A pair is judged by its classes on both sides.
TEST(ScoreMulti, TwinsByTheirSharedEdges) {
  temp_dir dir;
  const std::string n1 = dir.write("n1.el", "h x\nh y\nq w\n");
  const std::string n2 = dir.write("n2.el", "H X\nH Y\nQ W\nX Q\n");
  const std::string n3 = dir.write("n3.el", "h3 x3\nh3 y3\nq3 w3\ny3 w3\n");
  const std::string truth = dir.write(
      "truth.tsv", "true\tn1\tn2\tn3\nT1\th\tH\th3\nT2\tx\tX\tx3\nT3\ty\tY\ty3\n"
                   "T4\tq\tQ\tq3\nT5\tw\tW\tw3\n");
  const std::string found = dir.write(
      "found.tsv", "cluster\tn1\tn2\tn3\nK1\th\tH\th3\nK2\tx\tY\tx3\nK3\ty\tX\ty3\n"
                   "K4\tq\tQ\tq3\nK5\tw\tW\tw3\n");
  const std::string nets = " --net " + n1 + " " + n2 + " " + n3;
  std::string found_out, truth_out, err;
  ASSERT_EQ(run_command(std::string(TAVRO_CLI_PATH) + " score-multi --clusters " + found + nets +
                            " --truth " + truth,
                        &found_out, &err),
            0)
      << err;
  ASSERT_EQ(run_command(std::string(TAVRO_CLI_PATH) + " score-multi --clusters " + truth + nets,
                        &truth_out, &err),
            0)
      << err;
  auto fitness = [](const std::string& text) { return text.substr(0, text.find("\nS3")); };
  EXPECT_EQ(fitness(found_out), fitness(truth_out));
  for (const char* line : {"truth_nodes_in_correct_clusters_twins 0.600000 (9 of 15)\n",
                           "truth_nodes_in_correct_clusters_shared_twins 1.000000 (15 of 15)\n",
                           "truth_pair_twins 1-2 node_correctness 1.000000 (5 of 5)\n",
                           "truth_pair_twins 2-3 node_correctness 0.600000 (3 of 5)\n",
                           "truth_pair_shared_twins 2-3 node_correctness 1.000000 (5 of 5)\n"})
    EXPECT_NE(found_out.find(line), std::string::npos) << line << "in\n" << found_out;
}

}  // namespace

namespace {

// A run resumed from a state saved at a round boundary ends where the
// unbroken run ends: same clusters, same moves.
TEST(MultiSearch, ResumedRunEndsAsTheUnbrokenOne) {
  three_networks t;
  multi_options options;
  options.iterations = 50000;
  options.threads = 3;
  options.seed = 4;
  options.checkpoint_seconds = 1e-9;  // every round
  multi_state saved;
  int rounds = 0;
  options.save = [&](const multi_state& s) {
    if (++rounds == 30) saved = s;
  };
  const multi_assignment start = multi_random_assignment(t.p, 2);
  multi_assignment unbroken = start;
  const multi_result whole = multi_align_search(t.p, &unbroken, options);
  ASSERT_GT(rounds, 30);
  options.save = nullptr;
  options.resume = &saved;
  multi_assignment resumed = start;
  const multi_result rest = multi_align_search(t.p, &resumed, options);
  EXPECT_EQ(resumed, unbroken);
  EXPECT_EQ(rest.moves, whole.moves);
  EXPECT_EQ(rest.fitness_after, whole.fitness_after);
}

// The command line: a run stopped by SIGINT once its checkpoint is written
// and resumed from it writes the clusters and statistics of the run never
// stopped.
TEST(MultiAlignCli, StoppedAndResumedGivesTheUnbrokenClusters) {
  if (!have_data()) return;
  // Three networks: the start (pairwise polishes) comes first, and the
  // resumed run must not make it again. Two: the pairwise polish's state.
  for (const int networks : {3, 2}) {
    SCOPED_TRACE(std::to_string(networks) + " networks");
    temp_dir dir;
    const std::string net = " " + data_path("DRerio-BioGRID4.4.222.el");
    std::string nets;
    for (int i = 0; i < networks; i++) nets += net;
    const std::string run = std::string(TAVRO_CLI_PATH) + " multi-align --net" + nets +
                            " --iterations 3000000 --threads 2 --seed 6 --quiet --out-dir " +
                            dir.path;
    std::string out, err;
    ASSERT_EQ(run_command(run + " --prefix whole", &out, &err), 0) << err;
    const std::string ckpt = dir.file("part_checkpoint");
    const int status = run_command(
        run + " --prefix part --checkpoint 0.01 & pid=$!; while [ ! -s " + ckpt +
            " ] && kill -0 $pid 2>/dev/null; do sleep 0.02; done; kill -INT $pid; wait $pid",
        &out, &err);
    ASSERT_EQ(status, 130) << err;
    EXPECT_NE(err.find("--resume"), std::string::npos) << err;
    ASSERT_EQ(run_command(run + " --prefix part --resume " + ckpt, &out, &err), 0) << err;
    EXPECT_EQ(read_file(dir.file("part_clusters.tsv")), read_file(dir.file("whole_clusters.tsv")));
    EXPECT_EQ(read_file(dir.file("part_stats.txt")), read_file(dir.file("whole_stats.txt")));
  }
}

// A checkpoint is refused by a run under another objective, whichever of
// the two is the shared one (whose checkpoints name no objective).
TEST(MultiAlignCli, CheckpointOfAnotherObjectiveIsRefused) {
  if (!have_data()) return;
  struct refusal {
    const char* saved;
    const char* resumed;
    const char* message;
  };
  const refusal cases[] = {
      {"pairs", "balanced",
       "does not match this run: parameter objective is pairs in the checkpoint and balanced "
       "here"},
      {"pairs", "shared", "does not match this run: unexpected parameter objective"},
      {"shared", "balanced", "does not match this run: parameter objective is not in the checkpoint"},
  };
  temp_dir dir;
  const std::string net = " " + data_path("DRerio-BioGRID4.4.222.el");
  const std::string run = std::string(TAVRO_CLI_PATH) + " multi-align --net" + net + net + net +
                          " --iterations 20000000 --threads 2 --seed 6 --quiet --out-dir " +
                          dir.path + " --prefix part";
  const std::string ckpt = dir.file("part_checkpoint");
  std::string saved_under;
  for (const refusal& c : cases) {
    SCOPED_TRACE(std::string(c.saved) + " resumed as " + c.resumed);
    std::string out, err;
    if (saved_under != c.saved) {
      std::filesystem::remove(ckpt);
      const int status = run_command(run + " --objective " + c.saved +
                                         " --checkpoint 0.01 & pid=$!; while [ ! -s " + ckpt +
                                         " ] && kill -0 $pid 2>/dev/null; do sleep 0.02; done; "
                                         "kill -INT $pid; wait $pid",
                                     &out, &err);
      ASSERT_EQ(status, 130) << err;
      saved_under = c.saved;
    }
    // The stopped run's clusters, which a refused one leaves as they are.
    const std::string clusters = read_file(dir.file("part_clusters.tsv"));
    EXPECT_NE(run_command(run + " --objective " + c.resumed + " --resume " + ckpt, &out, &err), 0);
    EXPECT_NE(err.find("Checkpoint " + ckpt + " " + c.message), std::string::npos) << err;
    EXPECT_EQ(read_file(dir.file("part_clusters.tsv")), clusters);
  }
}

}  // namespace

// Database downloads are read with the options of the other commands, by
// multi-align and score-multi alike, and the run record names them.
TEST(MultiAlignCli, ReadsDownloadsWithTheirOptions) {
  temp_dir dir;
  const std::string links =
      std::string(TAVRO_SOURCE_DIR) + "/tests/fixtures/downloads/9606.protein.links.v12.0.txt";
  const std::string run = std::string(TAVRO_CLI_PATH) + " multi-align --net " + links + " " +
                          links + " --iterations 20000 --threads 1 --seed 3 --quiet --out-dir " +
                          dir.path + " --prefix m";
  std::string out, err;
  ASSERT_EQ(run_command(run + " --min-score 400 --taxon all", &out, &err), 0) << err;
  // 58 of the 80 links score 400 or more, 38 score 700 or more.
  EXPECT_NE(out.find("58 kept; dropped 22 below score 400"), std::string::npos) << out;
  EXPECT_NE(read_file(dir.file("m_run.json")).find("\"taxon\": \"all\""), std::string::npos);
  EXPECT_NE(read_file(dir.file("m_run.json")).find("\"min_score\": 400"), std::string::npos);
  ASSERT_EQ(run_command(std::string(TAVRO_CLI_PATH) + " score-multi --clusters " +
                            dir.file("m_clusters.tsv") + " --net " + links + " " + links +
                            " --min-score 400 --taxon all",
                        &out, &err),
            0)
      << err;
  EXPECT_NE(out.find("58 kept"), std::string::npos) << out;
}
