// The run driver and the Run action's validation of the parameter record.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "atomic_file.h"
#include "carrier.h"
#include "checkpoint.h"
#include "gene_ontology.h"
#include "genetic.h"
#include "measure.h"
#include "parameters.h"
#include "multilevel.h"
#include "polish.h"
#include "tavrouimain.h"
#include "utils.h"

namespace {

// Output file names are at most this long; a longer one is refused, never
// cut, since a cut name would write somewhere else.
constexpr size_t kMaxOutputName = 255;

template <typename... Args>
std::string format(const char* pattern, Args... args) {
  const int length = snprintf(nullptr, 0, pattern, args...);
  std::string text(static_cast<size_t>(length) + 1, '\0');
  snprintf(&text[0], text.size(), pattern, args...);
  text.resize(length);
  return text;
}

void check_output_name(const std::string& name) {
  if (name.size() > kMaxOutputName) {
    tv_error("Output file name too long (%zu characters, at most %zu): %s", name.size(),
             kMaxOutputName, name.c_str());
    tv_quit(1);
  }
}

// A fitness that is infinite or not a number ranks nothing and breaks the
// roulette; such a run is refused before its first generation.
void refuse_unfinite_fitness(const population* pop) {
  for (int i = 0; i < pop->size; ++i) {
    const alignment* a = pop->members[i];
    if (std::isfinite(a->score)) continue;
    tv_error("The fitness of an alignment is not a finite number (%f: edge score %f, node score "
             "%f). Check the node similarities and the \"Edge-Node Weight\".",
             static_cast<double>(a->score), static_cast<double>(a->edge_score),
             static_cast<double>(a->node_score));
    form_field_quit(form_field::alpha);
  }
}

// Creates and removes a scratch file where `name` will be written.
void probe_output(const std::string& name, const char* message) {
  std::string temp;
  FILE* probe = atomic_file_open(name.c_str(), &temp);
  if (!probe) tv_quit_output_error(message, name.c_str());
  atomic_file_discard(probe, temp);
}

struct population_deleter {
  void operator()(population* p) const { population_delete(p); }
};

// The parameters and input checksums a checkpoint records, in their order.
checkpoint_state checkpoint_header(int measure, int population_size, int elite_count,
                                   int generations, int output_frequency, float alpha,
                                   int threads, const run_options& options,
                                   const char* network1_path, const char* network2_path,
                                   const char* similarity_path) {
  tavroparams form;
  form.edge_measure = measure;
  form.pop_size = population_size;
  form.n_elite = elite_count;
  form.num_gens = generations;
  form.freq_output = output_frequency;
  form.alpha = alpha;
  form.n_threads = threads;
  run_options run = options;
  checkpoint_state s;
  s.parameters = align_parameters(&form, &run).header_lines();
  s.inputs.emplace_back("network1", checkpoint_file_checksum(network1_path, "network file"));
  s.inputs.emplace_back("network2", checkpoint_file_checksum(network2_path, "network file"));
  s.inputs.emplace_back("similarity",
                        checkpoint_file_checksum(similarity_path, "node-similarity file"));
  go_checkpoint_inputs(options.similarity.go.get(), &s);
  return s;
}

// The population a checkpoint holds, scored and in its saved order (no new
// ranking: that would draw numbers the uninterrupted run never drew).
population* population_from_checkpoint(const checkpoint_state& saved, const std::string& path,
                                       const carrier* context, int size, int n_elite,
                                       graph* network1, graph* network2, int threads) {
  if (saved.degree != network2->n_vertices) {
    tv_error("Checkpoint %s does not match this run: Network 2 has %d nodes here and %d in the "
             "checkpoint",
             path.c_str(), network2->n_vertices, saved.degree);
    tv_quit(1);
  }
  std::unique_ptr<population, population_deleter> pop(
      population_malloc(size, n_elite, network1, network2, threads));
  const size_t degree = static_cast<size_t>(saved.degree);
  if (saved.permutations.size() != pop->members.size() * degree) {
    tv_error("Checkpoint %s is damaged (wrong number of members: %zu values for %zu members of "
             "%zu)",
             path.c_str(), saved.permutations.size(), pop->members.size(), degree);
    tv_quit(1);
  }
  for (size_t m = 0; m < pop->members.size(); ++m) {
    alignment* a = pop->members[m];
    std::copy(saved.permutations.begin() + static_cast<std::ptrdiff_t>(m * degree),
              saved.permutations.begin() + static_cast<std::ptrdiff_t>((m + 1) * degree),
              a->perm->values.begin());
    if (static_cast<int>(m) < size) alignment_compute(a, context, pop->compute_spaces[0]);
  }
  return pop.release();
}


// Adds a saved-to line to the report and prints it unchanged.
void report_line(const std::string& line) {
  tv_console("%s", line.c_str());
  if (tv_console_silenced()) return;  // no window waits for this run's report
  // The report holds at most three names of 255 characters and fixed text,
  // well inside tv_finalstr; should it ever not fit, it is kept whole up to
  // the buffer's end.
  const size_t used = strlen(tv_finalstr);
  snprintf(tv_finalstr + used, sizeof tv_finalstr - used, "%s", line.c_str());
}

// What run_simulation was asked, as its steps read it.
struct run_parameters {
  const char* network1_path;
  const char* network2_path;
  const char* population_path;
  const char* output_prefix;
  int measure, population_size, elite_count, generations, output_frequency;
  float alpha;
  const char* similarity_path;
  int threads;
};

// What the steps of one run and its strategy share.
struct run_state {
  run_state(const run_parameters& parameters, const run_options& run_options)
      : p(parameters), options(run_options) {}
  const run_parameters& p;
  const run_options& options;
  const std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  run_report report;
  bool resuming = false;
  double checkpoint_seconds = 0;  // 0: no checkpoints
  checkpoint_state saved;         // the checkpoint's header, then the state it holds
  run_inputs in;
  std::unique_ptr<population, population_deleter> pop;

