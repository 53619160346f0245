// The starts of a multiple alignment from pairwise polishes: the tree's
// composition (by hand, and one-to-one with the pairs kept on random trees),
// the spanning tree's choice, and the tree start against the star start
// where the largest network is a poor partner.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

#include "graph.h"
#include "multi_align.h"
#include "multi_start.h"
#include "support.h"

namespace {

std::vector<std::string> names(const std::string& prefix, int n) {
  std::vector<std::string> out;
  for (int u = 0; u < n; u++) out.push_back(prefix + std::to_string(u));
  return out;
}

multi_pair pair_of(int small, int large, std::vector<int> partner, double s3 = 0) {
  multi_pair w;
  w.small = small, w.large = large, w.partner = std::move(partner), w.s3 = s3;
  return w;
}

// Networks of the given sizes (no edges: the composition reads none).
struct sized_networks {
  std::vector<test_graph_ptr> graphs;
  multi_problem p;
  sized_networks(const std::vector<int>& sizes, int slots) {
    for (size_t i = 0; i < sizes.size(); i++) {
      graphs.push_back(make_finished_graph(names("n" + std::to_string(i) + "_", sizes[i])));
      p.networks.push_back(graphs.back().get());
    }
    p.slots = slots;
  }
};

// Root R (6 nodes, network 0) on slots 0..5 of 7; A (3 nodes, network 1)
// its child; B (5 nodes, network 2) A's child and larger than A:
//   A -> R: A0 R4, A1 R0, A2 R2           so A sits on slots 4, 0, 2
//   A -> B: A0 B3, A1 B1, A2 B0           so B3, B1, B0 take 4, 0, 2
//   B -> R (B's own pair with the root): B2 R4 (taken by B3), B4 R1 (free)
// B4 goes to slot 1 as its root pair says; B2 to the lowest free slot, 3.
// Without that pair both take the lowest free slots in node order.
TEST(MultiStart, ComposesAlongTheTreeByHand) {
  sized_networks n({6, 3, 5}, 7);
  const std::vector<multi_tree_edge> tree = {{0, 1, 0}, {1, 2, 1}};
  struct compose_case {
    const char* what;
    std::vector<multi_pair> pairs;
    multi_assignment expected;
  };
  const std::vector<compose_case> cases = {
      {"with B's pair with the root",
       {pair_of(1, 0, {4, 0, 2}), pair_of(1, 2, {3, 1, 0}), pair_of(2, 0, {5, 3, 4, 2, 1})},
       {{0, 1, 2, 3, 4, 5}, {4, 0, 2}, {2, 0, 3, 4, 1}}},
      {"without it", {pair_of(1, 0, {4, 0, 2}), pair_of(1, 2, {3, 1, 0})},
       {{0, 1, 2, 3, 4, 5}, {4, 0, 2}, {2, 0, 1, 4, 3}}},
  };
  for (const compose_case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(multi_compose_tree(n.p, 0, c.pairs, tree, multi_random_assignment(n.p, 3)),
              c.expected);
  }
  // A network the tree does not reach keeps its start.
  const multi_assignment start = multi_random_assignment(n.p, 4);
  const multi_assignment a =
      multi_compose_tree(n.p, 0, {pair_of(1, 0, {4, 0, 2})}, {{0, 1, 0}}, start);
  EXPECT_EQ(a[2], start[2]);
  EXPECT_EQ(a[1], (std::vector<int>{4, 0, 2}));
}

// A child larger than its small tree parent: composed through the parent,
// or on its own pair's slots with the root when those join more edges with
// the networks already placed. Root R (network 0) the path r0-r1-r2-r3 and
// r4; A (network 1) the edge a0-a1 on R's r0, r1; B (network 2) the path
// b0-b1-b2-b3, A's child, with a0 -> b2 and a1 -> b3. Composed, B sits on
// slots 3 or 2, 2 or 3, 0, 1 and joins 2 + 1 edges with R and A.
TEST(MultiStart, ALargeChildTakesItsRootPairWhenThatJoinsMore) {
  test_graph_ptr r = make_finished_graph(names("r", 5), {{0, 1}, {1, 2}, {2, 3}});
  test_graph_ptr a = make_finished_graph(names("a", 2), {{0, 1}});
  test_graph_ptr b = make_finished_graph(names("b", 4), {{0, 1}, {1, 2}, {2, 3}});
  multi_problem p;
  p.networks = {r.get(), a.get(), b.get()};
  p.slots = 5;
  const std::vector<multi_tree_edge> tree = {{0, 1, 0}, {1, 2, 1}};
  struct own_case {
    const char* what;
    std::vector<int> b_onto_r;  // B's own pair with the root
    std::vector<int> expected;  // B's slots
  };
  const std::vector<own_case> cases = {
      // On its own pair B joins all 3 edges with R and b0-b1 with A: 4 > 3.
      {"its own pair joins more", {0, 1, 2, 3}, {0, 1, 2, 3}},
      // b1 -> r2, b2 -> r1: 1 edge with R and none with A, against 3.
      {"the composition joins more", {0, 2, 1, 3}, {3, 2, 0, 1}},
  };
  for (const own_case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<multi_pair> pairs = {pair_of(1, 0, {0, 1}), pair_of(1, 2, {2, 3}),
                                           pair_of(2, 0, c.b_onto_r)};
    std::vector<int> on_root_pair;
    const multi_assignment slots =
        multi_compose_tree(p, 0, pairs, tree, multi_random_assignment(p, 3), &on_root_pair);
    EXPECT_EQ(slots[2], c.expected);
    EXPECT_EQ(on_root_pair, c.b_onto_r == c.expected ? std::vector<int>{2} : std::vector<int>{});
    EXPECT_EQ(slots[1], (std::vector<int>{0, 1}));
  }
}

// A random injective map of n nodes into m.
std::vector<int> random_partner(int n, int m, uint64_t* state) {
  std::vector<int> all(m);
  std::iota(all.begin(), all.end(), 0);
  for (int x = m - 1; x > 0; x--) {
    *state = *state * 6364136223846793005ULL + 1442695040888963407ULL;
    std::swap(all[x], all[(*state >> 33) % static_cast<uint64_t>(x + 1)]);
  }
  all.resize(n);
  return all;
}

// On random sizes, spare slots, pairs and trees the composition is
// one-to-one and every tree edge implies exactly its pair's alignment (the
// networks have no edges, so no child trades its tree pair for its root
// pair).
TEST(MultiStart, CompositionIsOneToOneAndKeepsTheTreePairs) {
  uint64_t state = 17;
  auto draw = [&state](int n) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<int>((state >> 33) % static_cast<uint64_t>(n));
  };
  for (int trial = 0; trial < 200; trial++) {
    SCOPED_TRACE(trial);
    const int k = 3 + draw(4);
    std::vector<int> sizes(k);
    for (int& s : sizes) s = 1 + draw(12);
    sized_networks n(sizes, *std::max_element(sizes.begin(), sizes.end()) + draw(4));
    std::vector<multi_pair> pairs;
    for (int i = 0; i < k; i++)
      for (int j = i + 1; j < k; j++) {
        const int small = sizes[i] <= sizes[j] ? i : j, large = small == i ? j : i;
        pairs.push_back(pair_of(small, large, random_partner(sizes[small], sizes[large], &state),
                                draw(5) / 4.0));
      }
    const int root = multi_largest(n.p);
    const std::vector<multi_tree_edge> tree = multi_spanning_tree(k, root, pairs);
    ASSERT_EQ(tree.size(), static_cast<size_t>(k - 1));
    multi_assignment a;
    ASSERT_EQ(error_of([&] {
                a = multi_compose_tree(n.p, root, pairs, tree, multi_random_assignment(n.p, 1));
              }),
              "");
    std::vector<bool> placed(k, false);
    placed[root] = true;
    for (const multi_tree_edge& e : tree) {
      EXPECT_TRUE(placed[e.parent]) << "a parent comes before its child";
      placed[e.child] = true;
      const multi_pair& w = pairs[e.pair];
      for (size_t u = 0; u < w.partner.size(); u++)
        EXPECT_EQ(a[w.small][u], a[w.large][w.partner[u]]) << e.parent << "->" << e.child;
    }
  }
}

