// tavro-cli align: the whole run that the window's Run button starts, for
// servers and scripts. The values are checked by the Run action's own tests.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cli.h"
#include "genetic.h"
#include "multilevel.h"
#include "run_record.h"
#include "tavrouimain.h"
#include "utils.h"

namespace {

// Lives behind a shared_ptr: the parser writes straight into these fields through references, and
// the subcommand's callback and the action each hold a copy of the pointer, so the fields outlast
// add_align_command.
struct align_settings {
  tavroparams params;
  std::string measure = "S3";
  std::string node_sim;
  similarity_flags similarity;
  go_flags go;
  std::string init_pop;
  // Negative means that no seed was typed. run_align then takes the clock's or leaves the choice
  // to the checkpoint, and the record says null.
  long long seed = -1;
  bool quiet = false;
  double time_limit = 0;
  double checkpoint_seconds = 0;
  std::string resume;
  double polish_seconds = 0;
  long long polish_iterations = 0;
  std::string strategy = "roulette";
  std::string polish_search = "auto";
  double inner_polish = 1.0;
  long long inner_polish_iterations = 0;
  std::string trace;
  network_flags networks;
};

// One table serves both the check of --strategy and the lookup in run_align. Since the option
// admits just these keys, the at() there finds its entry; a new strategy needs a line here and a
// word in the option's help.
const std::map<std::string, run_strategy>& strategies() {
  static const std::map<std::string, run_strategy> names = {
      {"roulette", run_strategy::roulette}, {"rank", run_strategy::rank},
      {"tournament", run_strategy::tournament}, {"memetic", run_strategy::memetic},
      {"seeded", run_strategy::seeded},     {"polish", run_strategy::polish}};
  return names;
}

// The best fitness against the run's time, for plotting: a line at most
// every half second (and the last one), "seconds fitness".
class trace_file {
 public:
  // Takes over an open, non-null FILE; the destructor closes it.
  explicit trace_file(FILE* f) : f_(f) {}
  // Writes the newest sample if it was held back, so the curve ends at the run's last value. With
  // samples at 0.0, 0.2 and 0.4 s, the first is written at once, 0.2 is dropped and 0.4 comes out
  // here.
  ~trace_file() {
    if (pending_) write(last_seconds_, last_fitness_);
    fclose(f_);
  }
  // A copy would close the same FILE a second time.
  trace_file(const trace_file&) = delete;
  trace_file& operator=(const trace_file&) = delete;
  void add(double seconds, double fitness) {
    // Kept before the time test below, so that a sample held back is still there for the
    // destructor; a later one overwrites it.
    last_seconds_ = seconds;
    last_fitness_ = fitness;
    pending_ = true;
    // The first sample passes whatever its time. After a line at 1.0 s, one at 1.3 s is held back
    // and one at 1.5 s is written.
    if (written_ && seconds - written_at_ < 0.5) return;
    write(seconds, fitness);
  }

