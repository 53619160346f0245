// tavro-cli multi-align (k networks into shared cluster slots) and
// score-multi (scores any cluster file the same way, against a truth too).
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "atomic_file.h"
#include "carrier.h"
#include "checkpoint.h"
#include "cli.h"
#include "graph.h"
#include "measure.h"
#include "multi_align.h"
#include "multi_run.h"
#include "multi_start.h"
#include "run_record.h"
#include "tavrouimain.h"
#include "utils.h"

namespace {

using graph_ptr = std::unique_ptr<graph, void (*)(graph*)>;

// The networks and similarity lists of a multiple alignment, read.
struct multi_inputs {
  // In --net order, as are graphs and problem.networks: index i means the same network in all
  // three.
  std::vector<std::string> paths;
  // Owns the graphs. problem.networks holds plain pointers to them, so the problem must not be
  // used after this struct is gone.
  std::vector<graph_ptr> graphs;
  // Filled by multi_similarity_read along with the problem, and kept here for as long as the
  // graphs.
  std::vector<std::unique_ptr<sparse_similarity>> similarities;
  multi_problem problem;
};

// Needs one entry of options for each path, matched by index; run_multi and run_score_multi get
// them from networks.all with the number of networks.
void read_networks(const std::vector<std::string>& paths,
                   const std::vector<network_read_options>& options, multi_inputs* in) {
  in->paths = paths;
  for (size_t i = 0; i < paths.size(); i++) {
    in->graphs.emplace_back(graph_read(paths[i].c_str(), options[i]), graph_delete);
    // The pointer stays good when the vector grows, since that moves the unique_ptr and not the
    // graph.
    in->problem.networks.push_back(in->graphs.back().get());
  }
}

// "NET_I NET_J FILE" triples, networks numbered from 1 in --net order.
void read_similarities(const std::vector<std::string>& triples, multi_inputs* in) {
  // Counts the graphs already read, so read_networks must have run before; otherwise every network
  // number would be refused.
  const int k = static_cast<int>(in->graphs.size());
  for (size_t t = 0; t + 2 < triples.size(); t += 3) {
    int index[2];
    for (int side = 0; side < 2; side++) {
      const std::string& text = triples[t + side];
      char* end = nullptr;
      // strtol reports a number out of range through errno and never clears it, so an old value
      // would look like a failure here.
      errno = 0;
      const long v = std::strtol(text.c_str(), &end, 10);
      // With three networks, "2" passes. "" and "x" fail because nothing was read, "2x" because
      // text is left over, and "0" and "4" because they are out of range.
      if (errno || end == text.c_str() || *end || v < 1 || v > k) {
        tv_error("--node-sim-pairs names network %s; the networks are numbered 1 to %d in --net "
                 "order",
                 text.c_str(), k);
        tv_quit(1);
      }
      // Counts from 0 from here on; the messages add the 1 back.
      index[side] = static_cast<int>(v) - 1;
    }
    if (index[0] == index[1]) {
      tv_error("--node-sim-pairs needs two different networks, not %d and %d", index[0] + 1,
               index[1] + 1);
      tv_quit(1);
    }
    // The notes go to standard error, so that standard output keeps to the results.
    for (const std::string& note : multi_similarity_read(&in->problem, index[0], index[1],
                                                         triples[t + 2], &in->similarities))
      fprintf(stderr, "Note: %s: %s\n", triples[t + 2].c_str(), note.c_str());
  }
}

// What the file at `path` (one of multi_write_outputs', or the run record) holds,
// as its "saved to" line says it.
std::string multi_output_label(const std::string& path, const std::string& base) {
  // Needs a path that starts with base: for base "out/a-b", the path "out/a-b_pair1-3.aln" leaves
  // "_pair1-3.aln", which the scan below reads as networks 1 and 3.
  const std::string tail = path.substr(base.size());
  if (tail == "_clusters.tsv") return "Clusters";
  if (tail == "_stats.txt") return "Statistics";
  if (tail == ".sif") return "Shared edges between the clusters (SIF)";
  if (tail == "_nodes.tsv") return "Node table";
  if (tail == "_run.json") return "Run record";
  int i = 0, j = 0;
  if (sscanf(tail.c_str(), "_pair%d-%d.aln", &i, &j) == 2)
    return "Pairwise alignment of networks " + std::to_string(i) + " and " + std::to_string(j);
  return "Output";
}

// ------------------------------------------------------------ multi-align

struct multi_request {
  // similarity is a flat list, three texts for each --node-sim-pairs: two network numbers, then
  // the file.
  std::vector<std::string> nets, similarity;
  std::string out_dir, prefix, measure = "S3";
  // Zero means not given, here and for iterations. The command line lets exactly one of the two
  // through.
  double seconds = 0;
  long long iterations = 0;
  // Zero slots means as many as the largest network has nodes; run_multi puts the real number into
  // the problem.
  int threads = 1, slots = 0;
  unsigned int seed = 0;
  float alpha = 0.5f;
  // seed_given keeps a seed the user chose apart from one drawn from the clock. Only a chosen one
  // is held against a checkpoint's seed.
  bool quiet = false, pairwise = false, seed_given = false;
  double checkpoint_seconds = 0;
  std::string resume, start = "tree", objective = multi_objective_names().front();
  network_flags networks;
};

// ---------------------------------------------------- the saved run state

// What a checkpoint of this run must agree on; the state goes in later.
checkpoint_state multi_checkpoint_header(const multi_request& r) {
  checkpoint_state s;
  auto add = [&s](const char* name, const std::string& value) {
    s.parameters.emplace_back(name, value);
  };
  add("command", "multi-align");
  // Stored as the number the name maps to, so another spelling of the same measure still matches.
  add("measure", std::to_string(measure_number(r.measure)));
  // Written in hexadecimal, which keeps the exact value; a rounded decimal could make two
  // different weights look equal.
  add("alpha", hex_double(r.alpha));
  add("seconds", hex_double(r.seconds));
  add("iterations", std::to_string(r.iterations));
  add("threads", std::to_string(r.threads));
  add("slots", std::to_string(r.slots));
  add("networks", std::to_string(r.nets.size()));
  add("start", r.start);
  // Not for shared, so that checkpoints of runs made before the objective
  // could be chosen (all shared) still resume with --objective shared.
  if (r.objective != "shared") add("objective", r.objective);
  // Only when chosen, as in the other commands' checkpoints.
  for (const auto& p : network_read_parameters(r.networks.all(r.nets.size()), "network_reading"))
    add(p.first.c_str(), p.second);
  // Checksums stand for the files, so a file may be moved or renamed between the runs, but changed
  // content is noticed. The number in the name also fixes the order of the networks.
  for (size_t i = 0; i < r.nets.size(); i++)
    s.inputs.emplace_back("network" + std::to_string(i + 1),
                          checkpoint_file_checksum(r.nets[i].c_str(), "network file"));
  // The names carry the network numbers as typed: "1 2 FILE" is entered as similarity1-2.
  for (size_t t = 0; t + 2 < r.similarity.size(); t += 3)
    s.inputs.emplace_back("similarity" + r.similarity[t] + "-" + r.similarity[t + 1],
                          checkpoint_file_checksum(r.similarity[t + 2].c_str(),
                                                   "node-similarity file"));
  // Seed and interval stay out of the parameters because checkpoint_resume treats them on their
  // own: the seed counts only when the user gave one, and the interval is passed by pointer.
  s.seed = r.seed;
  s.interval = r.checkpoint_seconds;
  return s;
}

// Short names yeast and human give "yeast-human". A path without a short name puts in "network",
// so no part is left empty.
std::string default_multi_prefix(const std::vector<std::string>& nets) {
  std::string out;
  for (const std::string& path : nets) {
    if (!out.empty()) out += "-";
    out += network_short_name(path).empty() ? "network" : network_short_name(path);
  }
  return out;
}

// Runs one multi-align from request to final files and returns the exit status. It works on a copy
// of the request, since a resume replaces the seed and may change the checkpoint interval. Errors
// found on the way end the run through tv_quit.
int run_multi(const multi_request& request) {
  multi_request r = request;
  tv_install_stop_signals();
  const bool resuming = !r.resume.empty();
  checkpoint_state saved;
  // The header takes a checksum of every input file, so it is built only when a checkpoint will be
  // written or compared.
  if (r.checkpoint_seconds > 0 || resuming) saved = multi_checkpoint_header(r);
  if (resuming) {
    // The header goes in as what this run expects and comes back as the saved state. A null seed
    // pointer means the checkpoint's seed is taken without a comparison.
    saved = checkpoint_resume(r.resume, saved, r.seed_given ? &r.seed : nullptr,
                              &r.checkpoint_seconds);
    r.seed = saved.seed;
  }
  printf("Seed: %u\n", r.seed);
  fflush(stdout);
  const std::string base = r.out_dir + "/" + (r.prefix.empty() ? default_multi_prefix(r.nets) : r.prefix);
  // Checked before the networks are read, so a wrong folder does not cost a long search.
  if (is_dir(r.out_dir.c_str()) != 1) {
    tv_error("Output folder does not exist: %s", r.out_dir.c_str());
    tv_quit(1);
  }
  // Clears what a killed run left beside the output files.
  atomic_file_sweep(base.c_str());
  run_record record;
  multi_inputs in;
  read_networks(r.nets, r.networks.all(r.nets.size()), &in);
  read_similarities(r.similarity, &in);
  multi_problem& p = in.problem;
  p.measure = measure_number(r.measure);
  p.alpha = r.alpha;
  p.objective = multi_objective_named(r.objective);
  const int most = multi_largest_nodes(p);
  // Each network maps one-to-one into the slots, so the largest needs a slot for every node. With
  // 100 nodes there, --slots 90 stops the run, --slots 120 is taken, and no --slots gives 100.
  if (r.slots > 0 && r.slots < most) {
    tv_error("--slots %d is fewer than the largest network's %d nodes", r.slots, most);
    tv_quit(1);
  }
  p.slots = r.slots > 0 ? r.slots : most;
  std::unique_ptr<progress_display> display;
  bool shown = false;
  if (!r.quiet) display = std::make_unique<progress_display>();
  // Holds display and shown by reference, so both must outlive multi_run. It is installed only
  // when there is a display, which makes the dereference valid.
  const auto show = [&](double elapsed, double budget, double best) {
    shown = true;
    show_polish(*display, elapsed, budget, best);
  };
  std::unique_ptr<multi_state> resume_state;
  if (resuming) {
    // For this command degree holds the slot count. The header compares only the --slots value as
    // given, so the number worked out from the networks is compared here, once they are read.
    if (saved.degree != p.slots) {
      tv_error("Checkpoint %s does not match this run: %d slots here and %d in the checkpoint",
               r.resume.c_str(), p.slots, saved.degree);
      tv_quit(1);
    }
    resume_state = std::make_unique<multi_state>(multi_state_from_checkpoint(
        saved, r.resume, r.threads, static_cast<int>(p.networks.size()), multi_is_pairwise(p)));
  }
  const std::string checkpoint_name = base + "_checkpoint";

  multi_run_options options;
  options.start = r.start;
  options.seconds = r.seconds;
  options.iterations = r.iterations;
  options.threads = r.threads;
  options.seed = r.seed;
  // A bar is redrawn over the line above it: after a line of text, a new bar.
  options.polished = [&p, &display](const multi_pair& w) {
    printf("Start: network %d polished onto network %d%s, %s %f\n", w.small + 1, w.large + 1,
           w.again ? " again" : "", measure_name(p.measure), w.fitness);
    fflush(stdout);
    if (display) display = std::make_unique<progress_display>();
  };
  options.composed = [&p, &r, &display](const multi_start_result& made) {
    // Only the tree start is composed along edges between networks; the other starts print nothing
    // here.
    if (r.start != "tree") return;
    printf("Start: clusters composed from network %d along", multi_largest(p) + 1);
    const int root = multi_largest(p);
    for (const multi_tree_edge& e : made.tree) {
      // Reads like " 1->3 (S3 0.4210", with the networks numbered from 1. Children listed in
      // on_root_pair also get the note about their pair with the root.
      printf(" %d->%d (S3 %.4f", e.parent + 1, e.child + 1, made.pairs[e.pair].s3);
      const std::vector<int>& own = made.on_root_pair;
      if (std::find(own.begin(), own.end(), e.child) != own.end())
        printf("; network %d on its pair with network %d", e.child + 1, root + 1);
      printf(")");
    }
    printf("\n");
    fflush(stdout);
    if (display) display = std::make_unique<progress_display>();
  };
  // One callback serves both the start phase and the main search. With --quiet both stay unset.
  if (display) options.start_progress = options.progress = show;
  // Null for a fresh run. resume_state is declared outside, so that it lives until multi_run
  // returns.
  options.resume = resume_state.get();
  options.checkpoint_seconds = r.checkpoint_seconds;
  if (r.checkpoint_seconds > 0) {
    const int slots = p.slots;
    // saved already holds the parameters and checksums, and each call puts the new state into it
    // before writing, so every checkpoint can be compared on its own. The references stay valid
    // because multi_run is called within this function.
    options.save = [&saved, &checkpoint_name, slots](const multi_state& state) {
      multi_state_to_checkpoint(state, slots, &saved);
      checkpoint_write(checkpoint_name, saved);
    };
  }
  const multi_run_result run = multi_run(p, options);
  const multi_result& result = run.search;
  const multi_assignment& a = run.slots;
  // Draws the bar once more as complete, but only if one was ever shown. The reset then ends the
  // display before the results are printed.
  if (display && shown) show_polish(*display, 1, 1, result.fitness_after);
  display.reset();
  // With no exchange tried, as a single replica has no partner, the share is 0 instead of a
  // division by zero. The 100.0 makes the division a floating one: 30 of 200 gives 15.
  const double exchanges =
      result.exchanges_tried ? 100.0 * result.exchanges_taken / result.exchanges_tried : 0.0;
  printf("Multiple alignment: %d replica%s, %lld moves, temperatures %.3g to %.3g at the start, "
         "%.3g to %.3g at the end; exchanges accepted %.0f%%\n",
         r.threads, r.threads == 1 ? "" : "s", result.moves, result.start_cold, result.start_hot,
         result.end_cold, result.end_hot, exchanges);
  printf("Multiple alignment: fitness %f -> %f\n", result.fitness_before, result.fitness_after);

  // Worked out once and shared by the printed text, the output files and the run record, so that
  // the three agree.
  const multi_figures f = multi_figures_of(p, a);
  fputs(multi_stats_text(p, in.paths, f).c_str(), stdout);
  // Adds the names of the files it writes to record.outputs, which the "saved to" lines below go
  // through.
  multi_write_outputs(p, in.paths, a, f, base, r.pairwise, &record.outputs);
  record.begin("multi-align", r.seed, r.threads, in.paths);
  for (size_t i = 0; i < r.nets.size(); i++)
    record.parameter("net" + std::to_string(i + 1), json_string(r.nets[i]));
  record.parameter("out_dir", json_string(r.out_dir));
  record.parameter("prefix", json_string(r.prefix));
  record.parameter("seconds", json_number(r.seconds));
  record.parameter("iterations", std::to_string(r.iterations));
  record.parameter("measure", json_string(r.measure));
  record.parameter("objective", json_string(r.objective));
  add_network_parameters(&record, r.networks.all(r.nets.size()));
  record.parameter("alpha", json_number(r.alpha));
  // The number of slots used, not the request's, which may be 0 for the default.
  record.parameter("slots", std::to_string(p.slots));
  record.parameter("start", json_string(r.start));
  record.parameter("threads", std::to_string(r.threads));
  record.parameter("seed", std::to_string(r.seed));
  // Every triple becomes an entry of the same name, such as [1, 2, "file"], and its file is also
  // listed among the inputs.
  for (size_t t = 0; t + 2 < r.similarity.size(); t += 3) {
    record.parameter("node_sim_pairs", "[" + r.similarity[t] + ", " + r.similarity[t + 1] + ", " +
                                           json_string(r.similarity[t + 2]) + "]");
    record.inputs.push_back({"node_similarity", r.similarity[t + 2]});
  }
  multi_record_results(&record, p, f);
  record.result("fitness_before", json_number(result.fitness_before));
  record.result("moves", std::to_string(result.moves));
  record.result("rounds", std::to_string(result.rounds));
  record.result("search_seconds", json_number(result.run_seconds));
  record.result("stopped", tv_stop_requested() ? "true" : "false");
  const std::string json = base + "_run.json";
  // Added before the record is written, so that the record names itself too and gets its own
  // "saved to" line.
  record.outputs.push_back(json);
  run_record_write(record, json);
  for (const std::string& path : record.outputs)
    printf("%s saved to %s\n", multi_output_label(path, base).c_str(), path.c_str());
  fflush(stdout);
  if (tv_stop_requested()) {
    fprintf(stderr, "Interrupted by %s after %lld moves; the best clusters so far were written to %s_clusters.tsv.\n",
            tv_stop_reason_name(tv_stop_reason()), result.moves, base.c_str());
    if (r.checkpoint_seconds > 0)
      fprintf(stderr, "The run can go on from %s (--resume).\n", checkpoint_name.c_str());
    // 128 plus the stop reason is the shell's way to report a signal: for SIGINT, number 2, it is
    // 130. Returning here also skips the unlink below, so the checkpoint stays for --resume.
    return 128 + tv_stop_reason();
  }
  // Only now that the final files are whole is the checkpoint not needed.
  if (r.checkpoint_seconds > 0) unlink(checkpoint_name.c_str());
  return 0;
}

// ------------------------------------------------------------ score-multi

struct score_multi_request {
  std::vector<std::string> nets;
  // An empty truth means that only the figures of the clusters are printed.
  std::string clusters, truth, measure = "S3";
  network_flags networks;
};

// Scores a finished cluster file with the same figures and the same text as run_multi, but without
// a search and without writing files.
int run_score_multi(const score_multi_request& r) {
  multi_inputs in;
  read_networks(r.nets, r.networks.all(r.nets.size()), &in);
  multi_problem& p = in.problem;
  p.measure = measure_number(r.measure);
  // The table is read against the problem, so the networks must be in place first; the figures
  // then need the assignment made from the table.
  const multi_cluster_table table = multi_cluster_file_read(r.clusters, p);
  const multi_assignment a = multi_cluster_assignment(table, &p);
  const multi_figures f = multi_figures_of(p, a);
  fputs(multi_stats_text(p, in.paths, f).c_str(), stdout);
  if (!r.truth.empty()) {
    // "same-name" is a reserved word here; a file of that name can still be given as ./same-name.
    const multi_cluster_table truth =
        r.truth == "same-name" ? multi_same_name_table(p) : multi_cluster_file_read(r.truth, p);
    std::vector<std::pair<std::string, double>> results;
    // The same clusters and truth are reported three times, once under each rule for twins.
    for (multi_twin_rule rule :
         {multi_twin_rule::none, multi_twin_rule::equal, multi_twin_rule::shared})
      fputs(multi_truth_text(p, a, truth, rule, &results).c_str(), stdout);
  }
  return 0;
}

}  // namespace

