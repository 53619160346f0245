// tavro-cli score: evaluates an alignment file made by any tool.
#include <cstdio>
#include <memory>
#include <string>

#include "atomic_file.h"
#include "carrier.h"
#include "cli.h"
#include "evaluation.h"
#include "gene_ontology.h"
#include "graph.h"
#include "measure.h"
#include "run_record.h"
#include "tavrouimain.h"
#include "utils.h"

namespace {

// Scores one alignment file against two networks and reports the result on the terminal and, when
// asked, in files. The command line fills a score_options, which the parse callback checks and
// hands to run_score through a deferred action. run_score loads the networks, turns the file into
// an image per Network 1 node, counts edges over that image once, and derives the scores, truth
// recovery and gene ontology results from the same image. Remarks gathered on the way go to stderr
// and, with an output prefix, into the run record.
struct score_options {
  std::string net1, net2, alignment, measure = "S3", node_sim, conserved, truth, out;
  similarity_flags similarity;
  go_flags go;
  float alpha = 1.0f;
  network_flags networks;
};


void warn(const std::string& text) { fprintf(stderr, "Warning: %s\n", text.c_str()); }

int run_score(const score_options& o) {
  run_record record;
  // Null when neither similarity option was given. Otherwise it points into the strings of o,
  // which is const here, so it is still valid when the record's inputs are listed near the end.
  const char* similarity_path = o.similarity.path(o.node_sim);
  const run_inputs in = run_inputs_load(o.net1.c_str(), o.net2.c_str(), measure_number(o.measure),
                                        o.alpha, similarity_path, o.similarity.options(),
                                        o.networks.of(0), o.networks.of(1));
  graph* g1 = in.network1;
  graph* g2 = in.network2;
  const carrier* context = in.context;

  const alignment_map map = alignment_map_read(o.alignment.c_str(), g1, g2);
  printf("Alignment %s read.\n", o.alignment.c_str());
  std::vector<std::string> notes;
  if (map.swapped)
    notes.emplace_back("the alignment file lists Network 2 names first: read with its two columns "
                    "swapped");
  if (map.unaligned > 0)
    notes.push_back(count_text(map.unaligned) + " of " + count_text(g1->n_vertices) +
                    " Network 1 nodes are not in the alignment file: scored as unaligned");
  const map_measures m = measure_map(g1, g2, map.image);

  std::unique_ptr<compute_aux_space, void (*)(compute_aux_space*)> space(
      compute_aux_space_malloc(g1, g2), compute_aux_space_delete);
  std::unique_ptr<alignment, void (*)(alignment*)> a(alignment_calloc(g1, g2),
                                                     alignment_delete);
  // Fills a with the full permutation only when every Network 1 node is aligned. For a partial map
  // a is left as allocated, which is why writing the conserved subgraph below depends on
  // map.unaligned.
  const stats_values v = map_scores(context, map.image, m, a.get(), space.get());

  // Shared by the two snprintf calls below. Five 64-bit counts of at most 20 characters and two
  // ints of at most 11 need 122 characters besides the labels, so 512 is enough. A longer block
  // would be cut off silently, so check the size when adding fields.
  char line[512];
  std::string stats = stats_lines(v);
  snprintf(line, sizeof line,
           "conserved_edges %lld\nedges1 %lld\nedges2 %lld\ninduced_edges %lld\nlccs_nodes "
           "%d\nlccs_edges %lld\nunaligned_nodes %d\n",
           m.conserved, m.edges1, m.edges2, m.induced, m.lccs_nodes, m.lccs_edges, m.unaligned);
  stats += line;
  if (!o.truth.empty()) {
    // Uses the same image as the scores, so a Network 1 node left unaligned makes its known pairs
    // count as not recovered.
    const truth_measure t = truth_measure_read(o.truth.c_str(), g1, g2, map.image);
    if (t.swapped)
      notes.emplace_back("the truth file lists Network 2 names first: read with its two columns "
                      "swapped");
    if (t.skipped > 0) notes.push_back(skipped_pairs_note(t.skipped, t.skipped_names));
    if (!t.wider.empty()) notes.push_back(t.wider);
    printf("Truth: %s\n", t.summary().c_str());
    snprintf(line, sizeof line,
             "truth_pairs_known %lld\ntruth_pairs_recovered %lld\ntruth_node_correctness %f\n",
             t.known, t.recovered, t.correctness());
    stats += line;
    record.result("truth_pairs_known", std::to_string(t.known));
    record.result("truth_pairs_recovered", std::to_string(t.recovered));
    record.result("truth_node_correctness", json_number(t.correctness()));
  }
  std::vector<node_table_column> go_columns;
  if (!o.go.files.empty()) {
    const go_inputs gi = go_load(o.go.files, o.go.ontology, g1, g2, o.go.options(), o.go.share);
    const go_evaluation e = go_evaluate(gi.annotated, map.image, o.go.shuffles, o.go.seed);
    printf("%s\n", go_report_line(e).c_str());
    stats += go_stats_lines(e);
    for (const auto& [name, value] : go_results(e)) record.result(name, json_number(value));
    go_columns = go_node_columns(e);
  }
  fflush(stdout);  // the warnings come after what was printed before them
  for (const std::string& n : notes) warn(n);
  fputs(stats.c_str(), stdout);
  fflush(stdout);
  // Independent of the output prefix: the subgraph is written even when the run returns just below
  // without producing the other files.
  if (!o.conserved.empty()) {
    if (map.unaligned == 0)
      alignment_common_subgraph_write(a.get(), o.conserved.c_str(), space.get());
    else
      warn("no conserved subgraph written for a partial alignment");
  }
  if (o.out.empty()) return 0;

  const std::string stats_path = o.out + "_stats.txt";
  atomic_file_write(stats_path, "generation final\n" + stats + "\n", "", "");
  const std::string nodes_path = o.out + "_nodes.tsv";
  nodes_table_write(nodes_path, g1, g2, map.image, m, context, go_columns);
  record.begin("score", std::nullopt, 1, {o.net1, o.net2});
  record.parameter("net1", json_string(o.net1));
  record.parameter("net2", json_string(o.net2));
  record.parameter("alignment", json_string(o.alignment));
  record.parameter("measure", json_string(o.measure));
  record.parameter("node_sim", json_string_or_null(o.node_sim));
  record.parameter("node_sim_pairs", json_string_or_null(o.similarity.pairs));
  record.parameter("node_sim_scale", json_string_or_null(o.similarity.scale));
  add_network_parameters(&record, o.networks.all(2));
  record.parameter("alpha", json_number(o.alpha));
  record.parameter("truth", json_string_or_null(o.truth));
  add_go_parameters(&record, o.go);
  if (!o.go.files.empty()) {
    record.parameter("go_shuffles", std::to_string(o.go.shuffles));
    record.parameter("go_seed", std::to_string(o.go.seed));
  }
  record.parameter("conserved", json_string_or_null(o.conserved));
  record.parameter("out", json_string(o.out));
  record.inputs.push_back({"alignment", o.alignment});
  if (similarity_path) record.inputs.push_back({"node_similarity", similarity_path});
  if (!o.truth.empty()) record.inputs.push_back({"truth", o.truth});
  record.networks(g1, g2);
  record.result("score", json_number(v.score));
  record.result("node_score", json_number(v.node_score));
  record.add_edge_measures(v.ec, v.ics, v.s3);
  record.result("node_correctness_by_name", json_number(v.node_correctness));
  record.add_measures(m, context);
  record.notes.insert(record.notes.end(), notes.begin(), notes.end());
  record.outputs = {stats_path, nodes_path, o.out + "_run.json"};
  // Listed under the same condition that wrote it above, so the record does not name a subgraph
  // that was skipped for a partial alignment.
  if (!o.conserved.empty() && map.unaligned == 0) record.outputs.push_back(o.conserved);
  // Comes after the statistics, node table and subgraph it names, so a failure that ends the run
  // earlier leaves no new record.
  run_record_write(record, o.out + "_run.json");
  printf("Statistics saved to %s\nNode table saved to %s\nRun record saved to %s_run.json\n",
         stats_path.c_str(), nodes_path.c_str(), o.out.c_str());
  return 0;
}

}  // namespace

