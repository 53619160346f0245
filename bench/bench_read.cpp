// Reading networks: generated edge lists, SIF and .gw files of 10,000 nodes
// and 200,000 edges, twice and four times that (time should grow linearly),
// and the real networks.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "graph.h"

namespace {

// Measures how fast network files are parsed, on generated files in three formats and on real edge
// lists. BM_ReadGenerated asks the global files object for a path, which calls make_network on the
// first request for a size and format and returns the stored path afterwards. run then reads that
// file once per iteration through read_once and derives throughput from its size. The generated
// files stay on disk until files is destroyed at exit.
enum class format { edge_list, sif, gw };

// Writes a random network with distinct edges, names like "P0012345".
std::string make_network(int n_nodes, int n_edges, format f) {
  // Indexed by the value of format, as is the cache in generated_files::get, so the enumerators
  // and these endings must keep the same order.
  static const char* const endings[] = {".el", ".sif", ".gw"};
  std::string path = "/tmp/tavro-bench-" + std::to_string(getpid()) + "-" +
                     std::to_string(n_nodes) + endings[static_cast<int>(f)];
  // The fixed seed gives the three formats of one size the same edges, so their times can be
  // compared.
  std::mt19937_64 random(12345);
  std::uniform_int_distribution<int> node(0, n_nodes - 1);
  std::unordered_set<unsigned long long> seen;
  std::vector<std::pair<int, int>> edges;
  while (static_cast<int>(edges.size()) < n_edges) {
    int u = node(random), v = node(random);
    if (u == v) continue;
    // Puts the smaller node in the high 32 bits, so 7-3 and 3-7 both give 3 * 2^32 + 7 =
    // 12884901895 and the second is rejected.
    unsigned long long key = (static_cast<unsigned long long>(std::min(u, v)) << 32) |
                             static_cast<unsigned>(std::max(u, v));
    if (seen.insert(key).second) edges.emplace_back(u, v);
  }
  FILE* out = fopen(path.c_str(), "w");
  if (!out) abort();
  if (f == format::gw) {
    fprintf(out, "LEDA.GRAPH\nstring\nshort\n-2\n%d\n", n_nodes);
    for (int i = 0; i < n_nodes; ++i) fprintf(out, "|{P%07d}|\n", i);
    fprintf(out, "%d\n", n_edges);
    // Edges in this format refer to nodes by their place in the list above, counted from 1, hence
    // the + 1.
    for (auto& e : edges) fprintf(out, "%d %d 0 |{}|\n", e.first + 1, e.second + 1);
  } else {
    // These formats have no node list, so a node that no edge drew would be absent from the file.
    for (auto& e : edges)
      fprintf(out, f == format::sif ? "P%07d pp P%07d\n" : "P%07d\tP%07d\n", e.first, e.second);
  }
  fclose(out);
  return path;
}

// Temporary files made once, removed at exit.
struct generated_files {
  std::vector<std::string> paths;
  ~generated_files() {
    for (auto& p : paths) unlink(p.c_str());
  }
  const std::string& get(int scale, format f) {
    // The first index is the scale itself, so only 0 to 4 fit; a larger Arg below needs a larger
    // array.
    static std::string cache[5][3];
    std::string& path = cache[scale][static_cast<int>(f)];
    if (path.empty()) {
      path = make_network(10000 * scale, 200000 * scale, f);
      // The destructor works from this separate list, which gets each path once, when its file is
      // made.
      paths.push_back(path);
    }
    return path;
  }
};
generated_files files;

long file_size(const std::string& path) {
  FILE* in = fopen(path.c_str(), "r");
  // A size of 0 here makes the reported throughput 0 instead of stopping the program.
  if (!in) return 0;
  fseek(in, 0, SEEK_END);
  long size = ftell(in);
  fclose(in);
  return size;
}

// What graph_read does, minus its console line.
void read_once(const std::string& path, format f, benchmark::State& state) {
  FILE* in = fopen(path.c_str(), "r");
  if (!in) {
    state.SkipWithError("cannot open the network file");
    return;
  }
  // Freed on return, inside the timed loop, so each iteration also pays for deleting the graph.
  std::unique_ptr<graph, void (*)(graph*)> g(graph_malloc(), graph_delete);
  if (f == format::gw) {
    // Both calls share one file position: the edges follow the nodes, so the vertices must be read
    // first.
    graph_read_vertices(g.get(), in, path.c_str());
    graph_read_edges(g.get(), in, path.c_str());
  } else if (f == format::sif) {
    graph_sif_read(g.get(), in, path.c_str());
  } else {
    graph_edge_list_read(g.get(), in, path.c_str());
  }
  fclose(in);
  state.counters["vertices"] = g->n_vertices;
  state.counters["edges"] = g->n_edges;
  benchmark::DoNotOptimize(g->edges.data());
}

void run(benchmark::State& state, const std::string& path, format f) {
  for (auto _ : state) read_once(path, f, state);
  // An edge-list line takes 18 bytes, so the smallest file has 3,600,000 and ten iterations count
  // as 36,000,000. The size is looked up after the loop, outside the timing.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * file_size(path));
}

void BM_ReadGenerated(benchmark::State& state, format f) {
  run(state, files.get(static_cast<int>(state.range(0)), f), f);
}

void BM_ReadReal(benchmark::State& state, const char* name) {
  run(state, std::string(TAVRO_DATA_DIR) + "/" + name, format::edge_list);
}

}  // namespace

// Argument: size multiple of 10,000 nodes / 200,000 edges.
BENCHMARK_CAPTURE(BM_ReadGenerated, edge_list, format::edge_list)
    ->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadGenerated, sif, format::sif)
    ->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadGenerated, gw, format::gw)
    ->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadReal, SPombe, "SPombe.el")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadReal, RNorvegicus, "RNorvegicus.el")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadReal, RNorvegicus_BioGRID, "RNorvegicus-BioGRID4.4.222.el")
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