  double seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  }
  bool time_is_up() const {
    return options.time_limit_seconds > 0 && seconds() >= options.time_limit_seconds;
  }
  bool checkpointing() const { return checkpoint_seconds > 0; }
  bool polish_asked() const { return options.polish_seconds > 0 || options.polish_iterations > 0; }
  // The budget of a polish inside the run, the k-th of its seeds.
  polish_options inner_polish(int k) const {
    polish_options inner;
    inner.seconds = options.inner_polish_seconds;
    inner.iterations = options.inner_polish_iterations;
    inner.seed = report.seed + 0x9e3779b9u * static_cast<unsigned>(k + 1);
    return inner;
  }

  // A polish of one member inside the run, scored again the way every member
  // is; the best fitness the trace shows is the population's or the
  // polish's, whichever is higher.
  polish_result polish_member(alignment* a, const polish_options& budget,
                              multilevel_result* levels = nullptr) {
    polish_options polish = budget;
    polish.threads = pop->n_threads;
    // The members need not be ranked here (the seeded start polishes
    // several before ranking them): the best of all of them.
    double population_best = pop->members[0]->score;
    for (int i = 1; i < pop->size; ++i)
      population_best = std::max(population_best, static_cast<double>(pop->members[i]->score));
    if (options.trace) {
      polish.progress = [this, population_best, shown = budget.progress](
                            double elapsed, double seconds_of_polish, double fitness) {
        // In the members' single precision: the polish keeps its fitness in
        // double, the ranking in float.
        options.trace(seconds(), std::max(population_best,
                                          static_cast<double>(static_cast<float>(fitness))));
        if (shown) shown(elapsed, seconds_of_polish, fitness);
      };
    }
    polish_result polished;
    if (levels) {
      *levels = multilevel_polish(a, in.context, polish);
      polished = levels->polish;
    } else {
      polished = polish_alignment(a, in.context, polish);
    }
    alignment_compute(a, in.context, pop->compute_spaces[0]);
    return polished;
  }

