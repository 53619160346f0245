// The alignment record, its scoring against the composite graph, and the
// alignment and conserved-subgraph files.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "carrier.h"
#include "graph.h"
#include "permutation.h"
#include "support.h"
#include "tavrouimain.h"
#include "utils.h"

namespace {

using graph_ptr = test_graph_ptr;
using alignment_ptr = test_ptr<alignment>;
using space_ptr = test_ptr<compute_aux_space>;
using edge_list = std::vector<std::pair<int, int>>;

std::vector<std::string> numbered_names(const std::string& prefix, int n) {
  std::vector<std::string> names;
  for (int i = 0; i < n; ++i) names.push_back(prefix + std::to_string(i));
  return names;
}

// When reading fails, the error is recorded and a null pointer comes back, so callers check the
// result before using it. The capture keeps the reader's console output out of the test log.
graph_ptr read_graph(const std::string& path) {
  graph* g = nullptr;
  testing::internal::CaptureStdout();
  std::string error = error_of([&] { g = graph_read(path.c_str()); });
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(error, "");
  return graph_ptr(g);
}

// `values` is a permutation of all of Network 2's nodes, not only the images: the first n1 entries
// are the images of Network 1's nodes and the rest are the free nodes. A wrong length ends only
// this helper, leaving the old permutation in place.
void set_perm(alignment* a, const std::vector<int>& values) {
  ASSERT_EQ(static_cast<int>(values.size()), a->perm->degree);
  a->perm->values = values;
}

// The counts by the definition, with nothing shared with the code under
// test: a map from canonical pair to multiplicity over both edge lists.
struct reference_counts {
  int conserved = 0, composite = 0, induced = 0;
};
// Both edge lists are added into one map, Network 1's edges after being carried through the
// permutation. A pair counts only if both ends are images, and is conserved from multiplicity 2
// on, whichever lists the occurrences came from.
reference_counts reference(const alignment* a) {
  const std::vector<int>& p = a->perm->values;
  std::map<std::pair<int, int>, int> pairs;
  auto add = [&](int x, int y) { ++pairs[{std::min(x, y), std::max(x, y)}]; };
  for (const edge* e : a->range->edges) add(e->vertex1, e->vertex2);
  for (const edge* e : a->domain->edges) add(p[e->vertex1], p[e->vertex2]);
  // Sized by Network 2, since the pairs are in its numbering; only the first n1 entries of the
  // permutation are marked, so free nodes stay false.
  std::vector<bool> image(a->range->n_vertices, false);
  for (int i = 0; i < a->domain->n_vertices; ++i) image[p[i]] = true;
  reference_counts r;
  for (const auto& [key, m] : pairs) {
    if (!image[key.first] || !image[key.second]) continue;
    ++r.composite;
    if (m >= 2) ++r.conserved;
  }
  // Without repeats, composite pairs are Network 1's edges plus the induced ones less those
  // shared, and this solves for the induced. Mapping the path 0-1-2 by {0, 2, 1, 3} into the path
  // 0-1-2-3 gives 1 conserved and 3 composite, so 1 + 3 - 2 = 2 induced.
  r.induced = r.conserved + r.composite - a->domain->n_edges;
  return r;
}

// The counts read off the composite graph that alignment_composite_graph
// leaves, the way the conserved-subgraph writer reads it.
reference_counts layout_counts(const compute_aux_space* s) {
  reference_counts r;
  for (int v = 0; v < s->n2; ++v) {
    // A row is read by its start and its own length, not up to the next row's start, so entries
    // past the length are not counted.
    for (int j = s->row_start[v]; j < s->row_start[v] + s->row_length[v]; ++j) {
      const int c = s->column[j];
      // Coverage 2 marks an image node and 1 a free one, so this drops pairs that touch a free
      // node.
      if (s->coverage[v] < 2 || s->coverage[c] < 2) continue;
      ++r.composite;
      if (s->multiplicity[j] >= 2) ++r.conserved;
    }
  }
  return r;
}

// A zero denominator gives 0 instead of NaN, the result expected from the scoring code too.
double quotient(int x, int y) { return y > 0 ? static_cast<double>(x) / y : 0.0; }

// A space for every way scoring can count: image pairs by pairs and by
// rows, with 16-bit rows (where they fit) and 32-bit ones.
std::vector<space_ptr> spaces_of_every_kind(const graph* g1, const graph* g2) {
  // Two counting methods times two row widths make four spaces, which must all agree on the same
  // alignment.
  std::vector<space_ptr> spaces;
  for (auto count : {scoring_options::image_pairs::by_pairs, scoring_options::image_pairs::by_rows})
    for (bool wide : {false, true}) {
      scoring_options options;
      options.count = count;
      options.wide_rows = wide;
      spaces.emplace_back(compute_aux_space_malloc_shared(scoring_tables_make(g1, g2, options)));
    }
  return spaces;
}

// Scores `a` with each measure in each space and checks counts and quotients
// against the reference; also checks the composite graph's own counts.
void expect_matches_definition(alignment* a, const std::vector<space_ptr>& spaces) {
  // Computed once, because scoring does not alter the permutation. The assertions below end only
  // this helper, so callers test HasFatalFailure to stop their own loops.
  const reference_counts want = reference(a);
  // No node scores are set in this context, which is why the total must equal the edge score.
  carrier context;
  for (const space_ptr& space : spaces) {
    for (int measure = 0; measure < 3; ++measure) {
      context.edge_measure = measure;
      alignment_compute(a, &context, space.get());
      ASSERT_EQ(a->n_conserved_edges, want.conserved);
      ASSERT_EQ(a->n_composite_edges, want.composite);
      ASSERT_EQ(a->n_induced_edges, want.induced);
      // With 1 conserved edge, 2 edges in Network 1, 2 induced and 3 composite, measures 0, 1 and
      // 2 give 1/2, 1/2 and 1/3.
      const double expected = measure == 0   ? quotient(want.conserved, a->domain->n_edges)
                              : measure == 1 ? quotient(want.conserved, want.induced)
                                             : quotient(want.conserved, want.composite);
      // Exact equality works because the quotient is formed in double and narrowed to float once;
      // dividing in another order or precision could differ in the last bit.
      ASSERT_EQ(a->edge_score, static_cast<float>(expected));
      ASSERT_EQ(a->score, a->edge_score);
      ASSERT_EQ(a->computed, 1);
    }
  }
  // The layout is built after the scoring loop and checked against the same reference, so the
  // scorer and the composite graph cannot drift apart unnoticed.
  alignment_composite_graph(a, spaces.front().get());
  const reference_counts laid = layout_counts(spaces.front().get());
  ASSERT_EQ(laid.conserved, want.conserved);
  ASSERT_EQ(laid.composite, want.composite);
}

// The networks of the worked example: a path of three nodes into a path of four.
struct example {
  // Members are initialised in this order, the alignment and the space from the two graphs, and
  // destroyed in reverse, so the graphs outlive what was built from them.
  graph_ptr g1 = make_finished_graph({"a", "b", "c"}, {{0, 1}, {1, 2}});
  graph_ptr g2 = make_finished_graph({"w", "x", "y", "z"}, {{0, 1}, {1, 2}, {2, 3}});
  alignment_ptr a{alignment_calloc(g1.get(), g2.get())};
  space_ptr space{compute_aux_space_malloc(g1.get(), g2.get())};
};

}  // namespace

