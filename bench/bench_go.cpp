// Gene Ontology at genome scale (bench/go_set.h): reading the ontology and
// the annotations, and the measures of an alignment with 100 shuffles.
// scripts/bench-go prints these with the load beside them and times
// tavro-cli score --go as a whole.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "carrier.h"
#include "evaluation.h"
#include "gene_ontology.h"
#include "go_set.h"
#include "graph.h"
#include "utils.h"

namespace {

// The set is resolved once, on the first call, and shared by the benchmarks of the process. Each
// benchmark makes its first call before its timed loop, so generating the files never counts as
// reading time.
const go_set_files& files() {
  static const go_set_files f = [] {
    // With TAVRO_GO_SET set, nothing is generated: the folder must already hold the five files
    // under the names go_set_write gives them.
    const char* dir = getenv("TAVRO_GO_SET");
    if (dir) {
      const std::string d = dir;
      return go_set_files{d + "/go-basic.obo", d + "/annotations.gaf", d + "/net1.el",
                          d + "/net2.el", d + "/alignment.txt"};
    }
    // The process id keeps runs at the same time in separate folders. The folder is made first
    // because go_set_write needs it to exist.
    static std::string made = "/tmp/tavro-bench-go-" + std::to_string(getpid());
    if (system(("mkdir -p " + made).c_str()) != 0) abort();
    return go_set_write(made);
  }();
  return f;
}

void BM_OntologyRead(benchmark::State& state) {
  const std::string path = files().ontology;
  for (auto _ : state) {
    const go_ontology o = go_ontology_read(path.c_str());
    benchmark::DoNotOptimize(o.ancestors.data());
    state.counters["terms"] = o.terms();
    // The mean over all terms: 900,000 stored ancestors for 45,000 terms would give 20.
    state.counters["ancestors_per_term"] =
        static_cast<double>(o.ancestors.size()) / static_cast<double>(o.terms());
  }
}
BENCHMARK(BM_OntologyRead)->Unit(benchmark::kMillisecond);

void BM_AnnotationsRead(benchmark::State& state) {
  // Parsed once ahead of the loop, so only the annotation reading is timed.
  const go_ontology o = go_ontology_read(files().ontology.c_str());
  for (auto _ : state) {
    const go_annotation_file f = go_annotations_read(files().annotations.c_str(), o, {});
    benchmark::DoNotOptimize(f.products.data());
    state.counters["rows"] = static_cast<double>(f.rows);
  }
}
BENCHMARK(BM_AnnotationsRead)->Unit(benchmark::kMillisecond);

// Matching, propagation and the measures with `shuffles` shuffles.
void BM_Evaluate(benchmark::State& state) {
  tv_console_silence quiet;
  std::unique_ptr<graph, graph_deleter> g1(graph_read(files().network1.c_str()));
  std::unique_ptr<graph, graph_deleter> g2(graph_read(files().network2.c_str()));
  const alignment_map map = alignment_map_read(files().alignment.c_str(), g1.get(), g2.get());
  const go_ontology o = go_ontology_read(files().ontology.c_str());
  const go_annotation_file f = go_annotations_read(files().annotations.c_str(), o, {});
  // Also done once before the loop, which leaves go_evaluate as the only timed call.
  const go_annotated a = go_annotate({&f}, o, g1.get(), g2.get(), {}, 0.05);
  for (auto _ : state) {
    const go_evaluation e = go_evaluate(a, map.image, static_cast<int>(state.range(0)), 1);
    benchmark::DoNotOptimize(e.observed);
    state.counters["pairs_annotated"] = static_cast<double>(e.observed.pairs_annotated);
    state.counters["shared_z"] = e.z[1];
  }
}
// The run with 0 shuffles is the baseline: if it took 5 ms and the other 205 ms, one shuffle would
// cost about 2 ms.
BENCHMARK(BM_Evaluate)->Arg(0)->Arg(100)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
