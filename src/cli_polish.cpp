// tavro-cli polish: improves an alignment file by local search.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "carrier.h"
#include "cli.h"
#include "graph.h"
#include "measure.h"
#include "polish.h"
#include "run_record.h"
#include "tavro_version.h"
#include "tavrouimain.h"
#include "utils.h"

namespace {

struct polish_request {
  std::string net1, net2, alignment_path, out, node_sim;
  similarity_flags similarity;
  double seconds = 0;
  long long iterations = 0;
  std::string measure = "S3";
  bool quiet = false;
  float alpha = 0.5f;
  int threads = 1;
  unsigned int seed = 0;
  bool random_start = false;
};


void write_text(const std::string& text, const std::string& path) {
  std::string temp;
  FILE* f = atomic_file_open(path.c_str(), &temp);
  if (!f) tv_quit_output_error("polish: Couldn't open file: %s", path.c_str());
  if (fputs(text.c_str(), f) == EOF) {
    atomic_file_discard(f, temp);
    tv_quit_output_error("polish: Couldn't write file: %s", path.c_str());
  }
  if (!atomic_file_commit(f, temp, path.c_str()))
    tv_quit_output_error("polish: Couldn't write file: %s", path.c_str());
}

// PREFIX_run.json and PREFIX_nodes.tsv beside the statistics, PREFIX the --out name.
void write_run_record(run_record* record, const polish_request& r, const alignment* a,
                      const carrier* context, const polish_result& result,
                      const std::string& stats_path) {
  record->version = TAVRO_VERSION_FULL;
  record->command = "polish";
  record->seed = r.seed;
  record->threads = r.threads;
  record->parameter("net1", json_string(r.net1));
  record->parameter("net2", json_string(r.net2));
  record->parameter("alignment", json_string_or_null(r.alignment_path));
  record->parameter("random_start", r.random_start ? "true" : "false");
  record->parameter("out", json_string(r.out));
  record->parameter("seconds", json_number(r.seconds));
  record->parameter("iterations", std::to_string(r.iterations));
  record->parameter("measure", json_string(r.measure));
  record->parameter("node_sim", json_string_or_null(r.node_sim));
  record->parameter("node_sim_pairs", json_string_or_null(r.similarity.pairs));
  record->parameter("node_sim_scale", json_string_or_null(r.similarity.scale));
  record->parameter("alpha", json_number(r.alpha));
  record->parameter("threads", std::to_string(r.threads));
  record->parameter("seed", std::to_string(r.seed));
  record->inputs = {{"network1", r.net1}, {"network2", r.net2}};
  if (!r.random_start) record->inputs.push_back({"alignment", r.alignment_path});
  if (const char* path = r.similarity.path(r.node_sim))
    record->inputs.push_back({"node_similarity", path});
  record->outputs = {r.out, stats_path};
  record->add_alignment(a, context, r.out + "_nodes.tsv");
  record->result("fitness_before", json_number(result.fitness_before));
  record->result("fitness", json_number(a->score));
  record->result("node_score", json_number(a->node_score));
  const stats_values v = alignment_stats(a);
  record->add_edge_measures(v.ec, v.ics, v.s3);
  record->result("moves", std::to_string(result.moves));
  record->result("stopped", tv_stop_requested() ? "true" : "false");
  const std::string path = r.out + "_run.json";
  record->outputs.push_back(path);
  run_record_write(*record, path);
  printf("Run record saved to %s\n", path.c_str());
}

int run_polish(const polish_request& r) {
  run_record run;
  printf("Seed: %u\n", r.seed);
  fflush(stdout);
  tv_install_stop_signals();
  atomic_file_sweep(r.out.c_str());  // what a killed run left beside --out
  std::unique_ptr<graph, void (*)(graph*)> g1(graph_read(r.net1.c_str()), graph_delete);
  std::unique_ptr<graph, void (*)(graph*)> g2(graph_read(r.net2.c_str()), graph_delete);
  graph_refuse_larger_network1(g1.get(), g2.get());
  std::unique_ptr<carrier, void (*)(carrier*)> context(
      carrier_create(g1.get(), g2.get(), measure_number(r.measure), r.alpha, r.similarity.path(r.node_sim),
                     r.similarity.options()),
      carrier_delete);
  std::unique_ptr<alignment, void (*)(alignment*)> a(alignment_calloc(g1.get(), g2.get()),
                                                     alignment_delete);
  if (!a) {
    tv_error("Error allocating alignment. Not enough memory?");
    tv_quit(1);
  }
  // The seed also fixes the order the reader gives the free nodes.
  tv_srand(r.seed);
  if (r.random_start)
    alignment_randomize(a.get());
  else
    alignment_read(a.get(), r.alignment_path.c_str());

  polish_options options;
  options.seconds = r.seconds;
  options.iterations = r.iterations;
  options.threads = r.threads;
  options.seed = r.seed;
  std::unique_ptr<progress_display> display;
  bool shown = false;
  if (!r.quiet) {
    display = std::make_unique<progress_display>();
    options.progress = [&](double elapsed, double budget, double best) {
      shown = true;
      show_polish(*display, elapsed, budget, best);
    };
  }
  polish_result result = polish_alignment(a.get(), context.get(), options);
  if (display && shown) show_polish(*display, 1, 1, result.fitness_after);
  display.reset();
  if (result.moves > 0) fputs(polish_schedule_line(result, options.threads).c_str(), stdout);
  printf("Polish: fitness %f -> %f\n", result.fitness_before, result.fitness_after);

  alignment_write(a.get(), r.out.c_str());
  // The record of the align command's final output.
  std::string record = stats_record("final", alignment_stats(a.get()));
  fputs(record.c_str(), stdout);
  std::string stats_path = r.out + "_stats.txt";
  write_text(record, stats_path);
  printf("Polished alignment saved to %s\n", r.out.c_str());
  printf("Polished alignment statistics saved to %s\n", stats_path.c_str());
  write_run_record(&run, r, a.get(), context.get(), result, stats_path);
  fflush(stdout);
  if (tv_stop_requested()) {
    fprintf(stderr,
            "Interrupted by %s after %lld moves; the best alignment so far was written to "
            "%s.\n",
            tv_stop_reason_name(tv_stop_reason()), result.moves, r.out.c_str());
    return 128 + tv_stop_reason();
  }
  return 0;
}

}  // namespace