  // The best member to the progress callbacks, after generation g.
  void progress(int g) const {
    const alignment* best = pop->members[0];
    if (options.trace) options.trace(seconds(), best->score);
    if (options.progress) options.progress(g, p.generations, best->score);
    if (!options.progress_detail) return;
    generation_progress now;
    now.generation = g;
    now.generations = p.generations;
    now.best_fitness = best->score;
    const stats_values v = alignment_stats(best);
    now.best_ec = v.ec;
    now.best_ics = v.ics;
    now.best_s3 = v.s3;
    double sum = 0;
    for (int i = 0; i < pop->size; ++i) sum += pop->members[i]->score;
    now.mean_fitness = pop->size > 0 ? sum / pop->size : 0;
    now.elapsed_seconds = seconds();
    options.progress_detail(now);
  }
};

// The one writer of a run's files: every name is known, and checked, before
// the run starts; the intermediate records, the checkpoint and the final
// files are written from here.
class run_files {
 public:
  explicit run_files(const run_parameters& p)
      : p_(p),
        measure_(measure_name(p.measure)),
        stats_(format("%s_stats.txt", p.output_prefix)),
        final_stats_(format("%s_final_stats.txt", p.output_prefix)),
        final_alignment_(format("%s_final_alignment.txt", p.output_prefix)),
        subgraph_(format("%s_final_visualize.sif", p.output_prefix)),
        checkpoint_(format("%s_checkpoint", p.output_prefix)),
        interval_(p.output_frequency != 0 ? p.generations / p.output_frequency : 0) {}

  // Refuses a name too long at once, and finds an output folder that cannot
  // take the results before any network is read, with the message the first
  // write would give.
  void check() const {
    if (p_.output_frequency != 0) {
      check_output_name(intermediate(p_.generations));  // the longest of them
      check_output_name(stats_);
    }
    check_output_name(final_stats_);
    check_output_name(final_alignment_);
    check_output_name(subgraph_);
    atomic_file_sweep(final_stats_.c_str());  // what a killed run left there
    if (p_.output_frequency != 0)
      probe_output(intermediate(0), "alignment_write: Couldn't open file: %s\n");
    else
      probe_output(final_stats_, "population_save_best_stats: Couldn't open file: %s\n");
    check_output_name(checkpoint_);
  }
  // The intermediate names carry the measure the run context settled on.
  void use_measure(int edge_measure) { measure_ = measure_name(edge_measure); }

