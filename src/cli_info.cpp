// tavro-cli info NETWORK...: reads each network and summarises it.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cli.h"
#include "graph.h"
#include "utils.h"

namespace {

// Reads the networks one after another and prints one line of figures for each. The unique_ptr
// frees a graph before the next is read, so memory holds one network at a time. add_info_command
// only binds the options and stores this run as the action, for the caller to start after parsing.
int run_info(const std::vector<std::string>& paths, const network_read_options& options) {
  for (const std::string& path : paths) {
    std::unique_ptr<graph, void (*)(graph*)> g(graph_read(path.c_str(), options), graph_delete);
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
      "Read each network file (edge list, .sif, .gw, or a BioGRID TAB, PSI-MITAB or STRING "
      "links download, told by the name and the first lines; also gzipped, .gz) and print "
      "its size: vertices, distinct edges, repeated node pairs merged, self-loops dropped, "
      "connected components, largest component and largest degree; for a download also the "
      "rows read, kept and dropped by reason. Stops with status 1 at the first file that "
      "cannot be read.");
  // Shared, because the options write into these objects and the action reads them after
  // add_info_command has returned.
  auto paths = std::make_shared<std::vector<std::string>>();
  auto options = std::make_shared<network_flags>();
  sub->add_option("NETWORK", *paths, "Network files to read")->required();
  add_network_options(sub, options.get(), network_flags::kind::shared);
  sub->callback([&action, paths, options] {
    // The flags are declared as shared, so the reading options of index 0 serve every file.
    action = [paths, options] { return run_info(*paths, options->of(0)); };
  });
}