// ------------------------------------------------------------------ record

TEST(AlignmentRecord, FreshAlignmentIsIdentityAndUnscored) {
  graph_ptr g1 = make_finished_graph(numbered_names("a", 3), {});
  graph_ptr g2 = make_finished_graph(numbered_names("b", 5), {});
  alignment_ptr a(alignment_calloc(g1.get(), g2.get()));
  ASSERT_TRUE(a);
  // The permutation has five entries although Network 1 has three nodes: entries 3 and 4 hold the
  // free nodes.
  EXPECT_EQ(a->perm->values, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(a->domain, g1.get());
  EXPECT_EQ(a->range, g2.get());
  EXPECT_EQ(a->score, -1.0f);
  EXPECT_EQ(a->computed, 0);
  EXPECT_EQ(a->n_conserved_edges, -1);
  EXPECT_EQ(a->n_induced_edges, -1);

  // Equal sizes are the limit that is still accepted; there are no free nodes then.
  alignment_ptr same(alignment_calloc(g1.get(), g1.get()));
  ASSERT_TRUE(same);
  EXPECT_EQ(same->perm->degree, 3);

  testing::internal::CaptureStdout();
  // Five nodes cannot map one-to-one into three. The refusal is a printed line and a null result;
  // the error flag stays clear, so a caller has to check the pointer.
  alignment* refused = alignment_calloc(g2.get(), g1.get());
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "alignment_malloc: Size of domain is larger than size of range\n");
  EXPECT_EQ(refused, nullptr);
  EXPECT_FALSE(tavroerrorp);
}

TEST(AlignmentRecord, CompareOrdersByScoreDescending) {
  graph_ptr g = make_finished_graph({"a"}, {});
  alignment_ptr a(alignment_calloc(g.get(), g.get())), b(alignment_calloc(g.get(), g.get()));
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct row {
    float a, b;
    // A result of 1 places the first alignment after the second, so 0.5 against 0.7 gives 1 and
    // the better score comes first. NaN is neither greater nor less than 0.5, so those rows give
    // 0.
    int expected;
  } rows[] = {{0.5f, 0.7f, 1}, {0.7f, 0.5f, -1}, {0.5f, 0.5f, 0}, {nan, 0.5f, 0}, {0.5f, nan, 0}};
  for (const row& r : rows) {
    a->score = r.a;
    b->score = r.b;
    EXPECT_EQ(alignment_compare(a.get(), b.get(), nullptr), r.expected) << r.a << " " << r.b;
  }
}

TEST(AlignmentRecord, NodeCorrectnessComparesNamesExactly) {
  graph_ptr g1 = make_finished_graph({"p", "q", "r"}, {});
  graph_ptr g2 = make_finished_graph({"q", "p", "R", "r"}, {});
  alignment_ptr a(alignment_calloc(g1.get(), g2.get()));
  set_perm(a.get(), {1, 0, 3, 2});  // p->p, q->q, r->r
  EXPECT_EQ(alignment_node_correctness(a.get()), 1.0);
  set_perm(a.get(), {1, 0, 2, 3});  // r->R differs in case only
  // The divisor is Network 1's node count: two matching names out of three.
  EXPECT_DOUBLE_EQ(alignment_node_correctness(a.get()), 2.0 / 3.0);
  // Now p goes to q, q to p and r to R, so no name meets itself.
  set_perm(a.get(), {0, 1, 2, 3});
  EXPECT_EQ(alignment_node_correctness(a.get()), 0.0);

  // With no nodes to divide by, the result must be 0 and not NaN.
  graph_ptr empty = make_finished_graph({}, {});
  alignment_ptr none(alignment_calloc(empty.get(), g2.get()));
  EXPECT_EQ(alignment_node_correctness(none.get()), 0.0);
}