void add_polish_command(CLI::App& app, cli_action& action) {
  auto r = std::make_shared<polish_request>();
  r->threads = numprocs() > 0 ? numprocs() : 1;
  auto* sub = app.add_subcommand(
      "polish",
      "Improve an alignment by simulated annealing for the chosen fitness. Writes the "
      "alignment to --out and its statistics record to the --out name followed by "
      "\"_stats.txt\" (also printed).");
  sub->add_option("--net1", r->net1, "Network 1 file (the smaller network)")->required();
  sub->add_option("--net2", r->net2, "Network 2 file")->required();
  auto* start =
      sub->add_option("--alignment", r->alignment_path, "Alignment file to start from");
  auto* random_start =
      sub->add_flag("--random-start", r->random_start, "Start from a random alignment instead");
  random_start->excludes(start);
  sub->add_option("--out", r->out,
                  "Output alignment file; its statistics go to this name + \"_stats.txt\"")
      ->required();
  auto* seconds = sub->add_option("--seconds", r->seconds, "Wall-time budget in seconds")
                      ->check(CLI::PositiveNumber);
  auto* iterations =
      sub->add_option("--iterations", r->iterations,
                      "Moves per replica instead of a time budget (repeatable with --seed)")
          ->check(CLI::PositiveNumber);
  seconds->excludes(iterations);
  add_measure_option(sub, &r->measure, "Edge measure: S3, EC or ICS (any case)");
  auto* matrix = sub->add_option(
      "--node-sim", r->node_sim,
      "Node-similarity file (plain matrix, or CSV when the name ends in .csv)");
  auto* pairs = add_similarity_flags(sub, &r->similarity, matrix);
  auto* alpha = sub->add_option("--alpha", r->alpha,
                                "Weight of the edge measure against the node score (needs "
                                "--node-sim or --node-sim-pairs)")
                    ->check(CLI::Range(0.0, 1.0));
  sub->add_option("--threads", r->threads,
                  "Annealing replicas, one per thread, exchanging states (default: processor count)")
      ->check(CLI::Range(1, 1024));
  auto* seed = sub->add_option("--seed", r->seed,
                               "Seed of the random moves (default: drawn from the clock; printed)");
  sub->add_flag("--quiet", r->quiet, "No progress display on standard error");
  sub->callback([r, seed, seconds, iterations, start, random_start, alpha, matrix, pairs,
                 &action] {
    refuse_alpha_without_similarity(alpha, {matrix, pairs});
    if (seconds->count() == 0 && iterations->count() == 0)
      throw CLI::RequiredError("--seconds or --iterations");
    if (start->count() == 0 && random_start->count() == 0)
      throw CLI::RequiredError("--alignment or --random-start");
    if (seed->count() == 0)
      r->seed = tv_clock_seed();
    action = [r] { return run_polish(*r); };
  });
}
