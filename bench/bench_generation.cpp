// One generation step (roulette, crossover of the children, scoring and
// ranking), at 1, 2, 4, 8 threads and the processor count, of
//   spombe: SPombe into RNorvegicus, population 2,000, half of it elite;
//   large:  the large pair (large_pair.h), the form's population of 15,000
//           with 7,500 elite; minutes_per_2000 extrapolates the form's run. Reports seconds
// per generation and the speedup over one thread, and the processor time
// the whole process spent per generation: when cores_used stays below the
// thread count, the threads were waiting for a processor (a busy machine),
// not for each other.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "carrier.h"
#include "genetic.h"
#include "graph.h"
#include "large_pair.h"
#include "utils.h"

namespace {

struct networks {
  graph* g1 = nullptr;
  graph* g2 = nullptr;
  carrier* context = nullptr;
  explicit networks(std::pair<graph*, graph*> pair) : g1(pair.first), g2(pair.second) {
    context = carrier_create(g1, g2, 2, 0.5f, nullptr);
  }
  ~networks() {
    carrier_delete(context);
    graph_delete(g1);
    graph_delete(g2);
  }
};

networks& spombe() {
  const std::string dir = TAVRO_DATA_DIR;
  static networks n(
      {graph_read((dir + "/SPombe.el").c_str()), graph_read((dir + "/RNorvegicus.el").c_str())});
  return n;
}

networks& large() {
  static networks n(large_pair_read());
  return n;
}

std::map<std::pair<int, int>, double> seconds_by_case;

double process_cpu_seconds() {
  rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

void run_steps(benchmark::State& state, networks& n, int size, int which) {
  const int threads = static_cast<int>(state.range(0));
  tv_srand(1);
  std::unique_ptr<population, void (*)(population*)> pop(
      population_random(n.context, size, size / 2, n.g1, n.g2, threads), population_delete);
  pop->seed = 1;
  int generation = 0;
  double total = 0, cpu = 0;
  for (auto _ : state) {
    const double cpu_start = process_cpu_seconds();
    const auto start = std::chrono::steady_clock::now();
    population_step_roulette(pop.get(), n.context, ++generation);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    cpu += process_cpu_seconds() - cpu_start;
  }
  const double per_generation = total / static_cast<double>(state.iterations());
  seconds_by_case[{which, threads}] = per_generation;
  state.counters["s_per_gen"] = per_generation;
  state.counters["minutes_per_2000"] = per_generation * 2000 / 60;
  state.counters["cpu_s_per_gen"] = cpu / static_cast<double>(state.iterations());
  state.counters["cores_used"] = cpu / total;
  if (seconds_by_case.count({which, 1})) {
    const double speedup = seconds_by_case[{which, 1}] / per_generation;
    state.counters["speedup"] = speedup;
    state.counters["efficiency"] = speedup / threads;
  }
  state.counters["best"] = pop->members[0]->score;
}

void thread_counts(benchmark::internal::Benchmark* b) {
  const int cores = default_threads();
  for (int t : {1, 2, 4, 8})
    if (t <= cores) b->Arg(t);
  if (cores != 1 && cores != 2 && cores != 4 && cores != 8) b->Arg(cores);
}

void BM_GenerationStep(benchmark::State& state) { run_steps(state, spombe(), 2000, 0); }
void BM_GenerationStepLarge(benchmark::State& state) { run_steps(state, large(), 15000, 1); }

BENCHMARK(BM_GenerationStep)
    ->Apply(thread_counts)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(20);  // the same generations 1..20 from the same start at every count
BENCHMARK(BM_GenerationStepLarge)
    ->Apply(thread_counts)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