TEST(AlignmentRecord, RandomizeAndTensorChangeOnlyThePermutation) {
  graph_ptr g1 = make_finished_graph(numbered_names("a", 40), {});
  graph_ptr g2 = make_finished_graph(numbered_names("b", 60), {});
  alignment_ptr p1(alignment_calloc(g1.get(), g2.get())), p2(alignment_calloc(g1.get(), g2.get()));
  alignment_ptr child(alignment_calloc(g1.get(), g2.get()));
  tv_srand(3);
  alignment_randomize(p1.get());
  alignment_randomize(p2.get());
  EXPECT_NE(p1->perm->values, p2->perm->values);
  EXPECT_EQ(p1->score, -1.0f);
  EXPECT_EQ(p1->computed, 0);
  // These planted values show that alignment_tensor leaves the score and the computed mark alone;
  // a child therefore carries stale values until it is scored.
  child->score = 0.25f;
  child->computed = 1;
  // The work space is sized by the permutation's degree, Network 2's 60 nodes, not by Network 1's
  // 40.
  std::unique_ptr<tensor_aux_space, void (*)(tensor_aux_space*)> aux(tensor_aux_space_malloc(60),
                                                                     tensor_aux_space_delete);
  alignment_tensor(child.get(), p1.get(), p2.get(), aux.get());
  EXPECT_EQ(child->score, 0.25f);
  EXPECT_EQ(child->computed, 1);
  // Sorted, a valid permutation reads 0 to 59; a repeated or lost node would shift some entry.
  std::vector<int> sorted = child->perm->values;
  std::sort(sorted.begin(), sorted.end());
  for (int v = 0; v < 60; ++v) ASSERT_EQ(sorted[v], v);
  for (int i = 0; i < 60; ++i) {
    // Where both parents send a position to the same node, the child must keep that choice; where
    // they differ, only the permutation property is checked.
    if (p1->perm->values[i] == p2->perm->values[i]) {
      EXPECT_EQ(child->perm->values[i], p1->perm->values[i]) << i;
    }
  }
}

// ------------------------------------------------------------------ scoring

TEST(AlignmentScoring, WorkedExampleCountsAndMeasures) {
  example ex;
  struct row {
    std::vector<int> perm;
    // The third row maps the path onto its reverse: {0,1} becomes {3,2} and {1,2} becomes {2,1},
    // both edges of Network 2. In the fourth the mapped edges {0,3} and {1,3} miss Network 2,
    // whose only edge among images is {0,1}, so 0 conserved, 3 composite and 0 + 3 - 2 = 1
    // induced.
    int conserved, composite, induced;
    double ec, ics, s3;
  } rows[] = {
      {{0, 1, 2, 3}, 2, 2, 2, 1.0, 1.0, 1.0},
      {{0, 2, 1, 3}, 1, 3, 2, 0.5, 0.5, 1.0 / 3.0},
      {{3, 2, 1, 0}, 2, 2, 2, 1.0, 1.0, 1.0},
      {{0, 3, 1, 2}, 0, 3, 1, 0.0, 0.0, 0.0},  // edge {1,2} of Network 2 touches free node 2
  };
  carrier context;
  for (const row& r : rows) {
    set_perm(ex.a.get(), r.perm);
    const double want[3] = {r.ec, r.ics, r.s3};
    for (int measure = 0; measure < 3; ++measure) {
      context.edge_measure = measure;
      alignment_compute(ex.a.get(), &context, ex.space.get());
      EXPECT_EQ(ex.a->n_conserved_edges, r.conserved);
      EXPECT_EQ(ex.a->n_composite_edges, r.composite);
      EXPECT_EQ(ex.a->n_induced_edges, r.induced);
      EXPECT_EQ(ex.a->edge_score, static_cast<float>(want[measure])) << measure;
      EXPECT_EQ(ex.a->node_score, 0.0f);
      EXPECT_EQ(ex.a->score, ex.a->edge_score);
    }
  }
}

TEST(AlignmentScoring, WorkedExampleCompositeGraphLayout) {
  example ex;
  set_perm(ex.a.get(), {0, 2, 1, 3});
  alignment_composite_graph(ex.a.get(), ex.space.get());
  const compute_aux_space& s = *ex.space;
  // A pair is stored once, in the row of its larger node: row 1 holds {0}, row 2 holds {1, 0} and
  // row 3 holds {2}. The fifth entry closes the last row, so the starts number one more than the
  // nodes.
  EXPECT_EQ(s.row_start, (std::vector<int>{0, 0, 1, 3, 4}));
  // Lengths 0, 1, 2 and 1 add up to the four used entries, which is why only the first four of
  // column and multiplicity are compared below.
  EXPECT_EQ(s.row_length, (std::vector<int>{0, 1, 2, 1}));
  EXPECT_EQ(std::vector<int>(s.column.begin(), s.column.begin() + 4),
            (std::vector<int>{0, 1, 0, 2}));
  EXPECT_EQ(std::vector<int>(s.multiplicity.begin(), s.multiplicity.begin() + 4),
            (std::vector<int>{1, 2, 1, 1}));
  // Nodes 0, 2 and 1 are images and get 2; node 3 is free and gets 1. The pair {2,3} is therefore
  // in the layout but not in the counts.
  EXPECT_EQ(s.coverage, (std::vector<int>{2, 2, 2, 1}));
}

TEST(AlignmentScoring, RepeatedPairsCountOnTheirOwn) {
  // Network 2 lists {0,1} twice (once reversed) and holds a self-loop at 2.
  graph_ptr g1 = make_finished_graph({"a", "b"}, {});
  graph_ptr g2 = make_finished_graph({"w", "x", "y"}, {{0, 1}, {1, 0}, {2, 2}, {1, 2}});
  alignment_ptr a(alignment_calloc(g1.get(), g2.get()));
  space_ptr space(compute_aux_space_malloc(g1.get(), g2.get()));
  carrier context;
  context.edge_measure = 2;
  // The images are 0 and 1. Network 1 has no edges at all, yet {0,1} counts as conserved, because
  // multiplicity is summed over both lists and Network 2 names the pair twice.
  set_perm(a.get(), {0, 1, 2});
  alignment_compute(a.get(), &context, space.get());
  EXPECT_EQ(a->n_conserved_edges, 1);  // {0,1} with multiplicity 2
  EXPECT_EQ(a->n_composite_edges, 1);
  EXPECT_EQ(a->score, 1.0f);
  set_perm(a.get(), {1, 2, 0});  // images 1 and 2: {1,2} once, the self-loop not reached
  alignment_compute(a.get(), &context, space.get());
  EXPECT_EQ(a->n_conserved_edges, 0);
  EXPECT_EQ(a->n_composite_edges, 2);  // {1,2} and the self-loop {2,2}
  EXPECT_EQ(a->score, 0.0f);
}

