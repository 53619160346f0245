// tavro-cli align: the whole run that the window's Run button starts, for
// servers and scripts. The values are checked by the Run action's own tests.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli.h"
#include "genetic.h"
#include "parameters.h"
#include "multilevel.h"
#include "run_record.h"
#include "tavrouimain.h"
#include "utils.h"

namespace {

struct align_settings {
  tavroparams params;
  std::string measure = "S3";
  std::string node_sim;
  similarity_flags similarity;
  go_flags go;
  std::string init_pop;
  long long seed = -1;
  bool quiet = false;
  // The run's options that flags set as they are: time limit, checkpoint,
  // resume and the polish budgets.
  run_options options;
  std::string strategy = "roulette";
  std::string trace;
  network_flags networks;
};

const std::map<std::string, run_strategy>& strategies() {
  static const std::map<std::string, run_strategy> names = {
      {"roulette", run_strategy::roulette}, {"rank", run_strategy::rank},
      {"tournament", run_strategy::tournament}, {"memetic", run_strategy::memetic},
      {"seeded", run_strategy::seeded},     {"polish", run_strategy::polish}};
  return names;
}

// align's options: the run's parameters (align_parameters: matched on
// resume and recorded there) under their flags, and the command line's own
// values, recorded before the run's.
parameter_table align_flags(align_settings* s) {
  const parameter_table run = align_parameters(&s->params, &s->options);
  parameter_table t;
  auto run_flag = [&](const std::string& name, const std::string& flag,
                      const std::string& help) -> parameter& {
    for (const parameter& p : run.rows())
      if (p.name == name) return t.add(flag, p.value, help);
    throw std::logic_error("align declares no " + name);
  };
  run_flag("net1", "net1",
           "Network 1, the smaller network (edge list, .sif, .gw, or a BioGRID TAB, PSI-MITAB or "
           "STRING links download; also gzipped, .gz)");
  run_flag("net2", "net2", "Network 2, the larger network");
  run_flag("out_dir", "out-dir", "Directory that receives the results");
  run_flag("prefix", "prefix",
           "Prefix of the output file names (default: the two network file names without folder "
           "and extension, joined by '-': SPombe-RNorvegicus)");
  t.add("measure", &s->measure, "Edge-conservation measure: S3, EC or ICS (any case)")
      .recorded("measure");
  t.add("node-sim", &s->node_sim,
        "Node-similarity file (matrix, or CSV of named pairs when it ends in .csv)")
      .by_checksum()
      .recorded("node_sim");
  declare_similarity(&t, &s->similarity, -1);
  declare_go_similarity(&t, &s->go, -1);
  t.derived("networks").recorded([s] { return network_parameters(s->networks.all(2)); });
  run_flag("alpha", "alpha",
           "Weight of the edge measure against the node score (needs --node-sim or "
           "--node-sim-pairs)")
      .shown();
  t.add("init-pop", &s->init_pop, "Initial population: a list of alignment files");
  run_flag("pop_size", "pop-size", "Population size").shown();
  run_flag("generations", "generations",
           "Number of generations (with --time-limit and without this option: as many as the "
           "time allows)")
      .shown();
  run_flag("elite", "elite", "Fraction of elite members, between 0 and 1").shown();
  run_flag("threads", "threads", "Worker threads (default: " + threads_default_text() + ")")
      .shown();
  run_flag("freq", "freq", "Number of intermediate outputs (0: none; at most the generations)")
      .shown();
  t.add("seed", &s->seed, "Seed of the random generators (default: the clock)")
      .recorded("seed", [s] { return s->seed >= 0 ? std::to_string(s->seed) : "null"; });
  t.add("quiet", &s->quiet, "No progress display on standard error");
  run_flag("time_limit", "time-limit",
           "Stop the generations after this many seconds (0: no limit); without --generations "
           "the time alone ends them");
  run_flag("checkpoint", "checkpoint",
           "Write the whole run state to OUT-DIR/PREFIX_checkpoint at most every SECONDS (and "
           "when the run is stopped early), for --resume");
  run_flag("resume", "resume", "Go on from a checkpoint of a run with the same inputs and parameters");
  run_flag("polish", "polish",
           "Seconds of local-search polish of the best alignment after the generations");
  run_flag("polish_iterations", "polish-iterations",
           "Polish by this many moves instead of seconds (repeatable runs)");
  t.add("strategy", &s->strategy,
        "How the run searches: roulette (the window's), rank or tournament selection, memetic "
        "(the best child of every generation polished), seeded (a few polished members in the "
        "first population), or polish (no generations: the best first member polished)")
      .shown()
      .recorded("strategy");
  run_flag("polish_search", "search",
           "The polish strategy's search: flat (the best first member polished), multilevel "
           "(coarsened networks aligned first, the alignment refined level by level) or auto "
           "(multilevel from 10,000 nodes of Network 1 without node similarities)")
      .shown();
  run_flag("inner_polish", "inner-polish", "Seconds of each polish inside a memetic or seeded run")
      .shown();
  run_flag("inner_polish_iterations", "inner-polish-iterations",
           "Moves per replica of each polish inside the run instead of seconds");
  t.add("trace", &s->trace,
        "Write the best fitness against the run's time to this file (\"seconds fitness\" "
        "lines, at most two a second)")
      .recorded("trace");
  return t;
}

// The best fitness against the run's time, for plotting: a line at most
// every half second (and the last one), "seconds fitness".
class trace_file {
 public:
  explicit trace_file(FILE* f) : f_(f) {}
  ~trace_file() {
    if (pending_) write(last_seconds_, last_fitness_);
    fclose(f_);
  }
  trace_file(const trace_file&) = delete;
  trace_file& operator=(const trace_file&) = delete;
  void add(double seconds, double fitness) {
    last_seconds_ = seconds;
    last_fitness_ = fitness;
    pending_ = true;
    if (written_ && seconds - written_at_ < 0.5) return;
    write(seconds, fitness);
  }

