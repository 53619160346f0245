/*
 * Builds seeded random networks, sends them through coarsening, the graph of heaviest coarse
 * pairs, projection and the full multilevel polish, and checks each result against values
 * recomputed from plain edge lists. Coarsening yields a smaller weighted network and a
 * node-to-group map, and projection needs the maps of both networks to turn a coarse alignment
 * into one of the nodes. The edge lists come from a generator whose state each caller holds, so a
 * seed fixes a network whatever else has drawn numbers. The last test runs the command line
 * program and reads its report, record and error text.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <climits>
#include <cstdint>
#include <map>
#include <numeric>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "carrier.h"
#include "graph.h"
#include "measure.h"
#include "multilevel.h"
#include "polish.h"
#include "support.h"
#include "utils.h"

namespace {

using edges_t = std::vector<std::pair<int, int>>;

// SplitMix64: the state moves by a constant and the output is a mix of the new state. The state
// lives with the caller, so two streams never disturb each other.
uint64_t next_draw(uint64_t* x) {
  uint64_t z = (*x += 0x9e3779b97f4a7c15ull);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}
// The remainder needs n above zero. Its bias towards small values is negligible, as n here is tiny
// beside 2^64.
int draw_below(uint64_t* x, int n) { return static_cast<int>(next_draw(x) % static_cast<uint64_t>(n)); }

std::vector<std::string> names(const char* prefix, int n) {
  std::vector<std::string> out;
  out.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) out.push_back(prefix + std::to_string(i));
  return out;
}

// A heavy-tailed network: node i drawn with weight (i + 10)^-0.7 at both ends.
edges_t heavy_tailed(int n, int edges, uint64_t seed) {
  std::vector<double> cumulative(static_cast<size_t>(n));
  double sum = 0;
  // Running sums turn the weights into an interval for each node. Adding 10 flattens the head:
  // node 0 is about 5 times as likely as node 90, since (10 / 100)^-0.7 is about 5.
  for (int i = 0; i < n; ++i) cumulative[static_cast<size_t>(i)] = sum += std::pow(i + 10.0, -0.7);
  auto pick = [&] {
    // The top 53 bits fill a double exactly and give a fraction in [0, 1), so r does not pass the
    // last running sum and the search below always finds a node.
    const double r = static_cast<double>(next_draw(&seed) >> 11) * 0x1.0p-53 * sum;
    return static_cast<int>(std::lower_bound(cumulative.begin(), cumulative.end(), r) -
                            cumulative.begin());
  };
  std::set<std::pair<int, int>> seen;
  edges_t out;
  for (int i = 1; i < n; ++i) {  // a tree first: every node has an edge
    // The partner has a smaller index, so the pair is already in (low, high) order and the tree
    // connects all nodes.
    const int j = draw_below(&seed, i);
    seen.insert({j, i});
    out.push_back({j, i});
  }
  // The tree's n - 1 edges count towards the total; asking for fewer returns the tree alone. The
  // total must not exceed n(n - 1) / 2, or no new pair would be left to end the loop.
  while (static_cast<int>(out.size()) < edges) {
    int a = pick(), b = pick();
    if (a == b) continue;
    if (a > b) std::swap(a, b);
    if (seen.insert({a, b}).second) out.push_back({a, b});
  }
  return out;
}

// Network 2 is Network 1 renamed by *truth, with `extra` added edges.
edges_t planted_copy(const edges_t& e1, int n, int extra, uint64_t seed, std::vector<int>* truth) {
  truth->resize(static_cast<size_t>(n));
  std::iota(truth->begin(), truth->end(), 0);
  // A Fisher-Yates shuffle from the top: entry i swaps with one of the entries 0 to i, itself
  // included, so the map stays a permutation.
  for (int i = n - 1; i > 0; --i) std::swap((*truth)[static_cast<size_t>(i)], (*truth)[static_cast<size_t>(draw_below(&seed, i + 1))]);
  std::set<std::pair<int, int>> seen;
  edges_t out;
  for (auto [a, b] : e1) {
    int x = (*truth)[static_cast<size_t>(a)], y = (*truth)[static_cast<size_t>(b)];
    if (x > y) std::swap(x, y);
    // The insertion needs no test: distinct edges of Network 1 stay distinct under a one-to-one
    // renaming. They are recorded so that the added edges below cannot repeat them.
    seen.insert({x, y});
    out.push_back({x, y});
  }
  // The count moves only when a new pair is found, so loops and repeats are drawn again and
  // exactly `extra` edges are added. Unlike the network's own edges, these are drawn evenly over
  // the nodes.
  for (int added = 0; added < extra;) {
    int x = draw_below(&seed, n), y = draw_below(&seed, n);
    if (x == y) continue;
    if (x > y) std::swap(x, y);
    if (seen.insert({x, y}).second) {
      out.push_back({x, y});
      ++added;
    }
  }
  return out;
}

// Every fine edge counted once per unordered pair.
long long pair_weight_total(const multilevel_network& g) {
  long long s = 0;
  for (int v = 0; v < g.n; ++v)
    for (int k = g.start[v]; k < g.start[v + 1]; ++k)
      if (v < g.adj[static_cast<size_t>(k)]) s += g.weight[static_cast<size_t>(k)];
  return s;
}

TEST(MultilevelCoarsen, KeepsEveryEdgeBetweenGroupsWithItsWeight) {
  struct fixture {
    int n, edges;
    uint64_t seed;
  };
  for (const fixture& f : {fixture{60, 200, 1}, fixture{300, 2400, 2}, fixture{500, 600, 3}}) {
    SCOPED_TRACE(f.n);
    const edges_t e = heavy_tailed(f.n, f.edges, f.seed);
    test_graph_ptr g = make_finished_graph(names("n", f.n), e);
    std::vector<multilevel_network> levels{multilevel_from_view(g->view, g->n_vertices)};
    // Maps each original node to its group at the current level. It starts as the identity because
    // level 0 is the network itself.
    std::vector<int> to_group(static_cast<size_t>(f.n));
    std::iota(to_group.begin(), to_group.end(), 0);
    // Each pass coarsens the last level once more. The assertion that the node count falls also
    // ends the loop, which would otherwise run forever if nothing merged.
    while (levels.back().n > 20) {
      std::vector<int> group;
      multilevel_network c = multilevel_coarsen(levels.back(), 1, &group);
      ASSERT_EQ(group.size(), static_cast<size_t>(levels.back().n));
      ASSERT_LT(c.n, levels.back().n);
      // Composes the maps: a node in group 3 of the previous level moves to group[3]. This must
      // happen once per level, since `group` is indexed by the previous level's nodes.
      for (int& x : to_group) x = group[static_cast<size_t>(x)];
      levels.push_back(std::move(c));
      // Taken after the push, which may move the vector's elements and leave an earlier reference
      // dangling.
      const multilevel_network& top = levels.back();
      // The weights count the network's own edges between the groups, pair
      // by pair, and `inside` the rest.
      std::map<std::pair<int, int>, long long> expected;
      long long inside = 0;
      for (auto [a, b] : e) {
        int x = to_group[static_cast<size_t>(a)], y = to_group[static_cast<size_t>(b)];
        if (x == y) {
          ++inside;
          continue;
        }
        if (x > y) std::swap(x, y);
        ++expected[{x, y}];
      }
      std::map<std::pair<int, int>, long long> got;
      for (int v = 0; v < top.n; ++v)
        for (int k = top.start[v]; k < top.start[v + 1]; ++k) {
          const int u = top.adj[static_cast<size_t>(k)];
          ASSERT_NE(u, v);
          // Assigned rather than added, so a pair split over two adjacency entries shows up as too
          // small a weight instead of being summed back to the right one.
          if (v < u) got[{v, u}] = top.weight[static_cast<size_t>(k)];
        }
      EXPECT_EQ(got, expected);
      EXPECT_EQ(top.inside, inside);
      // No edge may be lost or counted twice: with 200 edges, 150 between groups would leave
      // exactly 50 inside.
      EXPECT_EQ(pair_weight_total(top) + top.inside, static_cast<long long>(e.size()));
      std::vector<int> size(static_cast<size_t>(top.n), 0);
      for (int x : to_group) ++size[static_cast<size_t>(x)];
      // A group's size counts original nodes, not the groups merged at the last step, so sizes
      // must add up across levels.
      EXPECT_EQ(size, top.size);
    }
  }
}

TEST(MultilevelCoarsen, LeavesAtLeastTheFloorOfGroups) {
  const edges_t e = heavy_tailed(400, 1500, 7);
  test_graph_ptr g = make_finished_graph(names("n", 400), e);
  const multilevel_network fine = multilevel_from_view(g->view, 400);
  std::vector<int> group;
  // From 400 nodes, a floor of 399 leaves room for a single merge, while 1 sets no real limit.
  for (int floor : {1, 250, 330, 399}) {
    SCOPED_TRACE(floor);
    const multilevel_network c = multilevel_coarsen(fine, floor, &group);
    EXPECT_GE(c.n, floor);
    // Groups are numbered from 0 without a gap at the top, so the largest number plus one is the
    // group count.
    EXPECT_EQ(*std::max_element(group.begin(), group.end()) + 1, c.n);
  }
}

TEST(MultilevelGraph, KeepsTheHeaviestPairs) {
  const edges_t e = heavy_tailed(300, 2000, 4);
  test_graph_ptr g = make_finished_graph(names("n", 300), e);
  std::vector<int> group;
  const multilevel_network c =
      multilevel_coarsen(multilevel_from_view(g->view, 300), 1, &group);
  // Pair key -> (weight, weight over the sizes' product): the order of the pairs kept.
  std::map<uint64_t, std::pair<long long, double>> tie;
  for (int v = 0; v < c.n; ++v)
    for (int k = c.start[v]; k < c.start[v + 1]; ++k) {
      const int u = c.adj[static_cast<size_t>(k)];
      if (v < u)
        tie[graph_pair_key(v, u)] = {
            c.weight[static_cast<size_t>(k)],
            static_cast<double>(c.weight[static_cast<size_t>(k)]) /
                (static_cast<double>(c.size[static_cast<size_t>(v)]) * c.size[static_cast<size_t>(u)])};
    }
  const long long all = static_cast<long long>(tie.size());
  // More pairs than exist, exactly all, half of them and a single one: the first two must both
  // keep everything. At least one pair is always kept, so the minimum below comes from a real
  // pair.
  for (long long keep : {all + 5, all, all / 2, 1LL}) {
    SCOPED_TRACE(keep);
    std::unique_ptr<graph, void (*)(graph*)> h(multilevel_graph(c, keep), graph_delete);
    ASSERT_EQ(h->n_vertices, c.n);
    const std::vector<uint64_t>& kept = h->view.pairs;
    ASSERT_EQ(static_cast<long long>(kept.size()), std::min(keep, all));
    // Pairs compare by weight first, then by weight over the product of sizes. Weight 6 between
    // groups of 2 and 3 nodes scores 1.0 and goes before weight 6 between groups of 3 and 4, which
    // scores 0.5.
    std::pair<long long, double> least_kept{LLONG_MAX, 0};
    for (uint64_t p : kept) {
      ASSERT_TRUE(tie.count(p)) << "a pair that is no coarse edge";
      least_kept = std::min(least_kept, tie[p]);
    }
    for (const auto& [p, t] : tie) {
      // Strictly greater, because pairs equal in both values may be kept or dropped in any choice.
      if (t > least_kept) {
        // The binary search relies on the graph's pair keys being in ascending order.
        EXPECT_TRUE(std::binary_search(kept.begin(), kept.end(), p))
            << "dropped a pair heavier than one it kept";
      }
    }
  }
}

// The projection's image: a permutation of Network 2 whose first n1 entries
// are the fine nodes' images.
void expect_whole(const std::vector<int>& perm, int n1, int n2) {
  // A failed assertion leaves only this helper, not the calling test. It also guards the range of
  // the first n1 entries read below.
  ASSERT_EQ(perm.size(), static_cast<size_t>(n2));
  std::vector<int> sorted(perm);
  std::sort(sorted.begin(), sorted.end());
  std::vector<int> all(static_cast<size_t>(n2));
  std::iota(all.begin(), all.end(), 0);
  EXPECT_EQ(sorted, all) << "an image used twice or a node lost";
  std::set<int> images(perm.begin(), perm.begin() + n1);
  EXPECT_EQ(images.size(), static_cast<size_t>(n1));
}

TEST(MultilevelProject, GivesEveryNodeADistinctImage) {
  struct fixture {
    int n1, e1, n2, e2;
    uint64_t seed;
  };
  // Alike sizes, a larger and sparser Network 2, and a Network 1 whose groups
  // are larger than their images' (nodes without room in the image group).
  for (const fixture& f : {fixture{200, 900, 200, 950, 1}, fixture{150, 1200, 400, 600, 2},
                           fixture{300, 3000, 320, 400, 3}}) {
    SCOPED_TRACE(f.seed);
    test_graph_ptr g1 = make_finished_graph(names("a", f.n1), heavy_tailed(f.n1, f.e1, f.seed));
    test_graph_ptr g2 = make_finished_graph(names("b", f.n2), heavy_tailed(f.n2, f.e2, f.seed + 9));
    const multilevel_network fine1 = multilevel_from_view(g1->view, f.n1);
    const multilevel_network fine2 = multilevel_from_view(g2->view, f.n2);
    std::vector<int> group1, group2;
    const multilevel_network c1 = multilevel_coarsen(fine1, 1, &group1);
    // The first network's group count is the floor for the second, so that each group of Network 1
    // can have an image group of its own.
    const multilevel_network c2 = multilevel_coarsen(fine2, c1.n, &group2);
    ASSERT_LE(c1.n, c2.n);
    // Several coarse alignments: in order, reversed, and drawn.
    std::vector<int> image(static_cast<size_t>(c2.n));
    std::iota(image.begin(), image.end(), 0);
    for (int round = 0; round < 3; ++round) {
      // The rounds build on each other: the last one shuffles the reversed order. Each leaves a
      // permutation, so the first c1.n entries are distinct groups.
      if (round == 1) std::reverse(image.begin(), image.end());
      uint64_t x = f.seed + 100;
      if (round == 2)
        for (int i = c2.n - 1; i > 0; --i)
          std::swap(image[static_cast<size_t>(i)], image[static_cast<size_t>(draw_below(&x, i + 1))]);
      const std::vector<int> coarse(image.begin(), image.begin() + c1.n);
      const std::vector<int> perm = multilevel_project(coarse, group1, group2, fine1, fine2);
      expect_whole(perm, f.n1, f.n2);
      // Each group's heaviest node goes into the group its group maps to.
      std::vector<int> heaviest(static_cast<size_t>(c1.n), -1);
      std::vector<long long> s(static_cast<size_t>(f.n1), 0);
      for (int v = 0; v < f.n1; ++v) s[static_cast<size_t>(v)] = fine1.degree(v);
      for (int v = 0; v < f.n1; ++v) {
        int& h = heaviest[static_cast<size_t>(group1[static_cast<size_t>(v)])];
        // On equal degrees the lowest index stays, and the expectation below holds the projection
        // to that same choice.
        if (h < 0 || s[static_cast<size_t>(v)] > s[static_cast<size_t>(h)]) h = v;
      }
      for (int c = 0; c < c1.n; ++c)
        EXPECT_EQ(group2[static_cast<size_t>(perm[static_cast<size_t>(heaviest[static_cast<size_t>(c)])])],
                  coarse[static_cast<size_t>(c)]);
    }
  }
}

// Owns both graphs, which the contexts and alignments made from it only point to, so it must
// outlive them. `truth` gives the Network 2 node of each Network 1 node.
struct planted {
  test_graph_ptr g1, g2;
  std::vector<int> truth;
};

// The copy gets a tenth more edges: 16000 become 17600. The next seed keeps the renaming apart
// from the draws that made the network.
planted make_planted(int n, int edges, uint64_t seed) {
  planted p;
  const edges_t e1 = heavy_tailed(n, edges, seed);
  const edges_t e2 = planted_copy(e1, n, edges / 10, seed + 1, &p.truth);
  p.g1 = make_finished_graph(names("a", n), e1);
  p.g2 = make_finished_graph(names("b", n), e2);
  return p;
}

double s3_of(alignment* a, const carrier* context) {
  std::unique_ptr<compute_aux_space, void (*)(compute_aux_space*)> space(
      compute_aux_space_malloc(a->domain, a->range), compute_aux_space_delete);
  // Callers change the permutation before asking for a score, so the computed mark is cleared
  // ahead of the computation.
  a->computed = 0;
  alignment_compute(a, context, space.get());
  return alignment_stats(a).s3;
}

// With the same moves, the multilevel search recovers the planted truth where
// the polish of the networks themselves from a random start does not; and
// the same seed gives the same alignment.
TEST(MultilevelPolish, RecoversMoreOfAPlantedPairThanTheFlatPolish) {
  TAVRO_SKIP_LONG_QUALITY_TEST();
  planted p = make_planted(1600, 16000, 11);
  std::unique_ptr<carrier, void (*)(carrier*)> context(
      carrier_create(p.g1.get(), p.g2.get(), 2, 1.0f, nullptr), carrier_delete);
  std::unique_ptr<alignment, void (*)(alignment*)> truth(alignment_calloc(p.g1.get(), p.g2.get()),
                                                          alignment_delete);
  truth->perm->values = p.truth;
  const double truth_s3 = s3_of(truth.get(), context.get());

  polish_options options;
  options.iterations = 8000000;
  options.threads = 2;
  options.replicas = 2;  // the ladder this test was measured with, not the default of 8
  options.seed = 7;
  // Scores one search from a fresh alignment and hands back its permutation, so that runs can be
  // compared node by node.
  auto run = [&](bool multilevel, std::vector<int>* perm) {
    std::unique_ptr<alignment, void (*)(alignment*)> a(alignment_calloc(p.g1.get(), p.g2.get()),
                                                        alignment_delete);
    // Reseeding before each run gives the flat and the multilevel search the same random
    // alignment, leaving the search as the only difference.
    tv_srand(3);
    alignment_randomize(a.get());
    if (multilevel) {
      const multilevel_result r = multilevel_polish(a.get(), context.get(), options);
      EXPECT_GE(r.levels, 1);
      // The level sizes end with the full network, so the last one is all 1600 nodes.
      EXPECT_EQ(r.sizes1.back(), 1600);
    } else {
      polish_alignment(a.get(), context.get(), options);
    }
    *perm = a->perm->values;
    return s3_of(a.get(), context.get());
  };
  std::vector<int> flat_perm, first, second;
  const double flat = run(false, &flat_perm);
  const double multilevel = run(true, &first);
  run(true, &second);
  // The two runs use two threads, so the result must not depend on how these are scheduled.
  EXPECT_EQ(first, second);
  EXPECT_GT(multilevel, flat + 0.2) << "flat " << flat << ", truth " << truth_s3;
  // The truth conserves all 16000 edges against 17600 in the copy, so its S3 is 16000 / 17600,
  // about 0.91, and the search must reach about 0.82.
  EXPECT_GE(multilevel, 0.9 * truth_s3) << "truth " << truth_s3;
}

}  // namespace

namespace {

int polish_cli(const std::string& arguments, std::string* out, std::string* err) {
  return run_command(std::string("'") + TAVRO_CLI_PATH + "' polish " + arguments, out, err);
}

// The command line runs the search asked for, says so in its report and
// record, and refuses a multilevel search from a given start.
TEST(MultilevelCli, SaysWhichSearchRan) {
  temp_dir dir;
  const std::string net1 = std::string(TAVRO_DATA_DIR) + "/SPombe.el";
  const std::string net2 = std::string(TAVRO_DATA_DIR) + "/RNorvegicus.el";
  const std::string pair = "--net1 '" + net1 + "' --net2 '" + net2 + "' --quiet --threads 2 ";
  struct fixture {
    const char* search;
    const char* ran;
  };
  // For this pair of networks and this iteration count, `auto` must settle on the flat search, and
  // the report must name the search that ran rather than the word given.
  for (const fixture& f : {fixture{"multilevel", "multilevel"}, fixture{"flat", "flat"},
                           fixture{"auto", "flat"}}) {
    SCOPED_TRACE(f.search);
    const std::string out_path = dir.file(std::string(f.search) + ".aln");
    std::string out, err;
    ASSERT_EQ(polish_cli(pair + "--random-start --iterations 20000 --seed 3 --search " +
                             f.search + " --out '" + out_path + "'",
                         &out, &err),
              0)
        << err;
    EXPECT_NE(out.find(std::string("Search: ") + f.ran), std::string::npos) << out;
    if (std::string(f.ran) == "multilevel") {
      EXPECT_NE(out.find("Level 0: "), std::string::npos) << out;
    }
    const std::string record = read_file(out_path + "_run.json");
    EXPECT_NE(record.find(std::string("\"search\": \"") + f.ran + "\""), std::string::npos)
        << record;
  }
  std::string out, err;
  EXPECT_NE(polish_cli(pair + "--start extend --search multilevel --iterations 10 --out '" +
                           dir.file("x.aln") + "'",
                       &out, &err),
            0);
  // The text is checked as well as the exit status, since a wrong path or option would also end in
  // a failure status.
  EXPECT_NE(err.find("makes its own start"), std::string::npos) << err;
}

}  // namespace