TEST(AlignmentScoring, ZeroDenominatorsGiveZeroNotNaN) {
  graph_ptr no_edges = make_finished_graph({"a", "b"}, {});
  graph_ptr empty = make_finished_graph({}, {});
  graph_ptr g2 = make_finished_graph({"w", "x", "y", "z"}, {{2, 3}});
  carrier context;
  // Eight entries cover two nodes of Network 1 by four of Network 2; the empty network has no row
  // to read.
  std::vector<float> scores(8, 0.25f);
  context.node_scores = scores.data();
  context.has_node_scores = 1;
  context.alpha = 0.5f;
  struct row {
    graph* g1;
    int measure;
  } rows[] = {{no_edges.get(), 0}, {no_edges.get(), 1}, {no_edges.get(), 2},
              {empty.get(), 0},    {empty.get(), 1},    {empty.get(), 2}};
  for (const row& r : rows) {
    alignment_ptr a(alignment_calloc(r.g1, g2.get()));
    space_ptr space(compute_aux_space_malloc(r.g1, g2.get()));
    context.edge_measure = r.measure;
    alignment_compute(a.get(), &context, space.get());  // images 0, 1: no edge among them
    EXPECT_EQ(a->edge_score, 0.0f) << r.measure;
    EXPECT_FALSE(std::isnan(a->score));
    if (r.g1 == empty.get()) {
      EXPECT_EQ(a->node_score, 0.0f);
      EXPECT_EQ(a->score, 0.0f);
    } else {
      EXPECT_EQ(a->node_score, 0.25f);
      // The edge part is 0 and the node mean 0.25, so the blend at alpha 0.5 is 0.5 * 0 + 0.5 *
      // 0.25 = 0.125. With an empty Network 1 both parts are 0.
      EXPECT_EQ(a->score, 0.125f);
    }
  }
  context.node_scores = nullptr;  // not owned by the context here
}

TEST(AlignmentScoring, NodeScoreBlendsByAlpha) {
  example ex;
  // The matrix is stored by rows of Network 2's length: the score of node i with node j is at i *
  // 4 + j, and entry k holds 0.1 * k.
  std::vector<float> scores(12);
  for (size_t k = 0; k < scores.size(); ++k) scores[k] = 0.1f * static_cast<float>(k);
  carrier context;
  context.edge_measure = 2;
  set_perm(ex.a.get(), {0, 2, 1, 3});
  // sum of scores[0*4+0], scores[1*4+2], scores[2*4+1], in float
  float sum = 0.0f;
  // The sum is built in float and in node order, because rounding depends on both and the
  // comparison below is exact. Here it is about 0 + 0.6 + 0.9 = 1.5, a mean of 0.5.
  sum += scores[0];
  sum += scores[6];
  sum += scores[9];

  context.alpha = 0.3f;  // without a matrix alpha plays no part
  alignment_compute(ex.a.get(), &context, ex.space.get());
  EXPECT_EQ(ex.a->node_score, 0.0f);
  EXPECT_EQ(ex.a->score, ex.a->edge_score);

  context.node_scores = scores.data();
  context.has_node_scores = 1;
  for (float alpha : {0.0f, 0.3f, 1.0f}) {
    context.alpha = alpha;
    alignment_compute(ex.a.get(), &context, ex.space.get());
    EXPECT_EQ(ex.a->node_score, sum / 3.0f);
    // The expected value repeats the rounding steps: the edge score enters as a float, the node
    // mean stays in double, and only the result is narrowed. At alpha 0.3 that is about 0.3 * 1/3
    // + 0.7 * 0.5 = 0.45.
    const float blended =
        static_cast<float>(static_cast<double>(alpha) * static_cast<float>(1.0 / 3.0) +
                           (1.0 - alpha) * (static_cast<double>(sum) / 3));
    EXPECT_EQ(ex.a->score, blended) << alpha;
  }
  // At the two ends of alpha the blend must equal one part exactly, with no trace of the other.
  context.alpha = 1.0f;
  alignment_compute(ex.a.get(), &context, ex.space.get());
  EXPECT_EQ(ex.a->score, ex.a->edge_score);
  context.alpha = 0.0f;
  alignment_compute(ex.a.get(), &context, ex.space.get());
  EXPECT_EQ(ex.a->score, ex.a->node_score);
  context.node_scores = nullptr;
}

