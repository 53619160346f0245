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
#include "genetic.h"
#include "measure.h"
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
  checkpoint_state s;
  auto add = [&s](const char* name, const std::string& value) {
    s.parameters.emplace_back(name, value);
  };
  add("measure", std::to_string(measure));
  add("population_size", std::to_string(population_size));
  add("elite", std::to_string(elite_count));
  add("generations", std::to_string(generations));
  add("output_frequency", std::to_string(output_frequency));
  // Floating-point values in hexadecimal: exact, whatever the locale.
  add("alpha", format("%a", static_cast<double>(alpha)));
  add("threads", std::to_string(threads));
  add("strategy", std::to_string(static_cast<int>(options.strategy)));
  add("inner_polish_seconds", format("%a", options.inner_polish_seconds));
  add("inner_polish_iterations", std::to_string(options.inner_polish_iterations));
  add("similarity_format", std::to_string(static_cast<int>(options.similarity.format)));
  add("similarity_scale", std::to_string(static_cast<int>(options.similarity.scale)));
  s.inputs.emplace_back("network1", checkpoint_file_checksum(network1_path, "network file"));
  s.inputs.emplace_back("network2", checkpoint_file_checksum(network2_path, "network file"));
  s.inputs.emplace_back("similarity",
                        checkpoint_file_checksum(similarity_path, "node-similarity file"));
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
    tv_error("Checkpoint %s is damaged (wrong number of members)", path.c_str());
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
  fputs(line.c_str(), stdout);
  fflush(stdout);
  // The report holds at most three names of 255 characters and fixed text,
  // well inside tv_finalstr; should it ever not fit, it is kept whole up to
  // the buffer's end.
  const size_t used = strlen(tv_finalstr);
  snprintf(tv_finalstr + used, sizeof tv_finalstr - used, "%s", line.c_str());
}

parent_selection selection_of(run_strategy strategy) {
  switch (strategy) {
    case run_strategy::roulette:
    case run_strategy::polish:
      return parent_selection::roulette;
    case run_strategy::rank:
      return parent_selection::rank;
    default:
      return parent_selection::tournament;
  }
}

}  // namespace

