// tavro-cli info NETWORK...: reads each network and summarises it.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cli.h"
#include "graph.h"
#include "utils.h"

namespace {

int run_info(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    std::unique_ptr<graph, void (*)(graph*)> g(graph_read(path.c_str()), graph_delete);
    const graph_summary s = graph_summarise(g.get());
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
