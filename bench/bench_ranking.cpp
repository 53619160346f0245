// The ranking of 15,000 members (the form's population) as the driver thread
// does it after every generation, with distinct scores, half of them tied at
// the top (a population closing in on its best) and all of them tied.
// Reports milliseconds per ranking.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "genetic.h"
#include "graph.h"
#include "utils.h"

namespace {

constexpr int kMembers = 15000;

float score_of(int shape, int i, unsigned* state) {
  *state = *state * 1103515245u + 12345u;
  const float random = static_cast<float>((*state >> 8) & 0xffffff) / 16777216.0f;
  if (shape == 1) return i % 2 ? 0.75f : random * 0.5f;
  if (shape == 2) return 0.25f;
  return random;
}

void BM_Ranking(benchmark::State& state) {
  const int shape = static_cast<int>(state.range(0));
  std::vector<std::unique_ptr<alignment>> records;
  std::vector<alignment*> members;
  unsigned seed = 7;
  for (int i = 0; i < kMembers; ++i) {
    records.push_back(std::make_unique<alignment>());
    records.back()->score = score_of(shape, i, &seed);
    members.push_back(records.back().get());
  }
  std::vector<alignment*> work;
  tv_srand(1);
  for (auto _ : state) {
    state.PauseTiming();
    work = members;
    state.ResumeTiming();
    quick_locally_insertion(work.data(), nullptr, kMembers);
    benchmark::DoNotOptimize(work.data());
  }
  state.SetLabel(shape == 0 ? "distinct" : shape == 1 ? "half tied at the top" : "all tied");
}

}  // namespace

BENCHMARK(BM_Ranking)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