  // Before generation 1: the records of generation 0, or, for a resumed
  // run, the records written after the checkpoint removed (they come again).
  void start(const run_state& run) const {
    if (run.resuming) {
      if (run.saved.stats_size >= 0 && truncate(stats_.c_str(), run.saved.stats_size) != 0)
        tv_quit_output_error("population_save_best_stats: Couldn't open file: %s\n",
                             stats_.c_str());
    } else if (p_.output_frequency != 0) {
      population_save_best(run.pop.get(), intermediate(0).c_str());
      population_save_best_stats(0, run.pop.get(), stats_.c_str());
    }
  }
  // The intermediate records of generation g, when it is one of theirs.
  void generation(const run_state& run, int g) const {
    if (interval_ == 0 || g % interval_ != 0) return;
    population_save_best(run.pop.get(), intermediate(g).c_str());
    population_save_best_stats(g, run.pop.get(), stats_.c_str());
  }
  // The whole state after the last completed generation, for --resume.
  void checkpoint(run_state& run) const {
    checkpoint_state& saved = run.saved;
    saved.seed = run.report.seed;
    saved.generation = run.report.generation;
    saved.rand_state = tv_rand_state();
    struct stat st;
    saved.stats_size =
        p_.output_frequency != 0 && stat(stats_.c_str(), &st) == 0 ? st.st_size : -1;
    saved.degree = run.in.network2->n_vertices;
    saved.permutations.clear();
    saved.permutations.reserve(run.pop->members.size() * static_cast<size_t>(saved.degree));
    for (const alignment* a : run.pop->members)
      saved.permutations.insert(saved.permutations.end(), a->perm->values.begin(),
                                a->perm->values.end());
    checkpoint_write(checkpoint_, saved);
  }
  void remove_checkpoint() const { unlink(checkpoint_.c_str()); }
  // The final files of the best member. `announce`: its statistics and the
  // saved-to lines on the console and in the report (else the files alone,
  // as after a polish that failed).
  void write_final(const run_state& run, bool announce) const {
    const population* pop = run.pop.get();
    if (announce && !tv_console_silenced()) {  // a library caller's run: no window reads it
      if (run.report.in_polish)
        snprintf(tv_finalstr, sizeof tv_finalstr, "TAVRO++ was stopped during the polish.\n");
      else if (run.report.stopped)
        snprintf(tv_finalstr, sizeof tv_finalstr, "TAVRO++ was stopped after %s.\n",
                 generation_of_text(run.report.generation, p_.generations).c_str());
      else
        snprintf(tv_finalstr, sizeof tv_finalstr, "TAVRO++ has finished running.\n");
    }
    auto saved = [announce](const char* what, const std::string& name) {
      if (announce) report_line(format("%s saved to %s\n", what, name.c_str()));
    };
    population_save_best_stats(-1, pop, final_stats_.c_str(), !announce);
    saved("Final alignment statistics", final_stats_);
    population_save_best(pop, final_alignment_.c_str());
    saved("Final alignment", final_alignment_);
    alignment_common_subgraph_write(pop->members[0], subgraph_.c_str(), pop->compute_spaces[0]);
    saved("Common conserved subgraph", subgraph_);
  }
  void name_outputs(run_report* report) const {
    report->stats_path = final_stats_;
    report->alignment_path = final_alignment_;
    report->sif_path = subgraph_;
  }

 private:
  std::string intermediate(int g) const {
    return format("%s_%s_%d_%d_%d.txt", p_.output_prefix, measure_, p_.population_size,
                  p_.generations, g);
  }
  const run_parameters& p_;
  const char* measure_;
  std::string stats_, final_stats_, final_alignment_, subgraph_, checkpoint_;
  int interval_;
};

// ----------------------------------------------------------- the strategies

// One way of searching, chosen once a run: start once the population is
// made, step once a generation, finish once the generations' files are
// written (when a polish was asked for).
class search_strategy {
 public:
  explicit search_strategy(parent_selection selection) : selection_(selection) {}
  virtual ~search_strategy() = default;
  search_strategy(const search_strategy&) = delete;
  search_strategy& operator=(const search_strategy&) = delete;
  virtual bool evolves() const { return true; }
  virtual void start(run_state& run) { run.pop->selection = selection_; }
  // False when a stop request abandoned the generation.
  virtual bool step(run_state& run, int g) {
    return population_step_roulette(run.pop.get(), run.in.context, g);
  }
  // The polish of the best member, which the final files then hold.
  virtual void finish(run_state& run);

 private:
  parent_selection selection_;
};

void search_strategy::finish(run_state& run) {
  const run_options& options = run.options;
  if (options.polish_starting) options.polish_starting();
  alignment* best = run.pop->members[0];
  const float before = best->score;
  polish_options polish;
  polish.seconds = options.polish_seconds;
  polish.iterations = options.polish_iterations;
  polish.threads = run.pop->n_threads;
  polish.seed = options.seed ? *options.seed : static_cast<unsigned int>(time(nullptr));
  polish.progress = options.polish_progress;
  // Without generations the best first member is as good as random: the
  // multilevel search may take its place, making its own start.
  const bool multilevel =
      !evolves() && (options.polish_search == "multilevel" ||
                     (options.polish_search == "auto" &&
                      multilevel_wins(run.in.network1, run.in.network2, run.in.context)));
  multilevel_result levels;
  run.report.search = multilevel ? "multilevel" : "flat";
  const auto polish_started = std::chrono::steady_clock::now();
  polish_result polished = run.polish_member(best, polish, multilevel ? &levels : nullptr);
  // The polish reports only now and then; its end is reported once more,
  // whole, before its lines are printed (a display shows it complete).
  if (options.polish_progress && !tv_stop_requested()) {
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - polish_started)
            .count();
    options.polish_progress(took, took, best->score);
  }
  tv_console("%s", multilevel ? multilevel_line(levels).c_str() : "Search: flat\n");
  if (polished.moves > 0)
    tv_console("%s", polish_schedule_line(polished).c_str());
  tv_console("Polish: fitness %f -> %f\n", before, static_cast<double>(best->score));
}

