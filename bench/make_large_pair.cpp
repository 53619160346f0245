// make-large-pair DIR: writes the large benchmark pair into DIR (see
// large_pair.h). Run by scripts/make-large-pair.
// make-large-pair --planted [--nodes N] [--edges E] [--exponent G]
//   [--max-degree D] [--add R] [--remove R] [--near] [--seed S] DIR:
// a genome-scale pair with a known answer instead: DIR/planted1.el, a
// heavy-tailed network (planted_heavy_tailed), DIR/planted2.el, its copy
// with a share R of edges added and removed, nodes renamed, and the true
// mapping in DIR/planted.truth (planted_pair.h).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "large_pair.h"
#include "planted_pair.h"

namespace {

struct planted_options {
  int nodes = 20000, edges = 400000, max_degree = 0;  // 0: a tenth of the nodes
  double exponent = 2.5;
  planted_noise noise;
  std::uint64_t seed = 20261225;
};

int write_planted(const planted_options& o, const std::string& dir) {
  const int max_degree = o.max_degree > 0 ? o.max_degree : o.nodes / 10;
  const simple_graph g1 = planted_heavy_tailed(o.nodes, o.edges, o.exponent, max_degree, o.seed);
  std::vector<std::string> names(o.nodes);
  for (int v = 0; v < o.nodes; ++v) {
    char name[32];
    snprintf(name, sizeof name, "a%05d", v + 1);
    names[v] = name;
  }
  planted_write_network(dir + "/planted1.el", g1, names, o.seed + 1);
  const planted_counts counts = planted_copy_write(g1, names, o.noise, dir + "/planted2.el",
                                                   dir + "/planted.truth", "b", o.seed + 2);
  std::vector<int> degrees(o.nodes);
  for (int v = 0; v < o.nodes; ++v) degrees[v] = g1.degree(v);
  std::sort(degrees.begin(), degrees.end());
  printf("%s/planted1.el: %d nodes, %zu edges, degree min %d, median %d, max %d\n", dir.c_str(),
         o.nodes, g1.edges.size(), degrees.front(), degrees[o.nodes / 2], degrees.back());
  printf("%s/planted2.el: %d nodes, %d edges (%d added%s, %d removed)\n%s/planted.truth\n",
         dir.c_str(), counts.nodes, counts.edges, counts.added,
         o.noise.near ? " at distance 2" : "", counts.removed, dir.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool planted = false;
  planted_options o;
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool value = i + 1 < argc;
    if (arg == "--planted") planted = true;
    else if (arg == "--near") o.noise.near = true;
    else if (arg == "--nodes" && value) o.nodes = atoi(argv[++i]);
    else if (arg == "--edges" && value) o.edges = atoi(argv[++i]);
    else if (arg == "--exponent" && value) o.exponent = atof(argv[++i]);
    else if (arg == "--max-degree" && value) o.max_degree = atoi(argv[++i]);
    else if (arg == "--add" && value) o.noise.added = atof(argv[++i]);
    else if (arg == "--remove" && value) o.noise.removed = atof(argv[++i]);
    else if (arg == "--seed" && value) o.seed = strtoull(argv[++i], nullptr, 10);
    else paths.push_back(arg);
  }
  if (paths.size() != 1 || (!planted && argc != 2)) {
    fprintf(stderr,
            "Usage: %s DIR\n       %s --planted [--nodes N] [--edges E] [--exponent G] "
            "[--max-degree D] [--add R] [--remove R] [--near] [--seed S] DIR\n",
            argv[0], argv[0]);
    return 2;
  }
  try {
    if (planted) return write_planted(o, paths[0]);
    const large_pair_files files = large_pair_write(paths[0]);
    printf("%s\n%s\n", files.network1.c_str(), files.network2.c_str());
  } catch (const std::exception& e) {
    fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
