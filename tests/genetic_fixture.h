// Small networks for the genetic-algorithm tests, written as edge lists into
// a temporary folder and read back with graph_read.
#ifndef TAVRO_TESTS_GENETIC_FIXTURE_H
#define TAVRO_TESTS_GENETIC_FIXTURE_H

#include <cstdio>
#include <memory>
#include <string>

#include "carrier.h"
#include "genetic.h"
#include "graph.h"
#include "support.h"

using graph_ptr = test_graph_ptr;
using carrier_ptr = test_ptr<carrier>;
using population_ptr = test_ptr<population>;

// Edge list of a ring of n nodes named prefix0.. with a few chords, so that
// every node appears and alignments differ in their scores.
inline std::string ring_edge_list(const char* prefix, int n, int chords, unsigned state) {
  std::string text;
  char line[128];
  for (int i = 0; i < n; ++i) {
    snprintf(line, sizeof line, "%s%d\t%s%d\n", prefix, i, prefix, (i + 1) % n);
    text += line;
  }
  for (int k = 0; k < chords; ++k) {
    state = state * 1103515245u + 12345u;
    int a = static_cast<int>((state >> 8) % n);
    state = state * 1103515245u + 12345u;
    int b = static_cast<int>((state >> 8) % n);
    if (a == b || (a + 1) % n == b || (b + 1) % n == a) continue;
    snprintf(line, sizeof line, "%s%d\t%s%d\n", prefix, a, prefix, b);
    text += line;
  }
  return text;
}

// Two small networks (N1 <= N2), read, with an S3 run context.
struct small_pair {
  temp_dir dir;
  std::string path1, path2;
  graph_ptr g1, g2;
  carrier_ptr context;
  explicit small_pair(int n1 = 12, int n2 = 15, bool chords = true, int measure = 2) {
    path1 = dir.write("net1.el", ring_edge_list("a", n1, chords ? n1 : 0, 7u));
    path2 = dir.write("net2.el", ring_edge_list("b", n2, chords ? n2 : 0, 11u));
    g1.reset(graph_read(path1.c_str()));
    g2.reset(graph_read(path2.c_str()));
    context.reset(carrier_create(g1.get(), g2.get(), measure, 0.5f, nullptr));
  }
};

#endif
