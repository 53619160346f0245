// make-dense-pairs [--nodes N] [--seed S] SOURCE DIR: the densest part of
// about N nodes (default 1000) of the network SOURCE as DIR/dense.el, and
// three copies of it with known answers (planted_pair.h): DIR/dense-add10.el
// and DIR/dense-add15.el with 10% and 15% extra edges between any nodes,
// DIR/dense-near10.el with 10% extra edges between nodes at distance 2, each
// with its true mapping in DIR/NAME.truth. Run by scripts/make-dense-pairs.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "graph.h"
#include "planted_pair.h"

int main(int argc, char** argv) {
  int size = 1000;
  std::uint64_t seed = 20261224;
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--nodes" && i + 1 < argc) {
      size = atoi(argv[++i]);
    } else if (arg == "--seed" && i + 1 < argc) {
      seed = strtoull(argv[++i], nullptr, 10);
    } else {
      paths.push_back(arg);
    }
  }
  if (paths.size() != 2 || size < 2) {
    fprintf(stderr, "Usage: %s [--nodes N] [--seed S] SOURCE DIR\n", argv[0]);
    return 2;
  }
  try {
    graph* source = graph_read(paths[0].c_str());
    const std::vector<int> part = planted_densest_part(source->view, size);
    std::vector<int> place(source->n_vertices, -1);
    std::vector<std::string> names;
    for (int v : part) {
      place[v] = static_cast<int>(names.size());
      names.push_back(source->vertex_by_number[v]->name);
    }
    simple_graph g1(static_cast<int>(part.size()));
    for (std::uint64_t pair : source->view.pairs) {
      const int a = place[static_cast<int>(pair >> 32)], b = place[static_cast<int>(pair & 0xffffffffu)];
      if (a >= 0 && b >= 0) g1.add(a, b);
    }
    graph_delete(source);
    const std::string dir = paths[1];
    planted_write_network(dir + "/dense.el", g1, names, seed);
    printf("%s/dense.el: %d nodes, %zu edges, average degree %.2f\n", dir.c_str(), g1.size(),
           g1.edges.size(), 2.0 * static_cast<double>(g1.edges.size()) / g1.size());
    struct copy {
      const char* name;
      planted_noise noise;
    };
    const copy copies[] = {{"dense-add10", {0.10, 0, false}},
                           {"dense-add15", {0.15, 0, false}},
                           {"dense-near10", {0.10, 0, true}}};
    std::uint64_t copy_seed = seed;
    for (const copy& c : copies) {
      const std::string stem = dir + "/" + c.name;
      const planted_counts counts =
          planted_copy_write(g1, names, c.noise, stem + ".el", stem + ".truth", "d", ++copy_seed);
      printf("%s.el: %d nodes, %d edges (%d added%s), truth %s.truth\n", stem.c_str(), counts.nodes,
             counts.edges, counts.added, c.noise.near ? " at distance 2" : "", stem.c_str());
    }
  } catch (const std::exception& e) {
    fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
