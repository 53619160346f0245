// Cost of one cycle crossover per element, at growing degrees. The figure to
// watch is ns_per_element: it should stay flat as the degree grows.
#include <benchmark/benchmark.h>

#include <memory>

#include "permutation.h"
#include "utils.h"

namespace {

using perm_ptr = std::unique_ptr<permutation, void (*)(permutation*)>;

perm_ptr random_perm(int n) {
  perm_ptr p(permutation_calloc(n), permutation_delete);
  permutation_randomize(p.get());
  return p;
}

// parent2 is parent1 after `swaps` random transpositions (0: unrelated
// parents), so that late generations, where parents differ in few places and
// the quotient has many fixed points, are measured too.
void run(benchmark::State& state, int swaps_per_thousand) {
  const int n = static_cast<int>(state.range(0));
  // Each draw is at most 32767: build positions from two draws.
  auto index = [n] { return static_cast<int>((tv_rand() * 32768LL + tv_rand()) % n); };
  tv_srand(12345);
  perm_ptr p1 = random_perm(n);
  perm_ptr p2 = random_perm(n);
  if (swaps_per_thousand > 0) {
    p2->values = p1->values;
    const long swaps = static_cast<long>(n) * swaps_per_thousand / 1000;
    for (long s = 0; s < swaps; ++s) swap(&p2->values[index()], &p2->values[index()]);
  }
  perm_ptr child(permutation_calloc(n), permutation_delete);
  std::unique_ptr<tensor_aux_space, void (*)(tensor_aux_space*)> aux(tensor_aux_space_malloc(n),
                                                                     tensor_aux_space_delete);
  for (auto _ : state) {
    tensor(child.get(), p1.get(), p2.get(), aux.get());
    benchmark::DoNotOptimize(child->values.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * n);
  state.counters["ns_per_element"] =
      benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate |
                                                     benchmark::Counter::kInvert);
}

void BM_tensor_random_parents(benchmark::State& state) { run(state, 0); }
void BM_tensor_close_parents(benchmark::State& state) { run(state, 20); }

BENCHMARK(BM_tensor_random_parents)->Arg(1000)->Arg(10000)->Arg(100000);
BENCHMARK(BM_tensor_close_parents)->Arg(1000)->Arg(10000)->Arg(100000);

}  // namespace

BENCHMARK_MAIN();
