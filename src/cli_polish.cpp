// tavro-cli polish: improves an alignment file by local search.
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "atomic_file.h"
#include "carrier.h"
#include "checkpoint.h"
#include "cli.h"
#include "gene_ontology.h"
#include "graph.h"
#include "measure.h"
#include "parameters.h"
#include "multilevel.h"
#include "polish.h"
#include "run_record.h"
#include "tavrouimain.h"
#include "utils.h"

namespace {

// Polishes an alignment by simulated annealing, in one process or over several linked ranks.
// add_polish_command binds the options to a request, checks how they combine and stores run_polish
// as the action. One parameter table, built by polish_parameters, supplies the options, the lines
// a checkpoint must match and the entries of the run record. Every rank reads the inputs and
// searches, but only rank 0 prints results and writes files. Set-up has to succeed on all ranks
// before the search starts.
struct polish_request {
  std::string net1, net2, alignment_path, out, node_sim;
  similarity_flags similarity;
  go_flags go;
  // Zero means not given, here and for iterations; the callback and the excludes rule let exactly
  // one of them through.
  double seconds = 0;
  long long iterations = 0;
  std::string measure = "S3";
  bool quiet = false;
  float alpha = 0.5f;
  int threads = 1;
  int replicas = 0;  // of the whole ladder; 0: polish_replicas' choice
  unsigned int seed = 0;
  bool seed_given = false;
  // True for any start without an alignment file: the callback sets it for --start extend too, so
  // start must be asked which kind it is.
  bool random_start = false;
  std::string start = "random";  // without an alignment: a name of polish_start_names()
  std::string search = "auto";   // a name of polish_search_names()
  double checkpoint_seconds = 0;
  std::string resume;
  network_flags networks;
  // Not an option: run_polish sets it from the link, and it must be set before the table's replica
  // entries are worked out.
  int ranks = 1;  // the processes of the search
};

// The polish's parameters, over `r`.
parameter_table polish_parameters(polish_request* r) {
  parameter_table t;
  // A derived entry has no option of its own; this one marks the checkpoint as a polish, so that
  // another command's is not taken for it.
  t.derived("command").matched(0, [] { return parameter_texts{{"command", "polish"}}; });
  // Matched by checksum but recorded by path: a renamed file can still be resumed from, a changed
  // one cannot.
  t.add("net1", &r->net1, "Network 1 file (the smaller network)").by_checksum().recorded("net1");
  t.add("net2", &r->net2, "Network 2 file").by_checksum().recorded("net2");
  t.add("alignment", &r->alignment_path, "Alignment file to start from")
      .by_checksum()
      .recorded("alignment");
  t.add("random-start", &r->random_start, "Start from a random alignment instead")
      .matched("random_start", 7)
      .recorded("random_start", [r] {
        // --start extend sets random_start as well, so the name is tested too; otherwise such a
        // run would be recorded as a random start.
        return std::string(r->random_start && r->start == "random" ? "true" : "false");
      });
  t.add("start", &r->start,
        "Start without an alignment: random (as --random-start) or extend (seed and extend along "
        "conserved neighbourhoods, for large networks)")
      .matched(8,
               [r] {
                 // A line appears only for a start other than random. A random start is already
                 // told by random_start.
                 return r->random_start && r->start != "random"
                            ? parameter_texts{{"start", r->start}}
                            : parameter_texts{};
               })
      .recorded("start", [r] { return r->random_start ? json_string(r->start) : "null"; });
  // Recorded but not matched. A run that writes or resumes checkpoints polishes flat whether auto
  // or flat was asked, and the callback refuses multilevel for it.
  t.add("search", &r->search,
        "Search from a random start: flat (the polish on the networks themselves), multilevel "
        "(coarsened networks aligned first, the alignment refined level by level) or auto "
        "(multilevel from 10,000 nodes of Network 1 without node similarities, the default)")
      .recorded("search");
  t.add("out", &r->out, "Output alignment file; its statistics go to this name + \"_stats.txt\"")
      .recorded("out");
  declare_replica_budget(&t, &r->seconds, &r->iterations, &r->measure);
  t.add("node-sim", &r->node_sim,
        "Node-similarity file (plain matrix, or CSV when the name ends in .csv)")
      .by_checksum()
      .recorded("node_sim");
  declare_similarity(&t, &r->similarity, 9);
  declare_go_similarity(&t, &r->go, 12);
  t.derived("networks")
      .matched(11, [r] { return network_read_parameters(r->networks.all(2), "networks"); })
      .recorded([r] { return network_parameters(r->networks.all(2)); });
  t.add("alpha", &r->alpha,
        "Weight of the edge measure against the node score (needs --node-sim or "
        "--node-sim-pairs)")
      .matched("alpha", 2)
      .recorded("alpha");
  t.add("threads", &r->threads,
        "Threads running the annealing replicas (default: " + threads_default_text() + ")")
      .matched("threads", 6)
      .recorded("threads");
  // In the header only where it is not one per thread, so that such checkpoints stay as they were.
  t.add("replicas", &r->replicas,
        "Annealing replicas of the ladder, exchanging states, over all processes; with fewer "
        "threads they take turns, and a move budget gives the same result however many threads "
        "run them (default: one per thread, at least 8)")
      .matched(6,
               [r] {
                 // With one rank, 4 threads and no --replicas the default is 8, which differs from
                 // 1 * 4, so the line is written. With 16 threads it is 16 and no line is needed.
                 const int replicas = polish_replicas(r->replicas, r->threads, r->ranks);
                 return replicas != r->ranks * r->threads
                            ? parameter_texts{{"replicas", std::to_string(replicas)}}
                            : parameter_texts{};
               })
      .recorded("replicas", [r] {
        // Records the number really used, not the 0 that stands for the default.
        return std::to_string(polish_replicas(r->replicas, r->threads, r->ranks));
      });
  t.derived("ranks", &r->ranks).matched("ranks", 5).recorded("ranks");
  // Given, the seed must be the checkpoint's (checkpoint_resume); else it is taken from there.
  t.add("seed", &r->seed, "Seed of the random moves (default: drawn from the clock; printed)")
      .recorded("seed");
  t.add("quiet", &r->quiet, "No progress display on standard error");
  // The interval is not matched, so a resumed run may save more or less often than the first one
  // did.
  t.add("checkpoint", &r->checkpoint_seconds,
        "Write the whole search state to the --out name + \"_checkpoint\" at most every SECONDS "
        "(and when the run is stopped early), for --resume")
      .recorded("checkpoint");
  t.add("resume", &r->resume,
        "Go on from a checkpoint of a polish with the same inputs and parameters")
      .recorded("resume");
  return t;
}

// ---------------------------------------------------- the saved run state

// What a checkpoint of this polish must agree on; the state goes in later.
checkpoint_state polish_checkpoint_header(polish_request r) {
  checkpoint_state s;
  // r is taken by value because polish_parameters needs pointers into a request it may write to.
  // The table is used up within this statement.
  s.parameters = polish_parameters(&r).header_lines();
  s.inputs.emplace_back("network1", checkpoint_file_checksum(r.net1.c_str(), "network file"));
  s.inputs.emplace_back("network2", checkpoint_file_checksum(r.net2.c_str(), "network file"));
  // With a random start there is no file, and a null path is passed. The entry is still made, so
  // the list of inputs keeps its shape.
  s.inputs.emplace_back("alignment", checkpoint_file_checksum(
                                         r.random_start ? nullptr : r.alignment_path.c_str(),
                                         "alignment file"));
  s.inputs.emplace_back("similarity", checkpoint_file_checksum(r.similarity.path(r.node_sim),
                                                               "node-similarity file"));
  go_checkpoint_inputs(r.go.request().get(), &s);
  s.seed = r.seed;
  s.interval = r.checkpoint_seconds;
  return s;
}

// PREFIX_run.json and PREFIX_nodes.tsv beside the statistics, PREFIX the --out name.
void write_run_record(run_record* record, const polish_request& r, const alignment* a,
                      const carrier* context, const polish_result& result,
                      const std::string& stats_path, const multilevel_result* levels) {
  // Counts the threads of all ranks: 2 ranks with 8 threads each are recorded as 16.
  record->begin("polish", r.seed, r.ranks * r.threads, {r.net1, r.net2});
  // A copy, since the table wants a request it could change and r is const here.
  polish_request copy = r;
  polish_parameters(&copy).record_into(record);
  add_go_inputs(record, r.go);
  if (!r.random_start) record->inputs.push_back({"alignment", r.alignment_path});
  if (const char* path = r.similarity.path(r.node_sim))
    record->inputs.push_back({"node_similarity", path});
  if (!r.resume.empty()) record->inputs.push_back({"checkpoint", r.resume});
  // Assigns the list and so drops what it held; it must come before any step that adds an output.
  record->outputs = {r.out, stats_path};
  record->add_alignment(a, context, r.out + "_nodes.tsv");
  record->result("fitness_before", json_number(result.fitness_before));
  record->result("fitness", json_number(a->score));
  record->result("node_score", json_number(a->node_score));
  const stats_values v = alignment_stats(a);
  record->add_edge_measures(v.ec, v.ics, v.s3);
  // The search that ran, not the one asked for, so "auto" is settled here. A null levels means
  // flat.
  record->result("search", json_string(levels ? "multilevel" : "flat"));
  if (levels) record->result("coarse_levels", std::to_string(levels->levels));
  record->result("moves", std::to_string(result.moves));
  record->result("rounds", std::to_string(result.rounds));
  record->result("search_seconds", json_number(result.run_seconds));
  record->result("exchange_seconds", json_number(result.exchange_seconds));
  record->result("stopped", tv_stop_requested() ? "true" : "false");
  const std::string path = r.out + "_run.json";
  // Added before writing, so that the record lists itself among the outputs.
  record->outputs.push_back(path);
  run_record_write(*record, path);
  printf("Run record saved to %s\n", path.c_str());
}

// A rank that leaves the message to another: ends with status 1 and no text.
[[noreturn]] void quit_quietly() {
  tv_quit_exception quiet;
  quiet.status = 1;
  throw quiet;
}

// Reads the inputs on every rank. Ranks that failed there say so at once to
// the others, so that all end together and the message is given once: by
// rank 0, or by the rank that alone failed.
template <class F>
void set_up_together(polish_link* link, int threads, F&& set_up) {
  // A single process has nobody to agree with, so errors leave set_up directly.
  if (!link || link->ranks() == 1) {
    set_up();
    return;
  }
  std::exception_ptr failure;
  // Every exception is held back, because a rank that left now would never reach all_gather and
  // the others would wait for it.
  try {
    set_up();
  } catch (...) {
    failure = std::current_exception();
  }
  // Each rank sends whether it failed, its threads and its processors, as doubles because the
  // gather takes one array of them. Rank k's numbers start at 3 * k, so the threads of rank 2 are
  // at index 7.
  const double mine[3] = {failure ? 1.0 : 0.0, static_cast<double>(threads),
                          static_cast<double>(numprocs())};
  std::vector<double> all(3 * static_cast<size_t>(link->ranks()));
  link->all_gather(mine, 3, all.data());
  int first_failed = -1;
  auto at = [&all](int rank, int field) { return all[3 * static_cast<size_t>(rank) + field]; };
  // Keeps the lowest failed rank. All ranks hold the same table and so reach the same answer
  // without another message.
  for (int k = 0; k < link->ranks(); k++)
    if (at(k, 0) != 0 && first_failed < 0) first_failed = k;
  if (failure) {
    // If ranks 1 and 3 failed, rank 1 gives its message, rank 3 ends quietly here, and the ranks
    // that succeeded end quietly just below.
    if (first_failed == link->rank()) std::rethrow_exception(failure);
    quit_quietly();
  }
  if (first_failed >= 0) quit_quietly();
  for (int k = 1; k < link->ranks(); k++)
    if (at(k, 1) != at(0, 1)) {
      // All ranks find the same mismatch and all end; only rank 0 goes on to print it.
      if (link->rank() != 0) quit_quietly();
      tv_error("Every rank must run the same number of threads: rank 0 has %d, rank %d has %d.",
               static_cast<int>(at(0, 1)), k, static_cast<int>(at(k, 1)));
      tv_quit(1);
    }
  // mpirun binds each of one or two ranks to a single core unless told otherwise.
  for (int k = 0; k < link->ranks() && link->rank() == 0; k++)
    if (at(k, 2) > 0 && at(k, 2) < threads) {
      // Only a warning, since the search still works, just slower. The break keeps it to the first
      // rank affected, and a processor count of 0 brings no warning.
      fprintf(stderr,
              "Warning: rank %d may use only %d processor%s for its %d threads (mpirun binds "
              "ranks to cores: add --bind-to none, or --map-by slot:PE=%d).\n",
              k, static_cast<int>(at(k, 2)), at(k, 2) == 1 ? "" : "s", threads, threads);
      break;
    }
}

// Does the whole run on each rank and returns the exit status. It changes its own copy of the
// request, as ranks, seed and checkpoint interval may be replaced on the way.
int run_polish(const polish_request& request, polish_link* link) {
  polish_request r = request;
  // Without a link this is rank 0 of 1, so the same code serves a plain run.
  const int rank = link ? link->rank() : 0;
  const int ranks = link ? link->ranks() : 1;
  r.ranks = ranks;
  const bool root = rank == 0;
  run_record run;
  const std::string checkpoint_name = r.out + "_checkpoint";
  const bool resuming = !r.resume.empty();
  checkpoint_state saved;
  std::unique_ptr<polish_state> resume_state;
  run_inputs in;
  std::unique_ptr<alignment, void (*)(alignment*)> a(nullptr, alignment_delete);
  bool trust_start = false;
  tv_install_stop_signals();
  set_up_together(link, r.threads, [&] {
    // 12 replicas over 5 processes are refused, over 4 they give 3 each. The default 0 passes for
    // any number of ranks.
    if (r.replicas % ranks != 0) {
      tv_error("--replicas %d does not share out evenly over %d processes.", r.replicas, ranks);
      tv_quit(1);
    }
    // What a checkpoint must agree on, checked before any network is read.
    if (r.checkpoint_seconds > 0 || resuming) saved = polish_checkpoint_header(r);
    if (resuming) {
      // Compares the header with the checkpoint and replaces it by the saved state. The seed is
      // compared only when the user gave one.
      saved = checkpoint_resume(r.resume, saved, r.seed_given ? &r.seed : nullptr,
                                &r.checkpoint_seconds);
      // Must come before the seed is printed and before tv_srand, so that the resumed run uses the
      // checkpoint's seed throughout.
      r.seed = saved.seed;
    }
    if (root) {
      printf("Seed: %u\n", r.seed);
      fflush(stdout);
      atomic_file_sweep(r.out.c_str());  // what a killed run left beside --out
    }
    similarity_options similarity = r.similarity.options();
    similarity.go = r.go.request();
    in = run_inputs_load(r.net1.c_str(), r.net2.c_str(), measure_number(r.measure), r.alpha,
                         r.similarity.path(r.node_sim), similarity, r.networks.of(0),
                         r.networks.of(1));
    a.reset(alignment_calloc(in.network1, in.network2));
    if (!a) {
      tv_error("Error allocating alignment. Not enough memory?");
      tv_quit(1);
    }
    // The seed also fixes the order the reader gives the free nodes.
    tv_srand(r.seed);
    // The random start is made after tv_srand, so the same seed gives the same start, on every
    // rank too. trust_start stays false for an alignment read from a file.
    if (r.random_start)
      trust_start = polish_start_make(a.get(), r.start);
    else
      alignment_read(a.get(), r.alignment_path.c_str());
    if (resuming) {
      const int n2 = in.network2->n_vertices;
      // For a polish, degree holds the node count of Network 2. It can be compared only now, after
      // the networks have been read.
      if (saved.degree != n2) {
        tv_error("Checkpoint %s does not match this run: Network 2 has %d nodes here and %d in "
                 "the checkpoint",
                 r.resume.c_str(), n2, saved.degree);
        tv_quit(1);
      }
      // Gets the replica count of this run, worked out just as it is for options.replicas below.
      resume_state = std::make_unique<polish_state>(
          polish_state_from_checkpoint(saved, r.resume,
                                       polish_replicas(r.replicas, r.threads, ranks)));
    }
  });
  // Reached only when set-up succeeded on all ranks, since a failure leaves set_up_together by an
  // exception.
  if (link) link->started = true;

  polish_options options;
  options.seconds = r.seconds;
  options.iterations = r.iterations;
  options.threads = r.threads;
  options.replicas = polish_replicas(r.replicas, r.threads, ranks);
  options.seed = r.seed;
  options.link = link;
  // Null for a fresh run. The state is owned by this function and outlives the search.
  options.resume = resume_state.get();
  options.trust_start = trust_start;
  options.checkpoint_seconds = r.checkpoint_seconds;
  // The checkpoint of a stop waits until the best alignment is written: a
  // launcher kills the ranks soon after its stop signal (mpirun: one second
  // by default), and the checkpoint of the round before gives the same run.
  bool stop_checkpoint = false;
  // Only rank 0 saves, so the ranks do not write over each other's file.
  if (r.checkpoint_seconds > 0 && root) {
    const int n2 = in.network2->n_vertices;
    options.save = [&saved, &checkpoint_name, &stop_checkpoint, n2](const polish_state& state) {
      polish_state_to_checkpoint(state, n2, &saved);
      // On a stop the state is kept in saved and only flagged; the file is written further down,
      // after the results.
      stop_checkpoint = tv_stop_requested();
      if (!stop_checkpoint) checkpoint_write(checkpoint_name, saved);
    };
  }
  std::unique_ptr<progress_display> display;
  bool shown = false;
  // One bar for the whole run, on rank 0. The lambda refers to display and shown, which both
  // outlive the search.
  if (!r.quiet && root) {
    display = std::make_unique<progress_display>();
    options.progress = [&](double elapsed, double budget, double best) {
      shown = true;
      show_polish(*display, elapsed, budget, best);
    };
  }
  // The multilevel search makes its own start; a given or trusted one is polished as it is.
  const bool multilevel =
      r.random_start && r.start == "random" &&
      (r.search == "multilevel" ||
       (r.search == "auto" && r.checkpoint_seconds == 0 && !resuming &&
        multilevel_wins(in.network1, in.network2, in.context)));
  multilevel_result levels;
  polish_result result;
  if (multilevel) {
    levels = multilevel_polish(a.get(), in.context, options);
    // Copied out, so that the report below reads the same variable after either search.
    result = levels.polish;
  } else {
    result = polish_alignment(a.get(), in.context, options);
  }
  if (display && shown) show_polish(*display, 1, 1, result.fitness_after);
  // Ends the display before the result lines are printed.
  display.reset();
  // The other ranks have nothing to write, but they return the same kind of status as rank 0: 0,
  // or 128 plus the stop reason.
  if (!root) return tv_stop_requested() ? 128 + tv_stop_reason() : 0;
  fputs(multilevel ? multilevel_line(levels).c_str() : "Search: flat\n", stdout);
  // Without a single move there is no schedule worth a line.
  if (result.moves > 0) fputs(polish_schedule_line(result).c_str(), stdout);
  printf("Polish: fitness %f -> %f\n", result.fitness_before, result.fitness_after);

  // The alignment is written first, before statistics and records, so it is the file most likely
  // to be whole if the process is killed during a stop.
  alignment_write(a.get(), r.out.c_str());
  // The record of the align command's final output.
  std::string record = stats_record("final", alignment_stats(a.get()));
  fputs(record.c_str(), stdout);
  std::string stats_path = r.out + "_stats.txt";
  atomic_file_write(stats_path, record, "polish: ", "");
  printf("Polished alignment saved to %s\n", r.out.c_str());
  printf("Polished alignment statistics saved to %s\n", stats_path.c_str());
  write_run_record(&run, r, a.get(), in.context, result, stats_path,
                   multilevel ? &levels : nullptr);
  fflush(stdout);
  // saved still holds the last state from the save callback. By now the result files are written,
  // so a kill here costs only the newest checkpoint.
  if (stop_checkpoint) checkpoint_write(checkpoint_name, saved);
  if (tv_stop_requested()) {
    fprintf(stderr,
            "Interrupted by %s after %lld moves; the best alignment so far was written to "
            "%s.\n",
            tv_stop_reason_name(tv_stop_reason()), result.moves, r.out.c_str());
    if (r.checkpoint_seconds > 0)
      fprintf(stderr, "The run can go on from %s (--resume).\n", checkpoint_name.c_str());
    // Returns before the unlink below, so an interrupted run keeps its checkpoint for --resume.
    return 128 + tv_stop_reason();
  }
  // Only now that the final files are whole is the checkpoint not needed.
  if (r.checkpoint_seconds > 0) unlink(checkpoint_name.c_str());
  return 0;
}

}  // namespace

