// tavro-cli score: evaluates an alignment file made by any tool.
#include <cstdio>
#include <memory>
#include <string>

#include "carrier.h"
#include "cli.h"
#include "graph.h"
#include "tavrouimain.h"
#include "utils.h"

namespace {

struct score_options {
  std::string net1, net2, alignment, measure = "S3", node_sim, conserved;
  float alpha = 1.0f;
};

double ratio(int x, int y) { return y > 0 ? static_cast<double>(x) / y : 0.0; }

int run_score(const score_options& o) {
  std::unique_ptr<graph, void (*)(graph*)> g1(graph_read(o.net1.c_str()), graph_delete);
  std::unique_ptr<graph, void (*)(graph*)> g2(graph_read(o.net2.c_str()), graph_delete);
  if (g1->n_vertices > g2->n_vertices) {
    tv_error(
        "The number of nodes in Network 1 need to be less or equal to to the nodes in "
        "Network 2");
    tv_quit(1);
  }
  const int measure = o.measure == "EC" ? 0 : o.measure == "ICS" ? 1 : 2;
  std::unique_ptr<carrier, void (*)(carrier*)> context(
      carrier_create(g1.get(), g2.get(), measure, o.alpha,
                     o.node_sim.empty() ? nullptr : o.node_sim.c_str()),
      carrier_delete);
  std::unique_ptr<alignment, void (*)(alignment*)> a(alignment_calloc(g1.get(), g2.get()),
                                                     alignment_delete);
  // The free nodes' order does not change any score; a fixed seed keeps the
  // command's console output repeatable.
  tv_srand(1);
  alignment_read(a.get(), o.alignment.c_str());
  std::unique_ptr<compute_aux_space, void (*)(compute_aux_space*)> space(
      compute_aux_space_malloc(g1.get(), g2.get()), compute_aux_space_delete);
  alignment_compute(a.get(), context.get(), space.get());
  printf("score %f\nnode_score %f\nEC_score %f\nICS_score %f\nS3_score %f\nnode_correctness %f\n",
         a->score, a->node_score, ratio(a->n_conserved_edges, g1->n_edges),
         ratio(a->n_conserved_edges, a->n_induced_edges),
         ratio(a->n_conserved_edges, a->n_composite_edges), alignment_node_correctness(a.get()));
  fflush(stdout);
  if (!o.conserved.empty())
    alignment_common_subgraph_write(a.get(), o.conserved.c_str(), space.get());
  return 0;
}

}  // namespace

void add_score_command(CLI::App& app, cli_action& action) {
  auto o = std::make_shared<score_options>();
  auto* sub = app.add_subcommand(
      "score", "Score an alignment file: EC, ICS, S3, node score and node correctness");
  sub->add_option("--net1", o->net1, "Network 1, the smaller network")->required();
  sub->add_option("--net2", o->net2, "Network 2")->required();
  sub->add_option("--alignment", o->alignment, "Alignment file: one 'name1 name2' pair per node")
      ->required();
  sub->add_option("--measure", o->measure, "Edge measure of the score: S3 (default), EC or ICS")
      ->check(CLI::IsMember({"S3", "EC", "ICS"}));
  auto* sim = sub->add_option("--node-sim", o->node_sim,
                              "Node-similarity file (plain matrix, or CSV when it ends in .csv)");
  auto* alpha = sub->add_option("--alpha", o->alpha,
                                "Weight of the edge measure against the node score (0 to 1)")
                    ->check(CLI::Range(0.0, 1.0));
  sim->needs(alpha);
  alpha->needs(sim);
  sub->add_option("--conserved", o->conserved, "Also write the conserved subgraph as SIF here");
  sub->callback([&action, o] { action = [o] { return run_score(*o); }; });
}