// Kruskal on the polished S3: the pairs of highest S3 joining all networks,
// the earlier pair among equals, rooted at the given network.
TEST(MultiStart, SpanningTreeTakesTheBestPairs) {
  using edges = std::vector<std::pair<int, int>>;
  struct tree_case {
    const char* what;
    int k, root;
    std::vector<multi_pair> pairs;
    edges expected;  // (parent, child), parents first
  };
  const std::vector<tree_case> cases = {
      // The star through network 2 would pass through the poor pair 0-2.
      {"around a poor pair with the root", 3, 2,
       {pair_of(0, 1, {}, 0.95), pair_of(0, 2, {}, 0.30), pair_of(1, 2, {}, 0.90)},
       {{2, 1}, {1, 0}}},
      {"equal S3: the pair listed first", 3, 2,
       {pair_of(0, 1, {}, 0.5), pair_of(0, 2, {}, 0.5), pair_of(1, 2, {}, 0.5)},
       {{2, 0}, {0, 1}}},
      {"a parent's children by index", 4, 3,
       {pair_of(0, 1, {}, 0.1), pair_of(0, 2, {}, 0.1), pair_of(0, 3, {}, 0.9),
        pair_of(1, 2, {}, 0.1), pair_of(1, 3, {}, 0.8), pair_of(2, 3, {}, 0.85)},
       {{3, 0}, {3, 1}, {3, 2}}},
      {"a pair missing: what reaches the root", 4, 3,
       {pair_of(0, 1, {}, 0.7), pair_of(1, 3, {}, 0.2)},
       {{3, 1}, {1, 0}}},
  };
  for (const tree_case& c : cases) {
    SCOPED_TRACE(c.what);
    edges got;
    for (const multi_tree_edge& e : multi_spanning_tree(c.k, c.root, c.pairs)) {
      got.emplace_back(e.parent, e.child);
      const multi_pair& w = c.pairs[e.pair];
      EXPECT_TRUE((w.small == e.parent && w.large == e.child) ||
                  (w.small == e.child && w.large == e.parent));
    }
    EXPECT_EQ(got, c.expected);
  }
}