// Random alignments of random multigraphs (repeated pairs in either
// direction, self-loops) and of simple ones, scored on one reused space.
TEST(AlignmentScoring, MatchesDefinitionOnRandomSmallNetworks) {
  std::mt19937 rng(12345);
  for (int round = 0; round < 300; ++round) {
    // Every fourth network is dense, so that both ends of many pairs have
    // more neighbours than a lookup row holds.
    const bool dense = round % 4 == 3;
    const int n2 = 1 + static_cast<int>(rng() % (dense ? 40 : 12));
    // From 0 up to n2 inclusive, so empty first networks and equal sizes both come up, and Network
    // 1 is not the larger one.
    const int n1 = static_cast<int>(rng() % (n2 + 1));
    // The cycles of 3 and 4 overlap, so dense networks occur both with and without repeats: round
    // 3 is dense and simple, round 7 dense with repeats allowed.
    const bool simple = round % 3 == 0;
    auto random_edges = [&](int n, int count) {
      edge_list edges;
      // An empty network can have no edges, and rng() % 0 below would be undefined.
      if (n == 0) return edges;
      std::map<std::pair<int, int>, bool> seen;
      for (int k = 0; k < count; ++k) {
        int x = static_cast<int>(rng() % n), y = static_cast<int>(rng() % n);
        if (simple) {
          // The key is the ordered pair, so {x,y} and {y,x} count as the same edge. A rejected
          // draw is not replaced, so `count` is an upper limit.
          if (x == y || seen[{std::min(x, y), std::max(x, y)}]) continue;
          seen[{std::min(x, y), std::max(x, y)}] = true;
        }
        edges.push_back({x, y});
      }
      return edges;
    };
    const int m1 = static_cast<int>(rng() % (dense ? 500 : 20));
    const int m2 = static_cast<int>(rng() % (dense ? 800 : 30));
    graph_ptr g1 = make_finished_graph(numbered_names("a", n1), random_edges(n1, m1));
    graph_ptr g2 = make_finished_graph(numbered_names("b", n2), random_edges(n2, m2));
    alignment_ptr a(alignment_calloc(g1.get(), g2.get()));
    const std::vector<space_ptr> spaces = spaces_of_every_kind(g1.get(), g2.get());
    for (int k = 0; k < 5; ++k) {
      // The whole permutation is shuffled, free nodes included, so the set of images changes as
      // well as their order.
      std::shuffle(a->perm->values.begin(), a->perm->values.end(), rng);
      expect_matches_definition(a.get(), spaces);
      // An ASSERT inside the helper returns only from the helper; without this check the loop
      // would go on after the first mismatch.
      if (HasFatalFailure()) return;
    }
  }
}

TEST(AlignmentScoring, MatchesDefinitionOnRealNetworks) {
  struct pair_of_files {
    const char* g1;
    const char* g2;
  } files[] = {{"SPombe.el", "RNorvegicus.el"},
               {"DRerio-BioGRID4.4.222.el", "RNorvegicus-BioGRID4.4.222.el"},
               {"DRerio-BioGRID4.4.222.el", "DRerio-BioGRID4.4.222.el"}};
  std::mt19937 rng(777);
  for (const pair_of_files& f : files) {
    graph_ptr g1 = read_graph(data_path(f.g1));
    graph_ptr g2 = read_graph(data_path(f.g2));
    ASSERT_TRUE(g1 && g2);
    alignment_ptr a(alignment_calloc(g1.get(), g2.get()));
    space_ptr space(compute_aux_space_malloc(g1.get(), g2.get()));
    // The identity of a network onto itself conserves every edge.
    if (g1.get() != g2.get() && std::string(f.g1) == f.g2) {
      // The third pair reads the same file into two separate graphs with the same numbering, so
      // the fresh identity alignment carries each edge onto its own copy. This must run before the
      // shuffles below.
      carrier context;
      alignment_compute(a.get(), &context, space.get());
      EXPECT_EQ(a->n_conserved_edges, g1->n_edges);
    }
    const std::vector<space_ptr> spaces = spaces_of_every_kind(g1.get(), g2.get());
    for (int k = 0; k < 6; ++k) {
      std::shuffle(a->perm->values.begin(), a->perm->values.end(), rng);
      expect_matches_definition(a.get(), spaces);
      if (HasFatalFailure()) return;
    }
    // Real networks, made multigraphs by listing some edges again by hand.
    for (graph* g : {g1.get(), g2.get()}) {
      // One edge in ten is listed again: 100 edges get 10 copies, of which the 5 with odd k are
      // reversed.
      const int extra = g->n_edges / 10;
      for (int k = 0; k < extra; ++k) {
        // n_edges keeps the old count until the loop is over, so copies are drawn from the
        // original edges and not from other copies.
        const edge* e = g->edges[rng() % g->n_edges];
        g->edges.push_back(k % 2 ? edge_malloc(e->vertex2, e->vertex1)
                                 : edge_malloc(e->vertex1, e->vertex2));
      }
      // Adding edges by hand means repeating the closing steps of make_finished_graph: set the
      // count, sort, then finish.
      g->n_edges = static_cast<int>(g->edges.size());
      graph_sort_edges(g);
      graph_finish(g);
    }
    // The earlier spaces were made from the graphs before the copies were added, so new ones are
    // needed. The alignment can stay, since the nodes have not changed.
    const std::vector<space_ptr> multi = spaces_of_every_kind(g1.get(), g2.get());
    for (int k = 0; k < 3; ++k) {
      std::shuffle(a->perm->values.begin(), a->perm->values.end(), rng);
      expect_matches_definition(a.get(), multi);
      if (HasFatalFailure()) return;
    }
  }
}

TEST(AlignmentScoring, ReusedSpaceGivesTheSameResultsAsAFreshOne) {
  graph_ptr g1 =
      make_finished_graph(numbered_names("a", 6), {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {0, 5}});
  graph_ptr g2 =
      make_finished_graph(numbered_names("b", 8),
                 {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 7}, {0, 7}, {1, 5}});
  alignment_ptr a(alignment_calloc(g1.get(), g2.get()));
  alignment_ptr b(alignment_calloc(g1.get(), g2.get()));
  set_perm(b.get(), {7, 6, 5, 4, 3, 2, 1, 0});
  carrier context;
  space_ptr fresh(compute_aux_space_malloc(g1.get(), g2.get()));
  alignment_compute(a.get(), &context, fresh.get());
  const int conserved = a->n_conserved_edges, composite = a->n_composite_edges;
  const float score = a->score;
  // Under the identity the five edges {0,1} to {4,5} exist in both networks; the sixth, {0,5}, is
  // missing from Network 2, which has {0,7} and {1,5} instead.
  EXPECT_EQ(conserved, 5);
  space_ptr reused(compute_aux_space_malloc(g1.get(), g2.get()));
  for (int k = 0; k < 3; ++k) {
    // Scoring the reversed alignment in between fills the space with different data; anything not
    // reset would show up in the next result for `a`.
    alignment_compute(b.get(), &context, reused.get());
    alignment_compute(a.get(), &context, reused.get());
    EXPECT_EQ(a->n_conserved_edges, conserved);
    EXPECT_EQ(a->n_composite_edges, composite);
    EXPECT_EQ(a->score, score);
  }
}

