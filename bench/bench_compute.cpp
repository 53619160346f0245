// Cost of scoring one alignment (the inner loop of the search), in
// nanoseconds per edge entry of both networks (counter ns_per_edge_entry),
// without and with a node-similarity matrix, and of laying out the composite
// graph (done once per run, for the conserved-subgraph file).
//   real:      SPombe.el (Network 1) into RNorvegicus.el (Network 2)
//   synthetic: 2,400 nodes / 16,000 edges into 9,100 nodes / 41,000 edges
//   large:     the large pair of large_pair.h (5,600 / 127,000 into 7,000 / 21,000)
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "carrier.h"
#include "graph.h"
#include "large_pair.h"
#include "permutation.h"
#include "utils.h"

namespace {

// Times scoring and composite-graph layout on three network pairs, each held in a fixture that is
// built on first use and kept until exit. A pair function reads or generates both graphs, then
// finish adds the workspace, the random alignments and the score matrix. The two run functions
// cycle through those alignments, pass the fixture's one shared workspace to every call and hand
// the elapsed time to report. A fixture owns its raw pointers, so it must not be copied.
struct fixture {
  graph* g1 = nullptr;
  graph* g2 = nullptr;
  compute_aux_space* space = nullptr;
  std::vector<alignment*> alignments;  // a few random permutations, cycled
  std::vector<float> scores;           // a node-similarity matrix
  // Alignments and workspace go first because they were made from the graphs, which are deleted
  // last.
  ~fixture() {
    for (alignment* a : alignments) alignment_delete(a);
    compute_aux_space_delete(space);
    graph_delete(g1);
    graph_delete(g2);
  }
};

// Needs both graphs set, since everything here is made from them. Reseeding fixes where the draws
// start, whichever seed random_graph left behind.
void finish(fixture* f) {
  f->space = compute_aux_space_malloc(f->g1, f->g2);
  tv_srand(2024);
  for (int k = 0; k < 16; ++k) {
    alignment* a = alignment_calloc(f->g1, f->g2);
    alignment_randomize(a);
    f->alignments.push_back(a);
  }
  // Widened before multiplying, so the product is formed in size_t; the synthetic pair needs 2,400
  // * 9,100 = 21,840,000 floats.
  const size_t entries = static_cast<size_t>(f->g1->n_vertices) * f->g2->n_vertices;
  f->scores.resize(entries);
  for (size_t k = 0; k < entries; ++k) f->scores[k] = static_cast<float>(tv_rand()) / TV_RAND_MAX;
}

// Picks m distinct undirected edges by redrawing loops and repeats, so m must not exceed n * (n -
// 1) / 2 or the loop never ends. 2,400 nodes allow 2,878,800 pairs, so 16,000 edges need few
// redraws.
graph* random_graph(int n, int m, unsigned int seed) {
  tv_srand(seed);
  // Joins two draws because one alone, at most 32767, would favour low nodes: with n = 9,100 it
  // would reach nodes 0 to 5467 in four ways and the others in three.
  auto draw = [] { return (static_cast<unsigned int>(tv_rand()) << 15) | tv_rand(); };
  graph* g = graph_malloc();
  graph_vertex_malloc(g, n);
  for (int i = 0; i < n; ++i) {
    vertex* v = vertex_malloc(("v" + std::to_string(i)).c_str(), i);
    g->vertex_by_name[i] = v;
    g->vertex_by_number[i] = v;
  }
  std::set<std::pair<int, int>> seen;
  std::vector<std::pair<int, int>> pairs;
  while (static_cast<int>(pairs.size()) < m) {
    int x = static_cast<int>(draw() % n), y = static_cast<int>(draw() % n);
    if (x == y) continue;
    // Smaller end first, so that 7-3 and 3-7 become one entry in seen and count once.
    if (x > y) std::swap(x, y);
    if (seen.insert({x, y}).second) pairs.push_back({x, y});
  }
  graph_edge_malloc(g, m);
  for (int e = 0; e < m; ++e) g->edges[e] = edge_malloc(pairs[e].first, pairs[e].second);
  graph_sort_vertices(g);
  graph_sort_edges(g);
  graph_finish(g);
  return g;
}

// The static keeps the pair between calls: the library may enter a benchmark function several
// times while choosing an iteration count, and the node-score benchmark uses the same pair.
fixture* real_pair() {
  static std::unique_ptr<fixture> f;
  if (!f) {
    f.reset(new fixture);
    f->g1 = graph_read(TAVRO_DATA_DIR "/SPombe.el");
    f->g2 = graph_read(TAVRO_DATA_DIR "/RNorvegicus.el");
    finish(f.get());
  }
  return f.get();
}

fixture* synthetic_pair() {
  static std::unique_ptr<fixture> f;
  if (!f) {
    f.reset(new fixture);
    f->g1 = random_graph(2400, 16000, 11);
    f->g2 = random_graph(9100, 41000, 12);
    finish(f.get());
  }
  return f.get();
}

fixture* large_pair() {
  static std::unique_ptr<fixture> f;
  if (!f) {
    f.reset(new fixture);
    std::tie(f->g1, f->g2) = large_pair_read();
    finish(f.get());
  }
  return f.get();
}

// ns_per_edge_entry is the time of the loop over its iterations and over the
// E1 + E2 edge entries, in nanoseconds (a plain number, no unit suffix).
void report(benchmark::State& state, const fixture* f, double seconds) {
  // For the synthetic pair this is 16,000 + 41,000 = 57,000, so 1,000 iterations in 0.057 s come
  // to 1 ns per entry.
  const double entries = static_cast<double>(f->g1->n_edges) + f->g2->n_edges;
  state.counters["edge_entries"] = entries;
  if (state.iterations() > 0)
    state.counters["ns_per_edge_entry"] =
        seconds * 1e9 / (static_cast<double>(state.iterations()) * entries);
}

void run_compute(benchmark::State& state, fixture* f, bool node_scores) {
  carrier context;
  context.edge_measure = 2;
  if (node_scores) {
    context.has_node_scores = 1;
    context.node_scores = f->scores.data();
    context.alpha = 0.5f;
  }
  size_t k = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    // Steps through the 16 alignments and wraps, iteration 16 taking number 0 again, so the figure
    // does not rest on a single permutation.
    alignment* a = f->alignments[k++ % f->alignments.size()];
    alignment_compute(a, &context, f->space);
    benchmark::DoNotOptimize(a->score);
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  context.node_scores = nullptr;  // owned by the fixture
  report(state, f, elapsed.count());
}

void run_composite(benchmark::State& state, fixture* f) {
  size_t k = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    alignment_composite_graph(f->alignments[k++ % f->alignments.size()], f->space);
    // Makes the compiler treat memory as read here, so writes made by the layout cannot be dropped
    // as unused.
    benchmark::ClobberMemory();
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  report(state, f, elapsed.count());
}

// The fixture is an argument, so it is complete before the run function starts its clock; the same
// holds for the benchmarks below.
void BM_compute_real(benchmark::State& s) { run_compute(s, real_pair(), false); }
void BM_compute_synthetic(benchmark::State& s) { run_compute(s, synthetic_pair(), false); }
void BM_compute_large(benchmark::State& s) { run_compute(s, large_pair(), false); }
void BM_compute_real_node_scores(benchmark::State& s) { run_compute(s, real_pair(), true); }
void BM_compute_synthetic_node_scores(benchmark::State& s) {
  run_compute(s, synthetic_pair(), true);
}
void BM_composite_graph_real(benchmark::State& s) { run_composite(s, real_pair()); }
void BM_composite_graph_synthetic(benchmark::State& s) { run_composite(s, synthetic_pair()); }

}  // namespace

BENCHMARK(BM_compute_real);
BENCHMARK(BM_compute_synthetic);
BENCHMARK(BM_compute_large);
BENCHMARK(BM_compute_real_node_scores);
BENCHMARK(BM_compute_synthetic_node_scores);
BENCHMARK(BM_composite_graph_real);
BENCHMARK(BM_composite_graph_synthetic);

BENCHMARK_MAIN();
