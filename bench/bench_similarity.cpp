// Node similarities as a pair list against the same values as a matrix.
//
// BM_Score/dense:0 (pair list), /dense:1 (matrix): one scoring (alignment_compute, S3
// blended with the similarities, alpha 0.5) of random alignments of a
// 20,000 x 20,000 pair (about 100,000 edges each) with 200,000 listed
// similarity pairs. The sparse list is read from a .pairs file; the matrix
// holds the same values (built in memory: as a text file it would take some
// gigabytes). Counters: storage_mb (the similarity storage itself) and
// peak_rss_mb (the process's peak; run one case per process for a fair
// figure, as scripts/bench-similarity does).
//
// BM_ReadPairs: reading that pair list (names looked up in both networks,
// both column orders).
//
// BM_PolishSimilarity/dense:0 and /dense:1: polish moves per second per thread,
// SPombe.el into RNorvegicus.el, S3 blended (alpha 0.5) with the ortholog
// list RNorvegicus-SPombe.homologene-1to1.tsv (value 1 per pair), one
// replica, 4 million moves from a random start.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "carrier.h"
#include "graph.h"
#include "polish.h"
#include "utils.h"

namespace {

double peak_rss_mb() {
  rusage use{};
  getrusage(RUSAGE_SELF, &use);
  return use.ru_maxrss / 1024.0;  // kilobytes on Linux
}

std::string temp_folder() {
  static std::string folder;
  if (folder.empty()) {
    char pattern[] = "/tmp/tavro-bench-XXXXXX";
    folder = mkdtemp(pattern);
    atexit([] { std::filesystem::remove_all(folder); });
  }
  return folder;
}

// Deterministic 64-bit draws for the synthetic pair.
struct draws {
  unsigned long long state;
  unsigned long long next() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return state >> 17;
  }
};

std::string write_network(const char* name, const char* prefix, int n, int edges, unsigned seed) {
  const std::string path = temp_folder() + "/" + name;
  std::ofstream out(path);
  draws d{seed};
  for (int i = 0; i < n; ++i) out << prefix << i << '\t' << prefix << (i + 1) % n << '\n';
  for (int k = n; k < edges; ++k) out << prefix << d.next() % n << '\t' << prefix << d.next() % n << '\n';
  return path;
}

struct big_pair {
  static constexpr int n = 20000, listed = 200000;
  graph* g1 = nullptr;
  graph* g2 = nullptr;
  std::string pairs_path;
  big_pair() {
    const std::string p1 = write_network("big1.el", "a", n, 100000, 3);
    const std::string p2 = write_network("big2.el", "b", n, 100000, 5);
    g1 = graph_read(p1.c_str());
    g2 = graph_read(p2.c_str());
    pairs_path = temp_folder() + "/big.pairs";
    std::ofstream out(pairs_path);
    draws d{11};
    for (int k = 0; k < listed; ++k)
      out << 'a' << d.next() % n << ' ' << 'b' << d.next() % n << ' ' << (d.next() % 1000) / 10.0
          << '\n';
  }
};

big_pair& big() {
  static big_pair p;
  return p;
}

