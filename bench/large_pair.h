// A pair of networks of the size users align (yeast into worm): Network 1
// with 5,600 nodes and 127,000 edges, Network 2 with 7,000 nodes and 21,000
// edges, written as edge lists from a fixed seed. The same bytes on every
// machine, so benchmarks need no large files in the repository.
#ifndef TAVRO_BENCH_LARGE_PAIR_H
#define TAVRO_BENCH_LARGE_PAIR_H

#include <cstdint>
#include <string>
#include <utility>

struct graph;

struct large_pair_sizes {
  int n1 = 5600, e1 = 127000;
  int n2 = 7000, e2 = 21000;
};

struct large_pair_files {
  std::string network1, network2;
};

// Writes DIR/large1.el and DIR/large2.el (DIR must exist) and returns their
// paths. Network 2 grows by duplication and divergence; Network 1 is the
// subgraph of Network 2 induced by a sample of its nodes, made denser by
// closing triangles and by links to well-connected nodes, so that it has hubs
// and a good alignment into Network 2 exists. Every node has an edge, no pair
// is listed twice and there are no self-loops. Throws std::runtime_error when
// a file cannot be written or the sizes cannot be met.
large_pair_files large_pair_write(const std::string& dir, const large_pair_sizes& sizes = {},
                                  std::uint64_t seed = 20261223);

// The default pair made in a fresh temporary directory and read with
// graph_read (Network 1 first); the directory is removed afterwards.
std::pair<graph*, graph*> large_pair_read();

#endif
