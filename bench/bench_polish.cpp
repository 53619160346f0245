// Moves the polish evaluates per second per thread (counter
// moves_per_second_per_thread), SPombe.el (Network 1) into RNorvegicus.el
// (Network 2), S3, from a random start over a whole cooling schedule of
// 4 million moves per replica. Setting up (pair sets, calibration, the two
// full scorings) is inside the timing; it is under 1% of it.
//   BM_Polish/1/0: one replica      BM_Polish/4/0: a replica exchange of four
//   BM_Polish/1/1: S3 blended with a node-similarity matrix (alpha 0.5)
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "carrier.h"
#include "graph.h"
#include "polish.h"
#include "utils.h"

namespace {

struct fixture {
  graph* g1 = nullptr;
  graph* g2 = nullptr;
  alignment* a = nullptr;
  std::vector<int> start;
  ~fixture() {
    alignment_delete(a);
    graph_delete(g1);
    graph_delete(g2);
  }
};

fixture& real_pair() {
  static fixture f;
  if (!f.g1) {
    f.g1 = graph_read(TAVRO_DATA_DIR "/SPombe.el");
    f.g2 = graph_read(TAVRO_DATA_DIR "/RNorvegicus.el");
    f.a = alignment_calloc(f.g1, f.g2);
    tv_srand(2024);
    alignment_randomize(f.a);
    f.start = f.a->perm->values;
  }
  return f;
}

void BM_Polish(benchmark::State& state) {
  fixture& f = real_pair();
  const int threads = (int)state.range(0);
  carrier context;
  context.edge_measure = 2;
  if (state.range(1)) {
    size_t entries = (size_t)f.g1->n_vertices * f.g2->n_vertices;
    context.has_node_scores = 1;
    context.alpha = 0.5f;
    context.n2 = f.g2->n_vertices;
    context.node_scores = new float[entries];
    tv_srand(7);
    for (size_t k = 0; k < entries; k++) context.node_scores[k] = (float)tv_rand() / TV_RAND_MAX;
  }
  polish_options options;
  options.iterations = 4000000;
  options.threads = threads;
  options.seed = 1;
  long long moves = 0;
  double fitness = 0;
  for (auto _ : state) {
    f.a->perm->values = f.start;
    polish_result r = polish_alignment(f.a, &context, options);
    moves += r.moves;
    fitness = r.fitness_after;
  }
  state.counters["moves_per_second_per_thread"] =
      benchmark::Counter((double)moves / threads, benchmark::Counter::kIsRate);
  state.counters["fitness"] = fitness;
}

BENCHMARK(BM_Polish)
    ->Args({1, 0})
    ->Args({4, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