// A random network of n nodes and about n x degree / 2 edges.
test_graph_ptr random_network(const std::string& prefix, int n, int degree, uint64_t seed) {
  std::vector<std::pair<int, int>> edges;
  uint64_t state = seed;
  auto next = [&state](int m) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<int>((state >> 33) % static_cast<uint64_t>(m));
  };
  for (int u = 1; u < n; u++) edges.emplace_back(next(u), u);  // connected
  for (int e = n; e < n * degree / 2; e++) {
    const int u = next(n), v = next(n);
    if (u != v) edges.emplace_back(std::min(u, v), std::max(u, v));
  }
  return make_finished_graph(names(prefix, n), edges);
}

// The edges of network i joined in network j too, through the slots.
long long conserved_between(const multi_problem& p, const multi_assignment& a, int i, int j) {
  std::vector<int> at(p.slots, -1);
  for (size_t v = 0; v < a[j].size(); v++) at[a[j][v]] = static_cast<int>(v);
  const std::vector<uint64_t>& theirs = p.networks[j]->view.pairs;
  long long n = 0;
  for (uint64_t e : p.networks[i]->view.pairs) {
    const int x = at[a[i][static_cast<int>(e >> 32)]], y = at[a[i][static_cast<int>(e & 0xffffffffu)]];
    if (x < 0 || y < 0) continue;
    const uint64_t key = (static_cast<uint64_t>(std::min(x, y)) << 32) | static_cast<uint64_t>(std::max(x, y));
    n += std::binary_search(theirs.begin(), theirs.end(), key);
  }
  return n;
}