// The best of each generation's children polished, and the members ranked again.
class memetic_strategy : public search_strategy {
 public:
  memetic_strategy() : search_strategy(parent_selection::tournament) {}
  bool step(run_state& run, int g) override {
    population* pop = run.pop.get();
    slots_.assign(pop->members.begin() + pop->size, pop->members.end());
    if (!search_strategy::step(run, g)) return false;
    for (int i = 0; i < pop->size; ++i) {
      if (std::find(slots_.begin(), slots_.end(), pop->members[i]) == slots_.end()) continue;
      run.polish_member(pop->members[i], run.inner_polish(g));
      population_sort(pop, run.in.context);
      break;
    }
    return true;
  }

 private:
  std::vector<alignment*> slots_;  // the children's records of this generation
};

// A few polished members among the random ones: the generations start from
// good alignments and mix them.
class seeded_strategy : public search_strategy {
 public:
  seeded_strategy() : search_strategy(parent_selection::tournament) {}
  void start(run_state& run) override {
    search_strategy::start(run);
    if (run.resuming) return;
    const int seeded = std::min(run.pop->size, 4);
    for (int k = 0; k < seeded && !tv_stop_requested(); ++k)
      run.polish_member(run.pop->members[k], run.inner_polish(-2 - k));
    population_sort(run.pop.get(), run.in.context);
  }
};

// No generations: the best first member polished.
class polish_strategy : public search_strategy {
 public:
  polish_strategy() : search_strategy(parent_selection::roulette) {}
  bool evolves() const override { return false; }
};

std::unique_ptr<search_strategy> strategy_for(run_strategy strategy) {
  switch (strategy) {
    case run_strategy::roulette:
      return std::make_unique<search_strategy>(parent_selection::roulette);
    case run_strategy::rank:
      return std::make_unique<search_strategy>(parent_selection::rank);
    case run_strategy::tournament:
      return std::make_unique<search_strategy>(parent_selection::tournament);
    case run_strategy::memetic:
      return std::make_unique<memetic_strategy>();
    case run_strategy::seeded:
      return std::make_unique<seeded_strategy>();
    case run_strategy::polish:
      return std::make_unique<polish_strategy>();
  }
  return std::make_unique<search_strategy>(parent_selection::tournament);
}

// ---------------------------------------------------------- the run's steps

void refuse_single_member(const run_parameters& p, const search_strategy& strategy) {
  if (strategy.evolves() && p.population_size < 2 && p.population_size - p.elite_count > 0 &&
      p.generations > 0) {
    tv_error("\"Population Size\" must be at least 2: a population of one member cannot supply "
             "two different parents");
    form_field_quit(form_field::pop_size);
  }
}

// The seed, and what a checkpoint must agree on, known before any network is
// read, so that a checkpoint of another run is refused at once. A resumed
// run goes on writing checkpoints as often as the first did, unless told
// otherwise.
void open_checkpoint(run_state& run) {
  const run_parameters& p = run.p;
  const run_options& options = run.options;
  run.report.seed = options.seed ? *options.seed : static_cast<unsigned int>(time(nullptr));
  run.resuming = !options.resume_path.empty();
  run.checkpoint_seconds = options.checkpoint_seconds;
  if (run.checkpointing() || run.resuming)
    run.saved = checkpoint_header(p.measure, p.population_size, p.elite_count, p.generations,
                                  p.output_frequency, p.alpha, p.threads, options,
                                  p.network1_path, p.network2_path, p.similarity_path);
  if (run.resuming) {
    run.saved = checkpoint_resume(options.resume_path, run.saved,
                                  options.seed ? &*options.seed : nullptr, &run.checkpoint_seconds);
    run.report.seed = run.saved.seed;
  }
  run.saved.interval = run.checkpoint_seconds;
}