 private:
  void write(double seconds, double fitness) {
    fprintf(f_, "%.3f %.6f\n", seconds, fitness);
    // Lets a plot follow the file during the run, and keeps the lines written so far if the
    // process is killed.
    fflush(f_);
    written_ = true;
    written_at_ = seconds;
    // Without this the destructor would write the same line again.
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
  // Zero generations count as complete, which also avoids a division by zero.
  double fraction = generations > 0 ? static_cast<double>(generation) / generations : 1.0;
  // Mean time per generation times the generations left: 10 of 50 done in 20 s gives 2 s each, so
  // 80 s remain. Before the first generation there is no mean, and -1 tells the display that the
  // time is not known.
  double remaining = generation > 0 ? elapsed / generation * (generations - generation) : -1;
  if (time_limit > 0) {
    // Whichever end is nearer governs. With 10 of 50 generations done in 20 s and a limit of 60 s,
    // the bar shows 20/60 rather than 10/50, and the time left is min(80, 40) = 40 s.
    fraction = std::max(fraction, elapsed / time_limit);
    const double left = std::max(0.0, time_limit - elapsed);
    // At generation 0 the limit alone gives the estimate.
    remaining = remaining < 0 ? left : std::min(remaining, left);
  }
  char status[96];
  // The unbounded count is a marker, not a goal, so it is kept out of the text.
  if (generations == kGenerationsUnbounded)
    snprintf(status, sizeof status, "generation %d, best %f", generation, best);
  else
    snprintf(status, sizeof status, "generation %d/%d, best %f", generation, generations, best);
  display.show(fraction, remaining, status, generation >= generations);
}

// What align's record says beyond the form's values and the options
// (tavroparams_run_recorded adds those): the choices as typed.
void add_own_parameters(run_record* r, const align_settings& s) {
  // Values go in as JSON text: strings are quoted by json_string, while the seed is a bare number
  // or null.
  r->parameter("measure", json_string(s.measure));
  r->parameter("node_sim", json_string_or_null(s.node_sim));
  r->parameter("node_sim_pairs", json_string_or_null(s.similarity.pairs));
  r->parameter("node_sim_scale", json_string_or_null(s.similarity.scale));
  if (!s.go.similarity.empty()) {
    r->parameter("node_sim_go", json_string(s.go.similarity));
    add_go_parameters(r, s.go);
  }
  add_network_parameters(r, s.networks.all(2));
  // The seed as typed; one drawn from the clock is not recorded by this line.
  r->parameter("seed", s.seed >= 0 ? std::to_string(s.seed) : "null");
  r->parameter("strategy", json_string(s.strategy));
  r->parameter("trace", json_string_or_null(s.trace));
}

// Completes the settings, has them validated, runs and returns the exit status: 0 for a complete
// run, 1 when the values are refused or the trace file cannot be opened, 128 plus the stop reason
// when stopped. It changes `s`, filling in the values derived from other options.
int run_align(align_settings& s) {
  tavroparams& p = s.params;
  p.edge_measure = measure_number(s.measure);
  // Derived values are set before the validation, so that it tests what the run will use.
  if (p.output_prefix.empty()) p.output_prefix = default_prefix(p.graph1_file, p.graph2_file);
  // A null path means neither a matrix nor a pair list was given; node_measure and node_path then
  // keep their defaults.
  if (const char* path = s.similarity.path(s.node_sim)) {
    p.node_measure = 1;
    p.node_path = path;
  }
  if (!s.init_pop.empty()) p.init_pop_path = s.init_pop;

  form_field failed = form_field::none;
  const bool valid = tavroparams_validate(
      &p,
      [](const char* warning) {
        // The callback receives text without a field, so the flag appended is fixed here as the
        // frequency's.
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
    // The matrix and the pair list share node_path, so a failure names the same field for both.
    // The flag is put in by hand when the path came from the pair list.
    if (!s.similarity.pairs.empty() && failed == form_field::node_file)
      message = std::string(tv_error_text()) + " (--node-sim-pairs)";
    fprintf(stderr, "%s\n", message.c_str());
    return 1;
  }

  run_options options;
  // Without --seed the clock and the process id give the seed; it is printed
  // either way, so any run can be repeated with --seed. A resumed run takes
  // the checkpoint's seed unless one is given.
  if (s.seed >= 0)
    options.seed = static_cast<unsigned int>(s.seed);
  else if (s.resume.empty())
    options.seed = tv_clock_seed();
  options.checkpoint_seconds = s.checkpoint_seconds;
  options.resume_path = s.resume;
  options.time_limit_seconds = s.time_limit;
  options.polish_seconds = s.polish_seconds;
  options.polish_iterations = s.polish_iterations;
  options.similarity = s.similarity.options();
  options.similarity.go = s.go.request();
  options.networks1 = s.networks.of(0);
  options.networks2 = s.networks.of(1);
  tv_install_stop_signals();
  options.strategy = strategies().at(s.strategy);
  options.polish_search = s.polish_search;
  options.inner_polish_seconds = s.inner_polish;
  options.inner_polish_iterations = s.inner_polish_iterations;
  std::unique_ptr<trace_file> trace;
  if (!s.trace.empty()) {
    // Mode "w" empties an existing file, on a resumed run as well.
    FILE* f = fopen(s.trace.c_str(), "w");
    if (!f) {
      fprintf(stderr, "Cannot write the trace file %s: %s\n", s.trace.c_str(), strerror(errno));
      return 1;
    }
    trace = std::make_unique<trace_file>(f);
    // Captures the pointer by reference, so `trace` must stay set until the run has returned; the
    // progress lambdas below hold their displays the same way.
    options.trace = [&trace](double seconds, double fitness) { trace->add(seconds, fitness); };
  }
  // Tests whether a seed is present, not its value: a seed of 0 is printed as such.
  if (options.seed)
    printf("Seed: %u\n", *options.seed);
  else
    printf("Seed: the checkpoint's\n");
  fflush(stdout);

  // With --quiet both stay null and no progress callback is set; the resets after the run then do
  // nothing.
  std::unique_ptr<progress_display> display, polish_display;
  if (!s.quiet) {
    display = std::make_unique<progress_display>();
    options.progress = [&display, &s](int g, int n, float best) {
      show_generation(*display, s.time_limit, g, n, best);
    };
    // The polish after the generations gets a bar of its own, drawn on a
    // fresh line below theirs, as the polish command draws it.
    options.polish_starting = [&polish_display] {
      polish_display = std::make_unique<progress_display>();
    };
    options.polish_progress = [&polish_display](double elapsed, double budget, double best) {
      // Null until polish_starting has been called; progress that comes earlier is dropped.
      if (polish_display) show_polish(*polish_display, elapsed, budget, best);
    };
  }
  // The node table and the run record, written beside the statistics for
  // other tools.
  run_record record;
  add_own_parameters(&record, s);
  const run_report report = tavroparams_run_recorded(&p, options, &record);
  // The displays end before the message below goes to the same standard error. Resetting the trace
  // writes its held-back sample and closes the file, so it is complete by the time the message
  // appears.
  polish_display.reset();
  display.reset();
  trace.reset();
  // Keeps the order of the output when both streams go to one file, since standard output may be
  // buffered.
  fflush(stdout);
  if (report.stopped) {
    const std::string when = report.in_polish
                                 ? std::string("during the polish")
                                 : "after " + generation_of_text(report.generation, p.num_gens);
    fprintf(stderr, "Interrupted by %s %s; the best alignment so far was written to %s.\n",
            tv_stop_reason_name(report.stop_reason), when.c_str(), report.alignment_path.c_str());
    // The shell's convention for a run ended by a signal: 2 (SIGINT) gives 130, 15 (SIGTERM) gives
    // 143.
    return 128 + report.stop_reason;
  }
  return 0;
}

}  // namespace

// Only registers: parsing fills the settings, the callback checks how they go together and stores
// the action, and the run starts when the caller invokes it. `action` is captured by reference and
// must outlive the parsing.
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
  // Set before --threads is registered, because capture_default_str takes the value as it stands
  // at that moment.
  p.n_threads = default_threads();
  sub->add_option("--net1", p.graph1_file,
                  "Network 1, the smaller network (edge list, .sif, .gw, or a BioGRID TAB, "
                  "PSI-MITAB or STRING links download; also gzipped, .gz)")
      ->required();
  sub->add_option("--net2", p.graph2_file, "Network 2, the larger network")->required();
  add_network_options(sub, &s->networks, network_flags::kind::pair);
  sub->add_option("--out-dir", p.output_dir, "Directory that receives the results");
  sub->add_option("--prefix", p.output_prefix,
                  "Prefix of the output file names (default: the two network file names "
                  "without folder and extension, joined by '-': SPombe-RNorvegicus)");
  add_measure_option(sub, &s->measure, "Edge-conservation measure: S3, EC or ICS (any case)");
  auto* matrix = sub->add_option(
      "--node-sim", s->node_sim,
      "Node-similarity file (matrix, or CSV of named pairs when it ends in .csv)");
  auto* pairs = add_similarity_flags(sub, &s->similarity, matrix);
  add_go_flags(sub, &s->go, false, true);
  auto* by_go = sub->get_option("--node-sim-go");
  // Node scores come from one source: the pair list already excludes the matrix, and this keeps
  // the ontology option apart from both.
  by_go->excludes(matrix)->excludes(pairs);
  auto* alpha =
      sub->add_option("--alpha", p.alpha,
                      "Weight of the edge measure against the node score (needs --node-sim or "
                      "--node-sim-pairs)")
          ->capture_default_str();
  sub->add_option("--init-pop", s->init_pop, "Initial population: a list of alignment files");
  sub->add_option("--pop-size", p.pop_size, "Population size")->capture_default_str();
  auto* generations =
      sub->add_option("--generations", p.num_gens,
                      "Number of generations (with --time-limit and without this option: as "
                      "many as the time allows)")
          ->capture_default_str();
  sub->add_option("--elite", p.frac_elite, "Fraction of elite members, between 0 and 1")
      ->capture_default_str();
  sub->add_option("--threads", p.n_threads,
                  "Worker threads (default: " + threads_default_text() + ")")
      ->capture_default_str();
  auto* freq = sub->add_option("--freq", p.freq_output,
                  "Number of intermediate outputs (0: none; at most the generations)")
      ->capture_default_str();
  // --seed, --time-limit and --polish are checked as the window's extras are.
  auto* seed = sub->add_option("--seed", s->seed, "Seed of the random generators (default: the clock)");
  sub->add_flag("--quiet", s->quiet, "No progress display on standard error");
  auto* time_limit = sub->add_option(
      "--time-limit", s->time_limit,
      "Stop the generations after this many seconds (0: no limit); without --generations the "
      "time alone ends them");
  // A typed 0 is refused, so 0 in the field means the option was left out; checkpoint_resume
  // replaces such a value by the saved interval.
  sub->add_option("--checkpoint", s->checkpoint_seconds,
                  "Write the whole run state to OUT-DIR/PREFIX_checkpoint at most every SECONDS "
                  "(and when the run is stopped early), for --resume")
      ->check(CLI::PositiveNumber);
  sub->add_option("--resume", s->resume,
                  "Go on from a checkpoint of a run with the same inputs and parameters")
      ->check(CLI::ExistingFile);
  auto* polish =
      sub->add_option("--polish", s->polish_seconds,
                      "Seconds of local-search polish of the best alignment after the generations");
  // The exclusion goes by presence, not value: --polish 0 beside this option is refused too.
  sub->add_option("--polish-iterations", s->polish_iterations,
                  "Polish by this many moves instead of seconds (repeatable runs)")
      ->check(CLI::NonNegativeNumber)
      ->excludes(polish);
  std::vector<std::string> names;
  for (const auto& entry : strategies()) names.push_back(entry.first);
  sub->add_option("--strategy", s->strategy,
                  "How the run searches: roulette (the window's), rank or tournament selection, "
                  "memetic (the best child of every generation polished), seeded (a few "
                  "polished members in the first population), or polish (no generations: the "
                  "best first member polished)")
      ->check(CLI::IsMember(names))
      ->capture_default_str();
  sub->add_option("--search", s->polish_search,
                  "The polish strategy's search: flat (the best first member polished), "
                  "multilevel (coarsened networks aligned first, the alignment refined level by "
                  "level) or auto (multilevel from 10,000 nodes of Network 1 without node "
                  "similarities)")
      ->check(CLI::IsMember(polish_search_names()))
      ->capture_default_str();
  sub->add_option("--inner-polish", s->inner_polish,
                  "Seconds of each polish inside a memetic or seeded run")
      ->check(CLI::PositiveNumber)
      ->capture_default_str();
  sub->add_option("--inner-polish-iterations", s->inner_polish_iterations,
                  "Moves per replica of each polish inside the run instead of seconds")
      ->check(CLI::NonNegativeNumber);
  sub->add_option("--trace", s->trace,
                  "Write the best fitness against the run's time to this file (\"seconds "
                  "fitness\" lines, at most two a second)");
  sub->callback([&action, s, alpha, matrix, pairs, by_go, seed, generations, freq, time_limit] {
    refuse_alpha_without_similarity(alpha, {matrix, pairs, by_go});
    check_go_flags(s->go);
    // A time limit without a number of generations: the time governs.
    if (time_limit->count() > 0 && s->time_limit > 0 && generations->count() == 0) {
      // Intermediate outputs are a number spread over known generations, so they need a count; an
      // explicit --freq 0 asks for none and passes.
      if (freq->count() > 0 && s->params.freq_output != 0)
        throw CLI::RequiresError("--freq", "--generations (the time alone ends the run)");
      // Reached only with a positive limit: --time-limit 0 means no limit and leaves the default
      // number of generations in force.
      s->params.num_gens = kGenerationsUnbounded;
    }
    if (s->polish_search == "multilevel" && s->strategy != "polish")
      throw CLI::ValidationError("--search multilevel", "needs --strategy polish");
    // Borrows the window's checks for these three values. The `checked` options are thrown away;
    // run_align sets its own from the settings.
    run_extras extras;
    extras.polish_seconds = s->polish_seconds;
    extras.time_limit_seconds = s->time_limit;
    // Passed on only when typed, so the default of -1 is not tested as if it were the user's,
    // while a typed negative number does reach the check.
    if (seed->count() > 0) extras.seed = std::to_string(s->seed);
    run_options checked;
    form_field failed = form_field::none;
    const std::string problem = run_extras_apply(extras, &checked, &failed);
    if (!problem.empty()) throw CLI::ValidationError(with_flag(problem, failed));
    // Comes last: when a check above throws, the action is left as it was and no run is set up.
    action = [s] { return run_align(*s); };
  });
}