run_report run_simulation(const char* network1_path, const char* network2_path,
                          const char* population_path, const char* output_prefix, int measure,
                          int population_size, int elite_count, int generations,
                          int output_frequency, float alpha, const char* similarity_path,
                          int threads, const run_options& options) {
  const bool evolves = options.strategy != run_strategy::polish;
  if (evolves && population_size < 2 && population_size - elite_count > 0 && generations > 0) {
    tv_error("\"Population Size\" must be at least 2: a population of one member cannot supply "
             "two different parents");
    form_field_quit(form_field::pop_size);
  }
  // Every name is known before the run starts; refuse a long one at once.
  const char* mname = measure_name(measure);
  const std::string stats_name = format("%s_stats.txt", output_prefix);
  const std::string final_stats_name = format("%s_final_stats.txt", output_prefix);
  const std::string final_alignment_name = format("%s_final_alignment.txt", output_prefix);
  const std::string subgraph_name = format("%s_final_visualize.sif", output_prefix);
  auto intermediate_name = [&](int g) {
    return format("%s_%s_%d_%d_%d.txt", output_prefix, mname, population_size, generations, g);
  };
  if (output_frequency != 0) {
    check_output_name(intermediate_name(generations));  // the longest of them
    check_output_name(stats_name);
  }
  check_output_name(final_stats_name);
  check_output_name(final_alignment_name);
  check_output_name(subgraph_name);
  // An output folder that cannot take the results is found now, before any
  // network is read, with the message the first write would give.
  atomic_file_sweep(final_stats_name.c_str());  // what a killed run left there
  if (output_frequency != 0)
    probe_output(intermediate_name(0), "alignment_write: Couldn't open file: %s\n");
  else
    probe_output(final_stats_name, "population_save_best_stats: Couldn't open file: %s\n");

  const auto started = std::chrono::steady_clock::now();
  run_report report;
  report.seed = options.seed ? *options.seed : static_cast<unsigned int>(time(nullptr));

  // What a checkpoint must agree on, known before any network is read, so
  // that a checkpoint of another run is refused at once.
  const bool resuming = !options.resume_path.empty();
  // A resumed run goes on writing checkpoints as often as the first did,
  // unless told otherwise.
  double checkpoint_seconds = options.checkpoint_seconds;
  const std::string checkpoint_name = format("%s_checkpoint", output_prefix);
  checkpoint_state saved;
  check_output_name(checkpoint_name);
  if (checkpoint_seconds > 0 || resuming) {
    saved = checkpoint_header(measure, population_size, elite_count, generations,
                              output_frequency, alpha, threads, options, network1_path,
                              network2_path, similarity_path);
  }
  if (resuming) {
    saved.degree = -1;  // not known yet: checked once Network 2 is read
    saved = checkpoint_read(options.resume_path, saved);
    if (options.seed && *options.seed != saved.seed) {
      tv_error("Checkpoint %s does not match this run: the seed is %u in the checkpoint and %u "
               "here",
               options.resume_path.c_str(), saved.seed, *options.seed);
      tv_quit(1);
    }
    report.seed = saved.seed;
    if (checkpoint_seconds <= 0) checkpoint_seconds = saved.interval;
  }
  const bool checkpointing = checkpoint_seconds > 0;
  saved.interval = checkpoint_seconds;
  tv_srand(report.seed);

  run_inputs in = run_inputs_load(network1_path, network2_path, measure, alpha, similarity_path,
                                  options.similarity);
  std::unique_ptr<graph, graph_deleter>& network1 = in.network1;
  std::unique_ptr<graph, graph_deleter>& network2 = in.network2;
  std::unique_ptr<carrier, carrier_deleter>& context = in.context;
  std::unique_ptr<population, population_deleter> pop;
  if (resuming) {
    pop.reset(population_from_checkpoint(saved, options.resume_path, context.get(),
                                         population_size, elite_count, network1.get(),
                                         network2.get(), threads));
    tv_srand(saved.rand_state);
  } else {
    pop.reset(population_path
                  ? population_read(context.get(), population_size, elite_count, network1.get(),
                                    network2.get(), population_path, threads)
                  : population_random(context.get(), population_size, elite_count,
                                      network1.get(), network2.get(), threads));
  }
  pop->seed = options.seed;
  // A run that can be resumed seeds its crossovers from its own seed.
  if (checkpointing || resuming) pop->seed = report.seed;
  refuse_unfinite_fitness(pop.get());
  pop->selection = selection_of(options.strategy);
  mname = measure_name(context->edge_measure);

  auto run_seconds = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  };
  // A polish of one member inside the run; the best fitness the trace shows
  // is the population's or the polish's, whichever is higher.
  auto polish_member = [&](alignment* a, const polish_options& budget) {
    polish_options polish = budget;
    polish.threads = pop->n_threads;
    const double population_best = pop->members[0]->score;
    if (options.trace) {
      polish.progress = [&, shown = budget.progress](double elapsed, double seconds,
                                                     double fitness) {
        // In the members' single precision: the polish keeps its fitness in
        // double, the ranking in float.
        options.trace(run_seconds(), std::max(population_best, static_cast<double>(
                                                                   static_cast<float>(fitness))));
        if (shown) shown(elapsed, seconds, fitness);
      };
    }
    polish_result polished = polish_alignment(a, context.get(), polish);
    alignment_compute(a, context.get(), pop->compute_spaces[0]);
    return polished;
  };
  polish_options inner;
  inner.seconds = options.inner_polish_seconds;
  inner.iterations = options.inner_polish_iterations;
  auto inner_seed = [&](int k) { return report.seed + 0x9e3779b9u * static_cast<unsigned>(k + 1); };
  if (options.strategy == run_strategy::seeded && !resuming) {
    // A few polished members among the random ones: the generations start
    // from good alignments and mix them.
    const int seeded = std::min(pop->size, 4);
    for (int k = 0; k < seeded && !tv_stop_requested(); ++k) {
      inner.seed = inner_seed(-2 - k);
      polish_member(pop->members[k], inner);
    }
    population_sort(pop.get(), context.get());
  }

  auto time_is_up = [&] {
    if (options.time_limit_seconds <= 0) return false;
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
    return elapsed.count() >= options.time_limit_seconds;
  };
  auto progress = [&](int g) {
    const alignment* best = pop->members[0];
    if (options.trace) options.trace(run_seconds(), best->score);
    if (options.progress) options.progress(g, generations, best->score);
    if (options.progress_detail) {
      generation_progress now;
      now.generation = g;
      now.generations = generations;
      now.best_fitness = best->score;
      const stats_values v = alignment_stats(best);
      now.best_ec = v.ec;
      now.best_ics = v.ics;
      now.best_s3 = v.s3;
      double sum = 0;
      for (int i = 0; i < pop->size; ++i) sum += pop->members[i]->score;
      now.mean_fitness = pop->size > 0 ? sum / pop->size : 0;
      now.elapsed_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() -
                                                          started).count();
      options.progress_detail(now);
    }
  };
  const int first_generation = resuming ? saved.generation + 1 : 1;
  report.generation = first_generation - 1;
  progress(first_generation - 1);

  const int interval = output_frequency != 0 ? generations / output_frequency : 0;
  if (resuming) {
    // The records written after the checkpoint go; the run writes them again.
    if (saved.stats_size >= 0 && truncate(stats_name.c_str(), saved.stats_size) != 0)
      tv_quit_output_error("population_save_best_stats: Couldn't open file: %s\n",
                           stats_name.c_str());
  } else if (output_frequency != 0) {
    population_save_best(pop.get(), intermediate_name(0).c_str());
    population_save_best_stats(0, pop.get(), stats_name.c_str());
  }
  auto save_checkpoint = [&] {
    saved.seed = report.seed;
    saved.generation = report.generation;
    saved.rand_state = tv_rand_state();
    struct stat st;
    saved.stats_size =
        output_frequency != 0 && stat(stats_name.c_str(), &st) == 0 ? st.st_size : -1;
    saved.degree = network2->n_vertices;
    saved.permutations.clear();
    saved.permutations.reserve(pop->members.size() * static_cast<size_t>(saved.degree));
    for (const alignment* a : pop->members)
      saved.permutations.insert(saved.permutations.end(), a->perm->values.begin(),
                                a->perm->values.end());
    checkpoint_write(checkpoint_name, saved);
  };
  // The first one right away: making the initial population may be long.
  if (checkpointing && !resuming && evolves) save_checkpoint();
  auto last_checkpoint = std::chrono::steady_clock::now();
  std::vector<alignment*> slots;
  for (int g = first_generation; evolves && g <= generations; ++g) {
    if (tv_stop_requested()) {
      report.stopped = true;
      report.stop_reason = tv_stop_reason();
      break;
    }
    if (time_is_up()) {
      printf("Time limit reached after generation %d of %d.\n", g - 1, generations);
      fflush(stdout);
      break;
    }
    // A generation cut short by a stop request leaves the population and
    // the generator as they were after the last whole one.
    const unsigned int generator = tv_rand_state();
    auto abandoned = [&] {
      tv_srand(generator);
      report.stopped = true;
      report.stop_reason = tv_stop_reason();
    };
    if (options.strategy == run_strategy::memetic) {
      slots.assign(pop->members.begin() + pop->size, pop->members.end());
      if (!population_step_roulette(pop.get(), context.get(), g)) {
        abandoned();
        break;
      }
      // The best of this generation's children, polished and ranked again.
      for (int i = 0; i < pop->size; ++i) {
        if (std::find(slots.begin(), slots.end(), pop->members[i]) == slots.end()) continue;
        inner.seed = inner_seed(g);
        polish_member(pop->members[i], inner);
        population_sort(pop.get(), context.get());
        break;
      }
    } else if (!population_step_roulette(pop.get(), context.get(), g)) {
      abandoned();
      break;
    }
    report.generation = g;
    if (interval != 0 && g % interval == 0) {
      population_save_best(pop.get(), intermediate_name(g).c_str());
      population_save_best_stats(g, pop.get(), stats_name.c_str());
    }
    progress(g);
    if (checkpointing && g < generations &&
        std::chrono::duration<double>(std::chrono::steady_clock::now() - last_checkpoint)
                .count() >= checkpoint_seconds) {
      save_checkpoint();
      last_checkpoint = std::chrono::steady_clock::now();
    }
  }
  // A run that ends early keeps its state for --resume; a complete one
  // needs it no longer once its final files are on disk.
  const bool checkpoint_done = checkpointing && !(evolves && report.generation < generations);
  if (checkpointing && !checkpoint_done) save_checkpoint();

  if (report.stopped) {
    printf("Run stopped after generation %d of %d.\n", report.generation, generations);
    fflush(stdout);
  }
  auto write_final = [&] {
    if (report.stopped) {
      snprintf(tv_finalstr, sizeof tv_finalstr, "TAVRO++ was stopped after generation %d of %d.\n",
               report.generation, generations);
    } else {
      snprintf(tv_finalstr, sizeof tv_finalstr, "TAVRO++ has finished running.\n");
    }
    population_save_best_stats(-1, pop.get(), final_stats_name.c_str());
    report_line(format("Final alignment statistics saved to %s\n", final_stats_name.c_str()));
    population_save_best(pop.get(), final_alignment_name.c_str());
    report_line(format("Final alignment saved to %s\n", final_alignment_name.c_str()));
    alignment_common_subgraph_write(pop->members[0], subgraph_name.c_str(),
                                    pop->compute_spaces[0]);
    report_line(format("Common conserved subgraph saved to %s\n", subgraph_name.c_str()));
  };
  // The generations' result is on disk before the polish starts, so a polish
  // that fails (memory, threads) loses nothing. Until it is, a kill leaves the
  // checkpoint to resume from.
  write_final();
  if (checkpoint_done) unlink(checkpoint_name.c_str());
  if (options.polish_seconds > 0 || options.polish_iterations > 0) {
    try {
      if (options.polish_starting) options.polish_starting();
      alignment* best = pop->members[0];
      const float before = best->score;
      polish_options polish;
      polish.seconds = options.polish_seconds;
      polish.iterations = options.polish_iterations;
      polish.threads = pop->n_threads;
      polish.seed = options.seed ? *options.seed : static_cast<unsigned int>(time(nullptr));
      polish.progress = options.polish_progress;
      // Scored again the way every member is scored, so that the final files
      // agree with any later scoring of the final alignment.
      const auto polish_started = std::chrono::steady_clock::now();
      polish_result polished = polish_member(best, polish);
      // The polish reports only now and then; its end is reported once more,
      // whole, before its lines are printed (a display shows it complete).
      if (options.polish_progress && !tv_stop_requested()) {
        const double took =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - polish_started)
                .count();
        options.polish_progress(took, took, best->score);
      }
      if (polished.moves > 0) fputs(polish_schedule_line(polished, polish.threads).c_str(), stdout);
      printf("Polish: fitness %f -> %f\n", before, best->score);
      fflush(stdout);
    } catch (...) {
      printf("Polish failed: the final files hold the result of the generations.\n");
      fflush(stdout);
      throw;
    }
    write_final();
  }
  if (options.finished) options.finished(pop->members[0], context.get());

  const alignment* best = pop->members[0];
  report.fitness = best->score;
  report.node_score = best->node_score;
  const stats_values final_values = alignment_stats(best);
  report.ec = final_values.ec;
  report.ics = final_values.ics;
  report.s3 = final_values.s3;
  report.stats_path = final_stats_name;
  report.alignment_path = final_alignment_name;
  report.sif_path = subgraph_name;

  context.reset();
  network1.reset();
  network2.reset();
  pop.reset();
  return report;
}

// ---------------------------------------------------------------- the form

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
  p.n_elite = static_cast<int>(static_cast<double>(p.frac_elite) * p.pop_size);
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

const char* run_search_label(run_search search) {
  switch (search) {
    case run_search::generations:
      return "Generations only";
    case run_search::generations_then_polish:
      return "Generations, then polish";
    case run_search::polish_only:
      return "Polish only";
  }
  return "";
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
                  run_search_label(*e.search));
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
  if (e.search)
    options->strategy =
        *e.search == run_search::polish_only ? run_strategy::polish : run_strategy::roulette;
  return "";
}