void add_multi_commands(CLI::App& app, cli_action& action) {
  // Held by a shared pointer, because the options write into it during parsing and the action
  // reads it after this function has returned.
  auto r = std::make_shared<multi_request>();
  r->threads = default_threads();
  auto* sub = app.add_subcommand(
      "multi-align",
      "Align two or more networks at once: every network maps one-to-one into shared cluster "
      "slots, searched by replica-exchange annealing for a multiple-network S3 (or EC, ICS). "
      "Writes PREFIX_clusters.tsv, PREFIX_stats.txt, PREFIX.sif, PREFIX_nodes.tsv and "
      "PREFIX_run.json under --out-dir.");
  sub->add_option("--net", r->nets, "A network file (give two or more, in order)")
      ->required()
      ->take_all();
  add_network_options(sub, &r->networks, network_flags::kind::repeated);
  sub->add_option("--out-dir", r->out_dir, "Folder of the output files")->required();
  sub->add_option("--prefix", r->prefix,
                  "Start of the output file names (default: the network names joined by '-')");
  auto* seconds = sub->add_option("--seconds", r->seconds, "Wall-time budget in seconds")
                      ->check(CLI::PositiveNumber);
  auto* iterations =
      sub->add_option("--iterations", r->iterations,
                      "Moves per replica instead of a time budget (repeatable with --seed)")
          ->check(CLI::PositiveNumber);
  // Refuses both budgets at once; the callback refuses neither, so run_multi always has exactly
  // one from the command line.
  seconds->excludes(iterations);
  add_measure_option(sub, &r->measure, "Edge measure: S3, EC or ICS (any case)");
  sub->add_option("--objective", r->objective,
                  "balanced (default): the geometric mean of the measures of the pairwise "
                  "alignments the clusters imply, a pair's relative gain counting alike whatever "
                  "its measure; pairs: their mean, every pair of networks weighing alike; "
                  "shared: the measure over the slot pairs, an edge scoring by how many networks "
                  "share it")
      ->check(CLI::IsMember(multi_objective_names()));
  // Each use takes exactly three values, and TakeAll appends them to one list, so
  // read_similarities can step through it by threes.
  auto* pairs = sub->add_option("--node-sim-pairs", r->similarity,
                                "NET_I NET_J FILE: similarities between networks I and J "
                                "(numbered from 1 in --net order) as a pair list; repeatable")
                    ->expected(3)
                    ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  auto* alpha = sub->add_option("--alpha", r->alpha,
                                "Weight of the edge measure against the node score (needs "
                                "--node-sim-pairs)")
                    ->check(CLI::Range(0.0, 1.0));
  sub->add_option("--slots", r->slots,
                  "Cluster slots (default and least: the largest network's node count)")
      ->check(CLI::PositiveNumber);
  sub->add_flag("--pairwise", r->pairwise,
                "Also write the pairwise alignment every pair of networks implies, as "
                "PREFIX_pairI-J.aln");
  sub->add_option("--threads", r->threads,
                  "Annealing replicas, one per thread, exchanging states (default: " +
                      threads_default_text() + ")")
      ->check(CLI::Range(1, 1024));
  auto* seed = sub->add_option("--seed", r->seed,
                               "Seed of the random start and moves (default: drawn from the "
                               "clock; printed)");
  sub->add_flag("--quiet", r->quiet, "No progress display on standard error");
  sub->add_option("--start", r->start,
                  "With three networks or more, where the search starts. tree (default): half "
                  "the budget polishes every pair of networks, and the clusters are composed "
                  "from the largest network along the pairs of highest S3 that join them all; "
                  "star: half the budget polishes every network onto the largest; random: the "
                  "whole budget from random clusters")
      ->check(CLI::IsMember(multi_start_names()));
  sub->add_option("--checkpoint", r->checkpoint_seconds,
                  "Write the whole search state to OUT-DIR/PREFIX_checkpoint at most every "
                  "SECONDS (and when the run is stopped early), for --resume")
      ->check(CLI::PositiveNumber);
  sub->add_option("--resume", r->resume,
                  "Go on from a checkpoint of a multi-align with the same inputs and parameters");
  sub->callback([r, seed, seconds, iterations, alpha, pairs, &action] {
    // Runs after parsing, when the counts tell what was given. Without pairs there is no node
    // score for alpha to weigh.
    refuse_alpha_without_similarity(alpha, {pairs});
    if (seconds->count() == 0 && iterations->count() == 0)
      throw CLI::RequiredError("--seconds or --iterations");
    if (r->nets.size() < 2) throw CLI::ValidationError("--net", "give at least two networks");
    if (r->nets.size() > static_cast<size_t>(kMultiMaxNetworks))
      throw CLI::ValidationError("--net", "give at most " + std::to_string(kMultiMaxNetworks) + " networks");
    r->networks.all(r->nets.size());  // a --taxon count that fits no --net order is refused here
    // The count is asked, not the value, so that --seed 0 counts as given.
    r->seed_given = seed->count() > 0;
    // run_multi prints the seed drawn here, so the run can be repeated with --seed.
    if (!r->seed_given) r->seed = tv_clock_seed();
    // Only stores the work; the caller runs it later. The copy of r in the lambda keeps the
    // request alive until then.
    action = [r] { return run_multi(*r); };
  });

  auto s = std::make_shared<score_multi_request>();
  auto* score = app.add_subcommand(
      "score-multi",
      "Score a cluster file of a multiple alignment (this program's or another's: a header, then "
      "a cluster per line, its first column a name and then the node of each network or '-', "
      "tab-separated) as multi-align does; with --truth, against the true clusters.");
  score->add_option("--clusters", s->clusters, "Cluster file to score")->required();
  // The order matters: each network is matched with a column of the cluster file by its position.
  score->add_option("--net", s->nets, "The network files, in the cluster file's column order")
      ->required()
      ->take_all();
  add_network_options(score, &s->networks, network_flags::kind::repeated);
  score->add_option("--truth", s->truth,
                    "True clusters, as a cluster file, or \"same-name\": nodes of the same name "
                    "are the same protein");
  add_measure_option(score, &s->measure, "Edge measure of the fitness: S3, EC or ICS (any case)");
  score->callback([s, &action] {
    if (s->nets.size() < 2) throw CLI::ValidationError("--net", "give at least two networks");
    // Called only for its check, so that options that do not fit the number of networks are
    // refused before anything is read.
    s->networks.all(s->nets.size());
    action = [s] { return run_score_multi(*s); };
  });
}
