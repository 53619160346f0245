// A genome-scale Gene Ontology set made from a fixed seed: an ontology of
// 45,000 terms (three namespaces, is_a and part_of, alt_ids, obsolete terms),
// two networks of 20,000 proteins, an alignment of them and a GAF of 200,000
// annotation rows over both, for the GO benchmarks (scripts/bench-go).
#ifndef TAVRO_BENCH_GO_SET_H
#define TAVRO_BENCH_GO_SET_H

#include <string>

struct go_set_files {
  std::string ontology, annotations, network1, network2, alignment;
};
// Writes the files into `dir` (which must exist); the same bytes every time.
go_set_files go_set_write(const std::string& dir, int terms = 45000, int proteins = 20000,
                          int annotations = 200000);

#endif