parameter_table polish_declaration() {
  auto settings = std::make_shared<polish_request>();
  parameter_table t = polish_parameters(settings.get());
  // The table points into settings, so it carries a share of the ownership; without it the
  // pointers would dangle once this function returned.
  t.owner = settings;
  return t;
}

void add_polish_command(CLI::App& app, cli_action& action, polish_link* link) {
  auto r = std::make_shared<polish_request>();
  // Set before the table is built and parsing begins, so that a --threads given by the user
  // replaces it.
  r->threads = default_threads();
  auto* sub = app.add_subcommand(
      "polish",
      "Improve an alignment by simulated annealing for the chosen fitness. Writes the "
      "alignment to --out and its statistics record to the --out name followed by "
      "\"_stats.txt\" (also printed).");
  parameter_table table = polish_parameters(r.get());
  // The "go" entry is a hook that adds the GO options in their place among the others. They must
  // exist before get_option asks for --node-sim-go below.
  parameter_options o = add_pair_options(
      sub, table, &r->networks, {{"go", [sub, r] { add_go_flags(sub, &r->go, false, true); }}});
  CLI::Option* start = o["alignment"];
  CLI::Option* random_start = o["random-start"];
  // An alignment file rules out both --random-start and --start, but those two may be given
  // together.
  random_start->excludes(start);
  CLI::Option* start_name = o["start"]->check(CLI::IsMember(polish_start_names()));
  start_name->excludes(start);
  CLI::Option* search = o["search"]->check(CLI::IsMember(polish_search_names()));
  o["out"]->required();
  CLI::Option* seconds = o["seconds"]->check(CLI::PositiveNumber);
  CLI::Option* iterations = o["iterations"]->check(CLI::PositiveNumber);
  seconds->excludes(iterations);
  check_measure_option(o["measure"]);
  CLI::Option* matrix = o["node-sim"];
  CLI::Option* pairs = check_similarity_options(o, "node-sim");
  CLI::Option* by_go = sub->get_option("--node-sim-go");
  // Matrix, pair list and GO annotations are alternative sources of node similarity, so GO
  // excludes both of the others.
  by_go->excludes(matrix)->excludes(pairs);
  CLI::Option* alpha = o["alpha"]->check(CLI::Range(0.0, 1.0));
  o["threads"]->check(CLI::Range(1, 1024));
  o["replicas"]->check(CLI::Range(1, 4096));
  CLI::Option* seed = o["seed"];
  o["checkpoint"]->check(CLI::PositiveNumber);
  sub->callback([r, seed, seconds, iterations, start, random_start, start_name, search, alpha,
                 matrix, pairs, by_go, link, &action] {
    // Any one of the three sources makes alpha meaningful; with none of them, a given alpha is
    // refused.
    refuse_alpha_without_similarity(alpha, {matrix, pairs, by_go});
    check_go_flags(r->go);
    if (seconds->count() == 0 && iterations->count() == 0)
      throw CLI::RequiredError("--seconds or --iterations");
    // One of the three must say where to start; the excludes rules above have already refused an
    // alignment together with another start.
    if (start->count() == 0 && random_start->count() == 0 && start_name->count() == 0)
      throw CLI::RequiredError("--alignment or --random-start");
    // Must come before the multilevel test below, which would otherwise refuse a plain --start
    // random.
    if (start_name->count() > 0) r->random_start = true;
    if (r->search == "multilevel" && (!r->random_start || r->start != "random"))
      throw CLI::ValidationError("--search multilevel",
                                 "makes its own start: use it with --random-start or --start random");
    if (r->search == "multilevel" && (r->checkpoint_seconds > 0 || !r->resume.empty()))
      throw CLI::ValidationError("--search multilevel",
                                 "writes no checkpoints: --checkpoint and --resume polish flat");
    // Asks the count, so a given --seed 0 is still held against a checkpoint's seed.
    r->seed_given = seed->count() > 0;
    if (!r->seed_given) r->seed = tv_clock_seed();
    // Every rank takes rank 0's seed.
    if (link) link->broadcast(&r->seed, sizeof r->seed, 0);
    // Keeps the request alive through its shared pointer; link is a plain pointer and must stay
    // valid until the action has run.
    action = [r, link] { return run_polish(*r, link); };
  });
}