 private:
  void write(double seconds, double fitness) {
    fprintf(f_, "%.3f %.6f\n", seconds, fitness);
    fflush(f_);
    written_ = true;
    written_at_ = seconds;
    pending_ = false;
  }
  FILE* f_;
  bool written_ = false, pending_ = false;
  double written_at_ = 0, last_seconds_ = 0, last_fitness_ = 0;
};

// The generations' progress; with a time limit the bar follows the time
// whenever the limit comes before the last generation.
void show_generation(progress_display& display, double time_limit, int generation,
                     int generations, float best) {
  const double elapsed = display.elapsed();
  double fraction = generations > 0 ? static_cast<double>(generation) / generations : 1.0;
  double remaining = generation > 0 ? elapsed / generation * (generations - generation) : -1;
  if (time_limit > 0) {
    fraction = std::max(fraction, elapsed / time_limit);
    const double left = std::max(0.0, time_limit - elapsed);
    remaining = remaining < 0 ? left : std::min(remaining, left);
  }
  char status[96];
  if (generations == kGenerationsUnbounded)
    snprintf(status, sizeof status, "generation %d, best %f", generation, best);
  else
    snprintf(status, sizeof status, "generation %d/%d, best %f", generation, generations, best);
  display.show(fraction, remaining, status, generation >= generations);
}

int run_align(align_settings& s) {
  tavroparams& p = s.params;
  p.edge_measure = measure_number(s.measure);
  if (p.output_prefix.empty()) p.output_prefix = default_prefix(p.graph1_file, p.graph2_file);
  if (const char* path = s.similarity.path(s.node_sim)) {
    p.node_measure = 1;
    p.node_path = path;
  }
  if (!s.init_pop.empty()) p.init_pop_path = s.init_pop;

  form_field failed = form_field::none;
  const bool valid = tavroparams_validate(
      &p,
      [](const char* warning) {
        fprintf(stderr, "Warning: %s\n", with_flag(warning, form_field::frequency).c_str());
      },
      &failed);
  if (!valid) {
    // Refused like the window's Run action refuses it: the run did not start.
    // The window's text, with the flag of the field.
    std::string note;
    if ((failed == form_field::network1 && is_dir(p.graph1_file.c_str()) == 1) ||
        (failed == form_field::network2 && is_dir(p.graph2_file.c_str()) == 1))
      note = "is a directory";
    std::string message = with_flag(tv_error_text(), failed, note);
    if (!s.similarity.pairs.empty() && failed == form_field::node_file)
      message = std::string(tv_error_text()) + " (--node-sim-pairs)";
    fprintf(stderr, "%s\n", message.c_str());
    return 1;
  }

  run_options options = s.options;
  // Without --seed the clock and the process id give the seed; it is printed
  // either way, so any run can be repeated with --seed. A resumed run takes
  // the checkpoint's seed unless one is given.
  if (s.seed >= 0)
    options.seed = static_cast<unsigned int>(s.seed);
  else if (s.options.resume_path.empty())
    options.seed = tv_clock_seed();
  options.similarity = s.similarity.options();
  options.similarity.go = s.go.request();
  options.networks1 = s.networks.of(0);
  options.networks2 = s.networks.of(1);
  tv_install_stop_signals();
  options.strategy = strategies().at(s.strategy);
  std::unique_ptr<trace_file> trace;
  if (!s.trace.empty()) {
    FILE* f = fopen(s.trace.c_str(), "w");
    if (!f) {
      fprintf(stderr, "Cannot write the trace file %s: %s\n", s.trace.c_str(), strerror(errno));
      return 1;
    }
    trace = std::make_unique<trace_file>(f);
    options.trace = [&trace](double seconds, double fitness) { trace->add(seconds, fitness); };
  }
  if (options.seed)
    printf("Seed: %u\n", *options.seed);
  else
    printf("Seed: the checkpoint's\n");
  fflush(stdout);

  std::unique_ptr<progress_display> display, polish_display;
  if (!s.quiet) {
    display = std::make_unique<progress_display>();
    options.progress = [&display, &s](int g, int n, float best) {
      show_generation(*display, s.options.time_limit_seconds, g, n, best);
    };
    // The polish after the generations gets a bar of its own, drawn on a
    // fresh line below theirs, as the polish command draws it.
    options.polish_starting = [&polish_display] {
      polish_display = std::make_unique<progress_display>();
    };
    options.polish_progress = [&polish_display](double elapsed, double budget, double best) {
      if (polish_display) show_polish(*polish_display, elapsed, budget, best);
    };
  }
  // The node table and the run record, written beside the statistics for
  // other tools.
  run_record record;
  align_settings recorded = s;
  align_flags(&recorded).record_into(&record);
  add_go_inputs(&record, s.go);
  const run_report report = tavroparams_run_recorded(&p, options, &record);
  polish_display.reset();
  display.reset();
  trace.reset();
  fflush(stdout);
  if (report.stopped) {
    const std::string when = report.in_polish
                                 ? std::string("during the polish")
                                 : "after " + generation_of_text(report.generation, p.num_gens);
    fprintf(stderr, "Interrupted by %s %s; the best alignment so far was written to %s.\n",
            tv_stop_reason_name(report.stop_reason), when.c_str(), report.alignment_path.c_str());
    return 128 + report.stop_reason;
  }
  return 0;
}

}  // namespace