// The first population: the checkpoint's, the given alignments', or random.
void make_population(run_state& run) {
  const run_parameters& p = run.p;
  graph* network1 = run.in.network1;
  graph* network2 = run.in.network2;
  const carrier* context = run.in.context;
  if (run.resuming) {
    run.pop.reset(population_from_checkpoint(run.saved, run.options.resume_path, context,
                                             p.population_size, p.elite_count, network1,
                                             network2, p.threads));
    tv_srand(run.saved.rand_state);
  } else {
    run.pop.reset(p.population_path
                      ? population_read(context, p.population_size, p.elite_count, network1,
                                        network2, p.population_path, p.threads)
                      : population_random(context, p.population_size, p.elite_count, network1,
                                          network2, p.threads));
  }
  run.pop->seed = run.options.seed;
  // A run that can be resumed seeds its crossovers from its own seed.
  if (run.checkpointing() || run.resuming) run.pop->seed = run.report.seed;
  refuse_unfinite_fitness(run.pop.get());
}

// The generations, until the last, a stop request or the time limit. A
// generation cut short by a stop request leaves the population and the
// generator as they were after the last whole one.
void run_generations(run_state& run, search_strategy& strategy, const run_files& files) {
  const int generations = run.p.generations;
  const int first = run.resuming ? run.saved.generation + 1 : 1;
  run.report.generation = first - 1;
  run.progress(first - 1);
  files.start(run);
  // The first checkpoint right away: making the initial population may be long.
  if (run.checkpointing() && !run.resuming && strategy.evolves()) files.checkpoint(run);
  auto last_checkpoint = std::chrono::steady_clock::now();
  for (int g = first; strategy.evolves() && g <= generations; ++g) {
    if (tv_stop_requested()) {
      run.report.stopped = true;
      run.report.stop_reason = tv_stop_reason();
      break;
    }
    if (run.time_is_up()) {
      tv_console("Time limit reached after %s.\n", generation_of_text(g - 1, generations).c_str());
      break;
    }
    const unsigned int generator = tv_rand_state();
    if (!strategy.step(run, g)) {
      tv_srand(generator);
      run.report.stopped = true;
      run.report.stop_reason = tv_stop_reason();
      break;
    }
    run.report.generation = g;
    files.generation(run, g);
    run.progress(g);
    if (run.checkpointing() && g < generations &&
        std::chrono::duration<double>(std::chrono::steady_clock::now() - last_checkpoint)
                .count() >= run.checkpoint_seconds) {
      files.checkpoint(run);
      last_checkpoint = std::chrono::steady_clock::now();
    }
  }
}

// A polish when asked for, the final files, and the report. The final files
// are written once, at the end, so that none is taken for the result while
// the run goes on; until then a kill leaves the checkpoint (and the
// intermediate files) behind. A polish that fails (memory, threads) still
// leaves the generations' result in them. The console shows the final
// statistics once, at the end.
void finish_run(run_state& run, search_strategy& strategy, const run_files& files) {
  // A run that ends early keeps its state for --resume; a complete one
  // needs it no longer once its final files are on disk.
  const bool checkpoint_done =
      run.checkpointing() && !(strategy.evolves() && run.report.generation < run.p.generations);
  if (run.checkpointing() && !checkpoint_done) files.checkpoint(run);
  if (run.report.stopped) {
    tv_console("Run stopped after %s.\n",
               generation_of_text(run.report.generation, run.p.generations).c_str());
  }
  if (run.polish_asked()) {
    try {
      strategy.finish(run);
      // A stop during the polish ends it early: the run did not finish.
      if (!run.report.stopped && tv_stop_requested()) {
        run.report.stopped = run.report.in_polish = true;
        run.report.stop_reason = tv_stop_reason();
      }
    } catch (...) {
      files.write_final(run, false);
      tv_console("Polish failed: the final files hold the result of the generations.\n");
      throw;
    }
  }
  files.write_final(run, true);
  if (checkpoint_done) files.remove_checkpoint();
  const alignment* best = run.pop->members[0];
  if (run.options.finished) run.options.finished(best, run.in.context);
  run.report.fitness = best->score;
  run.report.node_score = best->node_score;
  const stats_values final_values = alignment_stats(best);
  run.report.ec = final_values.ec;
  run.report.ics = final_values.ics;
  run.report.s3 = final_values.s3;
  files.name_outputs(&run.report);
}

}  // namespace

