// One generation step (roulette, crossover of the children, scoring and
// ranking) of SPombe into RNorvegicus with a population of 2,000 and half of
// it elite, at 1, 2, 4, 8 threads and the processor count. Reports seconds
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

#include "carrier.h"
#include "genetic.h"
#include "graph.h"
#include "utils.h"

namespace {

struct networks {
  graph* g1 = nullptr;
  graph* g2 = nullptr;
  carrier* context = nullptr;
  networks() {
    const std::string dir = TAVRO_DATA_DIR;
    g1 = graph_read((dir + "/SPombe.el").c_str());
    g2 = graph_read((dir + "/RNorvegicus.el").c_str());
    context = carrier_create(g1, g2, 2, 0.5f, nullptr);
  }
  ~networks() {
    carrier_delete(context);
    graph_delete(g1);
    graph_delete(g2);
  }
};

networks& shared() {
  static networks n;
  return n;
}

std::map<int, double> seconds_by_threads;

double process_cpu_seconds() {
  rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

void BM_GenerationStep(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  networks& n = shared();
  constexpr int kSize = 2000;
  tv_srand(1);
  std::unique_ptr<population, void (*)(population*)> pop(
      population_random(n.context, kSize, kSize / 2, n.g1, n.g2, threads), population_delete);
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
  seconds_by_threads[threads] = per_generation;
  state.counters["s_per_gen"] = per_generation;
  state.counters["cpu_s_per_gen"] = cpu / static_cast<double>(state.iterations());
  state.counters["cores_used"] = cpu / total;
  if (seconds_by_threads.count(1)) {
    const double speedup = seconds_by_threads[1] / per_generation;
    state.counters["speedup"] = speedup;
    state.counters["efficiency"] = speedup / threads;
  }
  state.counters["best"] = pop->members[0]->score;
}

void thread_counts(benchmark::internal::Benchmark* b) {
  const int cores = std::max(1, numprocs());
  for (int t : {1, 2, 4, 8})
    if (t <= cores) b->Arg(t);
  if (cores != 1 && cores != 2 && cores != 4 && cores != 8) b->Arg(cores);
}

BENCHMARK(BM_GenerationStep)
    ->Apply(thread_counts)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(20);  // the same generations 1..20 from the same start at every count

}  // namespace

BENCHMARK_MAIN();
