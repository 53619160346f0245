// make-dense-pairs [--nodes N] [--seed S] SOURCE DIR: the densest part of
// about N nodes (default 1000) of the network SOURCE as DIR/dense.el, and
// three copies of it with known answers (planted_pair.h): DIR/dense-add10.el
// and DIR/dense-add15.el with 10% and 15% extra edges between any nodes,
// DIR/dense-near10.el with 10% extra edges between nodes at distance 2, each
// with its true mapping in DIR/NAME.truth.
// make-dense-pairs --complexes [--nodes N] [--degree D] [--seed S] DIR: a
// generated network of complexes (planted_complexes, N nodes, default 1000,
// mean degree D, default 24) as DIR/complex.el and its copies
// DIR/complex-add10.el, -add15.el and -add25.el, a third of whose extra
// edges join members of one complex (spurious co-complex interactions), with
// their truths, and the complexes' members in DIR/complex.complexes. Run by scripts/make-dense-pairs.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "graph.h"
#include "planted_pair.h"

namespace {

int write_complexes(int n, double degree, double inside, double share, std::uint64_t seed,
                    const std::string& dir) {
  std::vector<std::vector<int>> complexes;
  const simple_graph g1 = planted_complexes(n, degree, inside, share, seed, &complexes);
  std::vector<std::string> names(n);
  for (int v = 0; v < n; ++v) {
    char name[16];
    snprintf(name, sizeof name, "p%05d", v + 1);
    names[v] = name;
  }
  planted_write_network(dir + "/complex.el", g1, names, seed);
  int largest = 0;
  for (int v = 0; v < n; ++v) largest = std::max(largest, g1.degree(v));
  printf("%s/complex.el: %d nodes, %zu edges, average degree %.2f, largest degree %d, %zu complexes\n",
         dir.c_str(), n, g1.edges.size(), 2.0 * static_cast<double>(g1.edges.size()) / n, largest,
         complexes.size());
  {
    // The complexes, one line of member names each: where blocks can form.
    std::ofstream out(dir + "/complex.complexes", std::ios::binary);
    for (const std::vector<int>& members : complexes) {
      for (size_t k = 0; k < members.size(); ++k) out << (k ? "\t" : "") << names[members[k]];
      out << '\n';
    }
    out.close();
    if (!out) throw std::runtime_error("make-dense-pairs: cannot write " + dir + "/complex.complexes");
  }
  std::uint64_t copy_seed = seed;
  for (const int share : {10, 15, 25}) {
    planted_noise noise{share / 100.0, 0, false};
    noise.groups = &complexes;
    noise.in_groups = 1.0 / 3;
    const std::string stem = dir + "/complex-add" + std::to_string(share);
    const planted_counts counts =
        planted_copy_write(g1, names, noise, stem + ".el", stem + ".truth", "c", ++copy_seed);
    printf("%s.el: %d nodes, %d edges (%d added), truth %s.truth\n", stem.c_str(), counts.nodes,
           counts.edges, counts.added, stem.c_str());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int size = 1000;
  double degree = 24, inside = 0.8, share = 0.6;
  bool generated = false;
  std::uint64_t seed = 20261224;
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--nodes" && i + 1 < argc) {
      size = atoi(argv[++i]);
    } else if (arg == "--seed" && i + 1 < argc) {
      seed = strtoull(argv[++i], nullptr, 10);
    } else if (arg == "--degree" && i + 1 < argc) {
      degree = atof(argv[++i]);
    } else if (arg == "--inside" && i + 1 < argc) {
      inside = atof(argv[++i]);
    } else if (arg == "--share" && i + 1 < argc) {
      share = atof(argv[++i]);
    } else if (arg == "--complexes") {
      generated = true;
    } else {
      paths.push_back(arg);
    }
  }
  if (paths.size() != (generated ? 1u : 2u) || size < 2) {
    fprintf(stderr,
            "Usage: %s [--nodes N] [--seed S] SOURCE DIR\n"
            "       %s --complexes [--nodes N] [--degree D] [--inside P] [--share C] [--seed S] DIR\n",
            argv[0], argv[0]);
    return 2;
  }
  try {
    if (generated) return write_complexes(size, degree, inside, share, seed, paths[0]);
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