std::string generation_of_text(int generation, int generations) {
  return generations == kGenerationsUnbounded
             ? format("generation %d", generation)
             : format("generation %d of %d", generation, generations);
}

run_report run_simulation(const char* network1_path, const char* network2_path,
                          const char* population_path, const char* output_prefix, int measure,
                          int population_size, int elite_count, int generations,
                          int output_frequency, float alpha, const char* similarity_path,
                          int threads, const run_options& options) {
  const run_parameters p{network1_path,   network2_path,   population_path,
                         output_prefix,   measure,         population_size,
                         elite_count,     generations,     output_frequency,
                         alpha,           similarity_path, threads};
  const std::unique_ptr<search_strategy> strategy = strategy_for(options.strategy);
  refuse_single_member(p, *strategy);
  run_files files(p);
  files.check();
  run_state run(p, options);
  open_checkpoint(run);
  tv_srand(run.report.seed);
  run.in = run_inputs_load(network1_path, network2_path, measure, alpha, similarity_path,
                           options.similarity, options.networks1, options.networks2,
                           options.network1, options.network2, options.context);
  run.report.reading1 = network_reading_text(run.in.network1->reading);
  run.report.reading2 = network_reading_text(run.in.network2->reading);
  make_population(run);
  files.use_measure(run.in.context->edge_measure);
  strategy->start(run);
  run_generations(run, *strategy, files);
  finish_run(run, *strategy, files);
  return run.report;
}

// ---------------------------------------------------------------- the form

int elite_members(float fraction, int population_size) {
  return static_cast<int>(static_cast<double>(fraction) * population_size);
}

bool tavroparams_validate(tavroparams* params, const std::function<void(const char*)>& warn,
                          form_field* failed) {
  tavroparams& p = *params;
  form_field ignored = form_field::none;
  form_field& field = failed ? *failed : ignored;
  field = form_field::none;
  if (!file_exists(p.graph1_file.c_str())) {
    tv_error("\"Network 1\". No such file: %s", p.graph1_file.c_str());
    field = form_field::network1;
    return false;
  }
  if (!file_exists(p.graph2_file.c_str())) {
    tv_error("\"Network 2\". No such file: %s", p.graph2_file.c_str());
    field = form_field::network2;
    return false;
  }
  if (!p.output_dir.empty() && (p.output_dir.back() == '/' || p.output_dir.back() == '\\'))
    p.output_dir.pop_back();
  const int dir = is_dir(p.output_dir.c_str());
  if (dir == -1) {
    tv_error("\"Output File Directory\". No such directory: %s", p.output_dir.c_str());
    field = form_field::output_dir;
    return false;
  }
  if (dir == 0) {
    tv_error("\"Output File Directory\". Not a directory: %s", p.output_dir.c_str());
    field = form_field::output_dir;
    return false;
  }
  p.output_path = p.output_dir + "/" + p.output_prefix;
  if (p.init_pop_path && !file_exists(p.init_pop_path->c_str())) {
    tv_error("\"Initial Population File\". No such file: %s", p.init_pop_path->c_str());
    field = form_field::init_pop;
    return false;
  }
  // Written so that a NaN fails too.
  if (!(p.alpha >= 0 && p.alpha <= 1)) {
    tv_error("\"Edge-Node Weight\" needs to be between 0 and 1 inclusive");
    field = form_field::alpha;
    return false;
  }
  if (p.node_measure != 0 && (!p.node_path || !file_exists(p.node_path->c_str()))) {
    tv_error("\"Node Comparison File\". No such file: %s",
             p.node_path ? p.node_path->c_str() : "(null)");
    field = form_field::node_file;
    return false;
  }
  if (p.pop_size < 1) {
    tv_error("\"Population Size\" must be a positive integer");
    field = form_field::pop_size;
    return false;
  }
  if (p.num_gens < 1) {
    tv_error("\"Number of Generations\" must be a positive integer");
    field = form_field::generations;
    return false;
  }
  if (!(p.frac_elite > 0 && p.frac_elite < 1)) {
    tv_error("\"Fraction of Elite Members\" must be between 0 and 1 exclusive");
    field = form_field::elite;
    return false;
  }
  p.n_elite = elite_members(p.frac_elite, p.pop_size);
  if (p.freq_output < 0 || p.freq_output > p.num_gens) {
    tv_error("\"Frequency of Output\" must be a non-negative integer no more than the number of "
             "generations");
    field = form_field::frequency;
    return false;
  }
  if (p.freq_output != 0 && p.num_gens % p.freq_output != 0 && warn)
    warn("You probably want the \"Frequency of Output\" to divide the \"Number of "
         "Generations\".");
  if (p.n_threads < 1) {
    tv_error("\"Number of Threads\" must be a positive integer");
    field = form_field::threads;
    return false;
  }
  if (p.n_threads > p.pop_size) p.n_threads = p.pop_size;
  return true;
}