void add_score_command(CLI::App& app, cli_action& action) {
  // Held by shared_ptr because the options are used after this function returns: parsing writes
  // into the bound members, and run_score reads them later.
  auto o = std::make_shared<score_options>();
  auto* sub = app.add_subcommand(
      "score",
      "Score an alignment file: EC, ICS, S3, node score, conserved edges, the largest common "
      "connected subgraph, and node correctness. node_correctness counts nodes mapped to the "
      "node of the same name; --truth measures it against known pairs instead. An alignment "
      "may leave Network 1 nodes out or list Network 2 names first.");
  sub->add_option("--net1", o->net1, "Network 1, the smaller network")->required();
  sub->add_option("--net2", o->net2, "Network 2")->required();
  add_network_options(sub, &o->networks, network_flags::kind::pair);
  sub->add_option("--alignment", o->alignment, "Alignment file: 'name1 name2' pairs")
      ->required();
  add_measure_option(sub, &o->measure, "Edge measure of the score: S3, EC or ICS (any case)");
  auto* sim = sub->add_option("--node-sim", o->node_sim,
                              "Node-similarity file (plain matrix, or CSV when it ends in .csv)");
  // Needs sim, created just above, to make the two similarity sources exclude each other.
  auto* pairs = add_similarity_flags(sub, &o->similarity, sim);
  auto* alpha = sub->add_option("--alpha", o->alpha,
                                "Weight of the edge measure against the node score (0 to 1)")
                    ->check(CLI::Range(0.0, 1.0));
  sub->add_option("--conserved", o->conserved, "Also write the conserved subgraph as SIF here");
  sub->add_option("--truth", o->truth,
                  "Known pairs ('name1 name2' lines, e.g. orthologs, or an alignment; partial "
                  "and either column order): node correctness over those in both networks");
  add_go_flags(sub, &o->go, true, false);
  sub->add_option("--out", o->out,
                  "Write PREFIX_stats.txt, PREFIX_nodes.tsv and PREFIX_run.json");
  // action is captured by reference and must outlive parsing; o is captured by value, which keeps
  // the bound members alive. The work is only stored here, so the checks below come before
  // run_score loads anything.
  sub->callback([&action, o, sim, pairs, alpha] {
    const bool similarity = sim->count() + pairs->count() > 0;
    // The default alpha of 1 gives the edge measure the full weight and leaves none for the node
    // score, so a run with similarities has to state its weight. With --node-sim alone,
    // pairs->count() is 0 and the error names --node-sim.
    if (similarity && alpha->count() == 0)
      throw CLI::RequiresError(pairs->count() ? "--node-sim-pairs" : "--node-sim", "--alpha");
    refuse_alpha_without_similarity(alpha, {sim, pairs});
    check_go_flags(o->go);
    action = [o] { return run_score(*o); };
  });
}
