// tavro-cli info NETWORK...: reads each network and summarises it.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "cli.h"
#include "graph.h"

namespace {

struct network_summary {
  int components = 0;
  int largest_component = 0;
  int largest_degree = 0;
};

int find_root(std::vector<int>& parent, int v) {
  while (parent[v] != v) {
    parent[v] = parent[parent[v]];
    v = parent[v];
  }
  return v;
}

// Connected components (an isolated node is one of its own) and degrees.
network_summary summarise(const graph& g) {
  network_summary s;
  std::vector<int> parent(g.n_vertices);
  std::iota(parent.begin(), parent.end(), 0);
  std::vector<int> degree(g.n_vertices, 0);
  for (int i = 0; i < g.n_edges; ++i) {
    int u = g.edges[i]->vertex1;
    int v = g.edges[i]->vertex2;
    ++degree[u];
    ++degree[v];
    int ru = find_root(parent, u);
    int rv = find_root(parent, v);
    if (ru != rv) parent[ru] = rv;
  }
  std::vector<int> size(g.n_vertices, 0);
  for (int v = 0; v < g.n_vertices; ++v) {
    int r = find_root(parent, v);
    if (size[r]++ == 0) ++s.components;
    s.largest_component = std::max(s.largest_component, size[r]);
    s.largest_degree = std::max(s.largest_degree, degree[v]);
  }
  return s;
}

int run_info(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    std::unique_ptr<graph, void (*)(graph*)> g(graph_read(path.c_str()), graph_delete);
    network_summary s = summarise(*g);
    printf("%s: %d vertices, %d edges, %d duplicate entries merged, %d self-loops dropped, "
           "%d connected components, largest component %d vertices, largest degree %d\n",
           path.c_str(), g->n_vertices, g->n_edges, g->n_merged_duplicates,
           g->n_dropped_self_loops, s.components, s.largest_component, s.largest_degree);
  }
  fflush(stdout);
  return 0;
}

}  // namespace

void add_info_command(CLI::App& app, cli_action& action) {
  auto* sub = app.add_subcommand(
      "info",
      "Read each network file (edge list, .sif or .gw, chosen by the name's ending; also "
      "gzipped, .gz) and print "
      "its size: vertices, distinct edges, repeated node pairs merged, self-loops dropped, "
      "connected components, largest component and largest degree. Stops with status 1 at "
      "the first file that cannot be read.");
  auto paths = std::make_shared<std::vector<std::string>>();
  sub->add_option("NETWORK", *paths, "Network files to read")->required();
  sub->callback([&action, paths] { action = [paths] { return run_info(*paths); }; });
}