void BM_Score(benchmark::State& state) {
  big_pair& p = big();
  const bool dense = state.range(0) != 0;
  similarity_options o;
  o.format = similarity_format::pairs;
  std::unique_ptr<carrier, void (*)(carrier*)> context(
      carrier_create(p.g1, p.g2, 2, 0.5f, p.pairs_path.c_str(), o), carrier_delete);
  double storage = static_cast<double>(context->sparse->bytes());
  if (dense) {
    // The same values as a matrix, read from the lists' tables.
    const size_t n1 = p.g1->n_vertices, n2 = p.g2->n_vertices;
    context->node_scores = new float[n1 * n2]();
    for (size_t i = 0; i < n1; ++i)
      for (uint32_t k = context->sparse->row_start[i]; k < context->sparse->row_start[i + 1]; ++k)
        if (context->sparse->slots[k].column >= 0)
          context->node_scores[i * n2 + context->sparse->slots[k].column] =
              context->sparse->slots[k].value;
    delete context->sparse;
    context->sparse = nullptr;
    storage = static_cast<double>(n1 * n2 * sizeof(float));
  }
  std::unique_ptr<compute_aux_space, void (*)(compute_aux_space*)> space(
      compute_aux_space_malloc(p.g1, p.g2), compute_aux_space_delete);
  std::vector<std::unique_ptr<alignment, void (*)(alignment*)>> members;
  tv_srand(1);
  for (int k = 0; k < 16; ++k) {
    members.emplace_back(alignment_calloc(p.g1, p.g2), alignment_delete);
    alignment_randomize(members.back().get());
  }
  size_t k = 0;
  float sink = 0;
  for (auto _ : state) {
    alignment_compute(members[k++ % members.size()].get(), context.get(), space.get());
    sink += members[(k - 1) % members.size()]->node_score;
  }
  benchmark::DoNotOptimize(sink);
  state.counters["storage_mb"] = storage / (1024.0 * 1024.0);
  state.counters["peak_rss_mb"] = peak_rss_mb();
}
BENCHMARK(BM_Score)->ArgName("dense")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Reading the 200,000-line pair list of BM_Score into its tables.
void BM_ReadPairs(benchmark::State& state) {
  big_pair& p = big();
  similarity_options o;
  o.format = similarity_format::pairs;
  for (auto _ : state) {
    carrier* context = carrier_create(p.g1, p.g2, 2, 0.5f, p.pairs_path.c_str(), o);
    benchmark::DoNotOptimize(context->sparse->pairs);
    carrier_delete(context);
  }
  state.SetItemsProcessed(state.iterations() * big_pair::listed);
}
BENCHMARK(BM_ReadPairs)->Unit(benchmark::kMillisecond);

void BM_PolishSimilarity(benchmark::State& state) {
  const bool dense = state.range(0) != 0;
  std::unique_ptr<graph, void (*)(graph*)> g1(graph_read(TAVRO_DATA_DIR "/SPombe.el"),
                                             graph_delete);
  std::unique_ptr<graph, void (*)(graph*)> g2(graph_read(TAVRO_DATA_DIR "/RNorvegicus.el"),
                                             graph_delete);
  // The ortholog list with a value of 1 per pair (rat names first: read swapped).
  const std::string pairs = temp_folder() + "/orthologs.pairs";
  {
    std::ifstream in(TAVRO_DATA_DIR "/RNorvegicus-SPombe.homologene-1to1.tsv");
    std::ofstream out(pairs);
    std::string a, b;
    while (in >> a >> b) out << a << '\t' << b << "\t1\n";
  }
  std::unique_ptr<carrier, void (*)(carrier*)> context(
      carrier_create(g1.get(), g2.get(), 2, 0.5f, pairs.c_str()), carrier_delete);
  if (dense) {
    const size_t n1 = g1->n_vertices, n2 = g2->n_vertices;
    context->node_scores = new float[n1 * n2];
    context->n2 = static_cast<int>(n2);
    for (size_t i = 0; i < n1; ++i)
      for (size_t v = 0; v < n2; ++v)
        context->node_scores[i * n2 + v] = context->sparse->lookup((int)i, (int)v);
    delete context->sparse;
    context->sparse = nullptr;
  }
  std::unique_ptr<alignment, void (*)(alignment*)> a(alignment_calloc(g1.get(), g2.get()),
                                                     alignment_delete);
  tv_srand(2024);
  alignment_randomize(a.get());
  const std::vector<int> start = a->perm->values;
  polish_options options;
  options.iterations = 4000000;
  options.threads = 1;
  options.seed = 1;
  long long moves = 0;
  double fitness = 0;
  for (auto _ : state) {
    a->perm->values = start;
    const polish_result r = polish_alignment(a.get(), context.get(), options);
    moves += r.moves;
    fitness = r.fitness_after;
  }
  state.counters["moves_per_second_per_thread"] =
      benchmark::Counter(static_cast<double>(moves), benchmark::Counter::kIsRate);
  state.counters["fitness"] = fitness;
}
BENCHMARK(BM_PolishSimilarity)
    ->ArgName("dense")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