parameter_table align_declaration() {
  auto settings = std::make_shared<align_settings>();
  parameter_table t = align_flags(settings.get());
  t.owner = settings;
  return t;
}

void add_align_command(CLI::App& app, cli_action& action) {
  auto* sub = app.add_subcommand(
      "align",
      "Align Network 1 (the smaller) into Network 2 with the genetic algorithm and write the "
      "final statistics, the final alignment and the conserved subgraph (SIF) under "
      "OUT-DIR/PREFIX, plus the best alignment and a statistics record at every output "
      "generation when --freq is not 0. Exit status 0 after a complete run, 1 when the run "
      "was refused or abandoned, 2 for usage errors.");
  auto s = std::make_shared<align_settings>();
  tavroparams& p = s->params;
  p.n_threads = default_threads();
  parameter_table table = align_flags(s.get());
  parameter_options o = add_pair_options(
      sub, table, &s->networks, {{"go", [sub, s] { add_go_flags(sub, &s->go, false, true); }}});
  check_measure_option(o["measure"]);
  CLI::Option* matrix = o["node-sim"];
  CLI::Option* pairs = check_similarity_options(o, "node-sim");
  CLI::Option* by_go = sub->get_option("--node-sim-go");
  by_go->excludes(matrix)->excludes(pairs);
  CLI::Option* alpha = o["alpha"];
  CLI::Option* generations = o["generations"];
  CLI::Option* freq = o["freq"];
  // --seed, --time-limit and --polish are checked as the window's extras are.
  CLI::Option* seed = o["seed"];
  CLI::Option* time_limit = o["time-limit"];
  o["checkpoint"]->check(CLI::PositiveNumber);
  o["resume"]->check(CLI::ExistingFile);
  o["polish-iterations"]->check(CLI::NonNegativeNumber)->excludes(o["polish"]);
  std::vector<std::string> names;
  for (const auto& entry : strategies()) names.push_back(entry.first);
  o["strategy"]->check(CLI::IsMember(names));
  o["search"]->check(CLI::IsMember(polish_search_names()));
  o["inner-polish"]->check(CLI::PositiveNumber);
  o["inner-polish-iterations"]->check(CLI::NonNegativeNumber);
  sub->callback([&action, s, alpha, matrix, pairs, by_go, seed, generations, freq, time_limit] {
    refuse_alpha_without_similarity(alpha, {matrix, pairs, by_go});
    check_go_flags(s->go);
    // A time limit without a number of generations: the time governs.
    if (time_limit->count() > 0 && s->options.time_limit_seconds > 0 &&
        generations->count() == 0) {
      if (freq->count() > 0 && s->params.freq_output != 0)
        throw CLI::RequiresError("--freq", "--generations (the time alone ends the run)");
      s->params.num_gens = kGenerationsUnbounded;
    }
    if (s->options.polish_search == "multilevel" && s->strategy != "polish")
      throw CLI::ValidationError("--search multilevel", "needs --strategy polish");
    run_extras extras;
    extras.polish_seconds = s->options.polish_seconds;
    extras.time_limit_seconds = s->options.time_limit_seconds;
    if (seed->count() > 0) extras.seed = std::to_string(s->seed);
    run_options checked;
    form_field failed = form_field::none;
    const std::string problem = run_extras_apply(extras, &checked, &failed);
    if (!problem.empty()) throw CLI::ValidationError(with_flag(problem, failed));
    action = [s] { return run_align(*s); };
  });
}