run_report tavroparams_run(const tavroparams* params, const run_options& options) {
  const tavroparams& p = *params;
  const std::string output_path = p.output_path ? *p.output_path : std::string();
  return run_simulation(p.graph1_file.c_str(), p.graph2_file.c_str(),
                 p.init_pop_path ? p.init_pop_path->c_str() : nullptr, output_path.c_str(),
                 p.edge_measure, p.pop_size, p.n_elite, p.num_gens, p.freq_output, p.alpha,
                 p.node_measure != 0 && p.node_path ? p.node_path->c_str() : nullptr,
                 p.n_threads, options);
}

std::string run_extras_apply(const run_extras& e, run_options* options, form_field* failed) {
  form_field ignored = form_field::none;
  form_field& field = failed ? *failed : ignored;
  field = form_field::polish_seconds;
  if (!(e.polish_seconds >= 0 && std::isfinite(e.polish_seconds)))
    return "\"Polish Seconds\" must be a non-negative number";
  // A search that polishes for 0 seconds would do less than it says.
  if (e.search && *e.search != run_search::generations && !(e.polish_seconds > 0))
    return format("\"Polish Seconds\" must be a positive number for \"%s\"",
                  e.search_label.c_str());
  field = form_field::time_limit;
  if (!(e.time_limit_seconds >= 0 && std::isfinite(e.time_limit_seconds)))
    return "\"Time Limit Seconds\" must be a non-negative number";
  field = form_field::seed;
  unsigned long long seed = 0;
  if (!e.seed.empty()) {
    errno = 0;
    char* end = nullptr;
    seed = strtoull(e.seed.c_str(), &end, 10);
    // strtoull reads "-1" as the largest value: the sign is refused first.
    if (e.seed[0] == '-' || *end != '\0' || errno == ERANGE || seed > 4294967295ull)
      return "\"Seed\" must be empty or an integer from 0 to 4294967295";
  }
  field = form_field::none;
  options->polish_seconds = e.search == run_search::generations ? 0 : e.polish_seconds;
  options->time_limit_seconds = e.time_limit_seconds;
  if (!e.seed.empty()) options->seed = static_cast<unsigned int>(seed);
  if (e.search) {
    const bool polish_only =
        *e.search == run_search::polish_only || *e.search == run_search::multilevel;
    options->strategy = polish_only ? run_strategy::polish : run_strategy::roulette;
    options->polish_search = *e.search == run_search::multilevel ? "multilevel" : "auto";
  }
  return "";
}