// Networks 0 and 1 are a network and its lightly noisy copy; network 2,
// the largest, is unrelated to both. The star composes 0-1 through network 2
// and loses most of their shared edges; the tree joins 0 and 1 directly and
// keeps exactly what their polish found. By iterations: repeatable.
TEST(MultiStart, TreeAvoidsAPoorLargestNetwork) {
  const int n = 60;
  test_graph_ptr base = random_network("a", n, 5, 11);
  const multi_copy copy = multi_noisy_copy(base.get(), 0.05, 0, 12);
  test_graph_ptr twin = make_finished_graph(names("b", n), copy.edges);
  test_graph_ptr other = random_network("c", 80, 5, 13);
  multi_problem p;
  p.networks = {base.get(), twin.get(), other.get()};
  p.slots = 80;
  multi_start_options options;
  options.iterations = 3 * 200000;
  options.threads = 2;
  options.seed = 5;
  std::vector<multi_pair> polished;
  options.polished = [&polished](const multi_pair& w) { polished.push_back(w); };
  const multi_start_result tree = multi_tree_start(p, options);
  // Three surveyed; then the tree's two pairs are polished again (networks 0
  // and 1 have as many nodes, so neither needs its pair with the root), from
  // the start that won their survey, the better polish kept.
  ASSERT_EQ(polished.size(), 5u);
  for (size_t e = 0; e < polished.size(); e++) {
    EXPECT_EQ(polished[e].again, e >= 3);
    EXPECT_TRUE(polished[e].start == "extend" || polished[e].start == "random")
        << polished[e].start;
  }
  for (size_t e = 3; e < polished.size(); e++) {
    const multi_pair& later = polished[e];
    const auto first = std::find_if(polished.begin(), polished.begin() + 3, [&](const multi_pair& w) {
      return w.small == later.small && w.large == later.large;
    });
    ASSERT_NE(first, polished.begin() + 3);
    EXPECT_GE(later.fitness, first->fitness) << "polishing again never loses";
  }
  ASSERT_EQ(tree.pairs.size(), 3u);
  // The polishes run side by side; each pair still comes back once, as
  // itself, in order, with the smaller network (the earlier on a tie) first.
  const std::vector<std::pair<int, int>> expected = {{0, 1}, {0, 2}, {1, 2}};
  for (size_t e = 0; e < tree.pairs.size(); e++) {
    EXPECT_EQ(tree.pairs[e].small, expected[e].first) << e;
    EXPECT_EQ(tree.pairs[e].large, expected[e].second) << e;
    EXPECT_EQ(polished[e].small, expected[e].first) << e;
  }
  // Going on from a pair with a few moves starts where it left off.
  polish_options few;
  few.iterations = 50;
  few.seed = 9;
  const multi_pair on = multi_polish_pair_from(p, tree.pairs[0], few, "random");
  EXPECT_GE(on.s3, tree.pairs[0].s3);
  const multi_pair& direct = tree.pairs[0];
  ASSERT_EQ(direct.small, 0);
  ASSERT_EQ(direct.large, 1);
  multi_assignment alone(3);
  alone[0].resize(n);
  std::iota(alone[0].begin(), alone[0].end(), 0);
  alone[1].assign(n, 0);
  for (int u = 0; u < n; u++) alone[1][direct.partner[u]] = u;
  const long long pair_conserved = conserved_between(p, alone, 0, 1);
  EXPECT_GT(pair_conserved, 0.9 * static_cast<double>(base->view.pairs.size()));
  EXPECT_EQ(conserved_between(p, tree.slots, 0, 1), pair_conserved);
  const multi_start_result star = multi_star_start(p, options);
  EXPECT_LT(conserved_between(p, star.slots, 0, 1), 0.6 * static_cast<double>(pair_conserved));

  const multi_start_result again = multi_tree_start(p, options);
  EXPECT_EQ(again.slots, tree.slots);
  for (size_t e = 0; e < tree.pairs.size(); e++) EXPECT_EQ(again.pairs[e].s3, tree.pairs[e].s3);
}

}  // namespace