// Network 2 too large for 16-bit lookup rows, as a multigraph and simple.
class LargeNetwork2 : public testing::TestWithParam<bool> {};

TEST_P(LargeNetwork2, MatchesDefinition) {
  const bool simple = GetParam();
  const int n2 = 40000;
  std::mt19937 rng(4);
  edge_list edges2, edges1;
  std::map<std::pair<int, int>, bool> seen;
  auto add = [&](edge_list* list, int n) {
    int x = static_cast<int>(rng() % n), y = static_cast<int>(rng() % n);
    // Adding n to the first part keeps the two lists apart in one map: keys start at 40000 for
    // Network 2 and stay below 200 for Network 1.
    if (simple && (x == y || seen[{std::min(x, y) + n, std::max(x, y)}])) return;
    seen[{std::min(x, y) + n, std::max(x, y)}] = true;
    list->push_back({x, y});
  };
  for (int k = 0; k < 60000; ++k) add(&edges2, n2);
  // These edges bypass `add`, so they may repeat a pair or join node 7 to itself; the simple case
  // has to remove that below.
  for (int k = 0; k < 4000; ++k) edges2.push_back({7, static_cast<int>(rng() % n2)});  // a hub
  for (int k = 0; k < 300; ++k) add(&edges1, 100);
  if (simple) {
    // std::unique drops only neighbouring equals, so the list is first ordered by the pair with
    // its smaller end first, which brings {7,3} next to {3,7}.
    std::sort(edges2.begin(), edges2.end(), [](auto p, auto q) {
      return std::make_pair(std::min(p.first, p.second), std::max(p.first, p.second)) <
             std::make_pair(std::min(q.first, q.second), std::max(q.first, q.second));
    });
    edges2.erase(std::unique(edges2.begin(), edges2.end(),
                             [](auto p, auto q) {
                               return std::min(p.first, p.second) == std::min(q.first, q.second) &&
                                      std::max(p.first, p.second) == std::max(q.first, q.second);
                             }),
                 edges2.end());
    edges2.erase(
        std::remove_if(edges2.begin(), edges2.end(), [](auto p) { return p.first == p.second; }),
        edges2.end());
  }
  graph_ptr g1 = make_finished_graph(numbered_names("a", 100), edges1);
  graph_ptr g2 = make_finished_graph(numbered_names("b", n2), edges2);
  alignment_ptr a(alignment_calloc(g1.get(), g2.get()));
  space_ptr space(compute_aux_space_malloc(g1.get(), g2.get()));
  const scoring_choice chosen = scoring_tables_choice(*space->tables);
  // The default choice has to be wide rows here, or the scoring below would not exercise them. It
  // is read before the space is moved into the vector.
  ASSERT_TRUE(chosen.wide_rows);
  ASSERT_EQ(chosen.repeated_pairs, !simple);
  std::vector<space_ptr> spaces;
  spaces.push_back(std::move(space));
  // Many pairs of Network 1 mapped onto pairs of Network 2.
  for (int k = 0; k < 4; ++k) {
    std::shuffle(a->perm->values.begin(), a->perm->values.end(), rng);
    for (size_t e = 0; e < 150; ++e) {
      // The first 150 edges are indexed directly, so the 300 draws for Network 1 must leave at
      // least that many after rejections.
      const int u = g1->edges[e]->vertex1, v = g1->edges[e]->vertex2;
      const edge* target = g2->edges[rng() % g2->n_edges];
      auto at = [&](int value) {
        // Finds the position that now holds a value. Changing the permutation only by swaps with
        // that position keeps it a permutation.
        return static_cast<int>(std::find(a->perm->values.begin(), a->perm->values.end(), value) -
                                a->perm->values.begin());
      };
      // A self-loop has one image, so it cannot be laid over a pair of two different nodes.
      if (u == v) continue;
      // For u = 3, v = 5 and target {10,20}, this puts 10 at position 3 and the next swap puts 20
      // at position 5. Since 20 differs from 10, the second swap cannot take position 3 away
      // again.
      std::swap(a->perm->values[u], a->perm->values[at(target->vertex1)]);
      if (a->perm->values[u] == target->vertex1 && target->vertex2 != target->vertex1)
        std::swap(a->perm->values[v], a->perm->values[at(target->vertex2)]);
    }
    expect_matches_definition(a.get(), spaces);
    if (HasFatalFailure()) return;
    // Later edges may share nodes with earlier ones and undo their placement, so only a positive
    // count is required.
    EXPECT_GT(a->n_conserved_edges, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(AlignmentScoring, LargeNetwork2, testing::Bool());

// ------------------------------------------------------------------- files

TEST(AlignmentFiles, WorkedExampleFilesAndReadBack) {
  example ex;
  temp_dir dir;
  set_perm(ex.a.get(), {0, 2, 1, 3});
  const std::string path = dir.file("example.align");
  alignment_write(ex.a.get(), path.c_str());
  // One line per node of Network 1, in its numbering; the free node z is not written.
  EXPECT_EQ(read_file(path), "a w\nb y\nc x\n");

  alignment_ptr back(alignment_calloc(ex.g1.get(), ex.g2.get()));
  // Records the first number after this seed and then seeds again, so that the draw after
  // alignment_read shows whether reading used the generator. One free node has only one place to
  // go.
  tv_srand(99);
  const int expected_next = tv_rand();
  tv_srand(99);
  testing::internal::CaptureStdout();
  EXPECT_EQ(alignment_read(back.get(), path.c_str()), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Alignment " + path + " read.\n");
  EXPECT_EQ(back->perm->values, (std::vector<int>{0, 2, 1, 3}));
  EXPECT_EQ(tv_rand(), expected_next);  // one free node: nothing drawn
  EXPECT_EQ(back->computed, 0);

  set_perm(ex.a.get(), {0, 1, 2, 3});
  const std::string sif = dir.file("example.sif");
  alignment_common_subgraph_write(ex.a.get(), sif.c_str(), ex.space.get());
  // Both edges are conserved under the identity. A line names the pair with its larger node first,
  // as the composite graph's rows hold it: {0,1} is written as b=x, then a=w.
  EXPECT_EQ(read_file(sif), "b=x i a=w\nc=y i b=x\n");

  set_perm(ex.a.get(), {0, 3, 1, 2});  // no conserved edge
  alignment_common_subgraph_write(ex.a.get(), sif.c_str(), ex.space.get());
  // The file from the previous call is replaced by an empty one; with nothing conserved the output
  // still exists.
  EXPECT_EQ(read_file(sif), "");
  // Nothing but the two outputs is left in the directory.
  int entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path)) {
    (void)entry;
    ++entries;
  }
  EXPECT_EQ(entries, 2);
}

TEST(AlignmentFiles, PairsInAnyOrderAndLayout) {
  example ex;
  temp_dir dir;
  // Names are tokens split at white space, so a pair may run over a line break, as b and y do in
  // the third text, and tabs, carriage returns and vertical tabs separate too. Reading ends once
  // all three nodes have their partner.
  const char* layouts[] = {"a w\nb y\nc x\n", "c x b y a w", "\n  c\tx\n\nb\r\ny a\vw \n",
                           "b y\na w\nc x\nextra tokens after the last pair are ignored\n"};
  for (const char* text : layouts) {
    const std::string path = dir.write("pairs.align", text);
    alignment_ptr a(alignment_calloc(ex.g1.get(), ex.g2.get()));
    testing::internal::CaptureStdout();
    EXPECT_EQ(error_of([&] { alignment_read(a.get(), path.c_str()); }), "") << text;
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(a->perm->values, (std::vector<int>{0, 2, 1, 3})) << text;
  }
}

TEST(AlignmentFiles, RoundTripOnRealNetworksKeepsMappingAndFillsFreeNodes) {
  graph_ptr g1 = read_graph(data_path("SPombe.el"));
  graph_ptr g2 = read_graph(data_path("RNorvegicus.el"));
  ASSERT_TRUE(g1 && g2);
  alignment_ptr a(alignment_calloc(g1.get(), g2.get()));
  tv_srand(5);
  alignment_randomize(a.get());
  temp_dir dir;
  const std::string path = dir.file("best.align");
  alignment_write(a.get(), path.c_str());
  alignment_ptr back(alignment_calloc(g1.get(), g2.get()));
  testing::internal::CaptureStdout();
  EXPECT_EQ(error_of([&] { alignment_read(back.get(), path.c_str()); }), "");
  testing::internal::GetCapturedStdout();
  const int n1 = g1->n_vertices;
  // Only the first n1 entries are in the file. The free nodes may come back in another order, so
  // the rest is checked only for forming a permutation.
  EXPECT_TRUE(std::equal(a->perm->values.begin(), a->perm->values.begin() + n1,
                         back->perm->values.begin()));
  std::vector<int> sorted = back->perm->values;
  std::sort(sorted.begin(), sorted.end());
  for (int v = 0; v < g2->n_vertices; ++v) ASSERT_EQ(sorted[v], v);

  // Equal networks: no free node, the file fixes the whole permutation.
  alignment_ptr self(alignment_calloc(g1.get(), g1.get()));
  alignment_randomize(self.get());
  alignment_write(self.get(), path.c_str());
  alignment_ptr self_back(alignment_calloc(g1.get(), g1.get()));
  testing::internal::CaptureStdout();
  alignment_read(self_back.get(), path.c_str());
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(self_back->perm->values, self->perm->values);
}

TEST(AlignmentFiles, LongNamesAreReadWhole) {
  // long2 is a prefix of the third name of Network 2 and differs from it only by the final x, so a
  // name cut short or compared by its beginning could pick the wrong node.
  const std::string long1(5000, 'n'), long2 = std::string(1200, 'm') + "2";
  graph_ptr g1 = make_finished_graph({long1, "s"}, {{0, 1}});
  graph_ptr g2 = make_finished_graph({"t", long2, long2 + "x"}, {{0, 1}});
  alignment_ptr a(alignment_calloc(g1.get(), g2.get()));
  set_perm(a.get(), {1, 0, 2});
  temp_dir dir;
  const std::string path = dir.file("long.align");
  alignment_write(a.get(), path.c_str());
  alignment_ptr back(alignment_calloc(g1.get(), g2.get()));
  testing::internal::CaptureStdout();
  EXPECT_EQ(error_of([&] { alignment_read(back.get(), path.c_str()); }), "");
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(back->perm->values, (std::vector<int>{1, 0, 2}));
}

// Every way an alignment file is refused; the alignment is left untouched.
TEST(AlignmentFiles, InvalidFilesAreRefusedWithTheirMessage) {
  example ex;
  temp_dir dir;
  struct row {
    const char* content;  // null: the file does not exist
    std::string message;  // %s is the path
  } rows[] = {
      {nullptr, "Couldn't open alignment file: %s"},
      {"", "File format error in alignment file: %s"},
      {"a w\nb y\n", "File format error in alignment file: %s"},
      {"a w\nb y\nc", "File format error in alignment file: %s"},
      {"a w\nb y\nd x\n", "Unknown vertex name in alignment file: %s: d"},
      {"a w\nb y\nc X\n", "Unknown vertex name in alignment file: %s: X"},
      {"a w\nb y\nb x\n", "Vertex listed twice in alignment file: %s: b"},
      {"a w\nb y\nc y\n", "Vertex mapped to twice in alignment file: %s: y"},
      {"a w\nB y\nc x\n", "Unknown vertex name in alignment file: %s: B"},
      {"a w\nbb y\nc x\n", "Unknown vertex name in alignment file: %s: b..."},
      {"a w\nb y\nc xx", "Unknown vertex name in alignment file: %s: x..."},
  };
  // A NUL byte inside a token: "b\0" is not "b".
  graph_ptr named = make_finished_graph({"a", "b", "cc"}, {});
  alignment_ptr with_nul(alignment_calloc(named.get(), named.get()));
  // The length 15 is passed because the text contains a NUL; without it the string would end after
  // the first b on the second line.
  const std::string nul = dir.write("nul.align", std::string("a a\nb\0 b\ncc cc\n", 15));
  EXPECT_EQ(error_of([&] { alignment_read(with_nul.get(), nul.c_str()); }),
            "Unknown vertex name in alignment file: " + nul + ": b");
  // A permutation other than the identity, so a refused read that reset or partly filled the
  // alignment would be noticed.
  set_perm(ex.a.get(), {3, 2, 1, 0});
  // A device of endless bytes is refused at once, not read into memory.
  EXPECT_EQ(error_of([&] { alignment_read(ex.a.get(), "/dev/zero"); }),
            "Unknown vertex name in alignment file: /dev/zero: ...");
  for (const row& r : rows) {
    const std::string path =
        r.content ? dir.write("bad.align", r.content) : dir.file("missing.align");
    std::string expected = r.message;
    expected.replace(expected.find("%s"), 2, path);
    testing::internal::CaptureStdout();
    EXPECT_EQ(error_of([&] { alignment_read(ex.a.get(), path.c_str()); }), expected);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(ex.a->perm->values, (std::vector<int>{3, 2, 1, 0}));
  }
}

TEST(AlignmentFiles, OutputsReplaceOldFilesWhole) {
  example ex;
  temp_dir dir;
  // The old content is far longer than the 12 bytes written, so writing over its start would leave
  // a tail of # characters.
  const std::string path = dir.write("old.align", std::string(10000, '#'));
  alignment_write(ex.a.get(), path.c_str());
  EXPECT_EQ(read_file(path), "a w\nb x\nc y\n");
}

TEST(AlignmentFiles, UncreatableOutputsPrintTheirLineAndLeaveNothing) {
  example ex;
  temp_dir dir;
  const std::string missing_dir = dir.file("no/such/dir/out");
  const std::string is_a_dir = dir.path;  // rename onto a directory fails
  struct row {
    std::string path;
    // Chooses the writer: the conserved-subgraph file when true, the alignment file when false.
    // Both must fail in the same way for both paths.
    bool sif;
  } rows[] = {{missing_dir, false}, {missing_dir, true}, {is_a_dir, false}, {is_a_dir, true}};
  for (const row& r : rows) {
    const std::string line =
        std::string(r.sif ? "alignment_common_subgraph_write" : "alignment_write") +
        ": Couldn't open file: " + r.path;
    testing::internal::CaptureStdout();
    const std::string error = error_of([&] {
      if (r.sif)
        alignment_common_subgraph_write(ex.a.get(), r.path.c_str(), ex.space.get());
      else
        alignment_write(ex.a.get(), r.path.c_str());
    });
    EXPECT_EQ(testing::internal::GetCapturedStdout(), line + "\n");
    EXPECT_EQ(error, line);
    EXPECT_FALSE(tavroerrorp);
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.path));
}

// A write that fails half-way (here: the file size limit, as with a full
// disk) reports the console line and leaves neither the file nor a temporary.
TEST(AlignmentFiles, FailedWritesLeaveNoFileBehind) {
  // A name has at least 23 characters, so a line with two of them takes at least 48 bytes and the
  // file close to a million, far beyond the 4096-byte limit set below.
  const int n = 20000;
  graph_ptr g = make_finished_graph(numbered_names("node_with_a_long_name_", n), {});
  alignment_ptr a(alignment_calloc(g.get(), g.get()));
  space_ptr space(compute_aux_space_malloc(g.get(), g.get()));
  temp_dir dir;
  const std::string path = dir.file("big.align");
  for (bool sif : {false, true}) {
    if (sif) {  // enough conserved edges for a large SIF file
      // A chain of 19999 edges, all conserved because the alignment is the identity of the network
      // onto itself.
      for (int v = 0; v + 1 < n; ++v) g->edges.push_back(edge_malloc(v, v + 1));
      g->n_edges = static_cast<int>(g->edges.size());
      graph_sort_edges(g.get());
      graph_finish(g.get());
      // The old space was made while the graph had no edges, so it has to be built again after
      // graph_finish.
      space.reset(compute_aux_space_malloc(g.get(), g.get()));
    }
    const std::string line =
        std::string(sif ? "alignment_common_subgraph_write" : "alignment_write") +
        ": Couldn't open file: " + path;
    // This body runs in the child process that EXPECT_EXIT starts, so the file size limit and the
    // ignored signal do not affect the later tests.
    auto limited_write = [&] {
      // By default SIGXFSZ would kill the process at the limit; ignored, the write fails with an
      // error instead, which is the path under test.
      signal(SIGXFSZ, SIG_IGN);
      struct rlimit limit;
      limit.rlim_cur = limit.rlim_max = 4096;
      setrlimit(RLIMIT_FSIZE, &limit);
      const std::string error = error_of([&] {
        if (sif)
          alignment_common_subgraph_write(a.get(), path.c_str(), space.get());
        else
          alignment_write(a.get(), path.c_str());
      });
      // The exit code carries the comparison back to the parent. _exit leaves at once without
      // running exit handlers.
      _exit(error == line ? 0 : 1);
    };
    EXPECT_EXIT(limited_write(), testing::ExitedWithCode(0), "");
    // Checked in the parent, after the child has gone: a partial file or a temporary would still
    // be in the folder.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path));
  }
}
