// Population, parallel ranking, generation step and run driver.
#ifndef TAVRO_GENETIC_H
#define TAVRO_GENETIC_H

#include <climits>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "carrier.h"
#include "graph.h"
#include "measure.h"
#include "tavrouimain.h"

struct carrier;
class worker_pool;

// How the generation step draws the two parents of a child. The form's runs
// use the roulette; the others are options of the command line.
enum class parent_selection {
  roulette,    // weight score + 1 (the best drawn at most about twice as often as the worst)
  rank,        // weight size - position: the best drawn size times as often as the worst
  tournament,  // the best of three members drawn uniformly
};

struct population {
  std::vector<alignment*> members;  // size ranked members, then n_children slots
  int size = 0;
  int n_elite = 0;
  int n_children = 0;
  int n_threads = 1;
  std::vector<tensor_aux_space*> tensor_spaces;
  std::vector<compute_aux_space*> compute_spaces;
  // When set, the crossover workers seed from it instead of the calendar
  // time, so that a run can be repeated.
  std::optional<unsigned int> seed;
  parent_selection selection = parent_selection::roulette;
  // The run's worker threads, started with the first parallel round.
  std::unique_ptr<worker_pool> workers;
  population() = default;
  population(const population&) = delete;
  population& operator=(const population&) = delete;
  ~population();
};

population* population_malloc(int size, int n_elite, graph* network1, graph* network2,
                              int n_threads);
// A random population, scored and ranked: size shuffles of O(N2) and the
// cost of population_sort.
population* population_random(const carrier* context, int size, int n_elite, graph* network1,
                              graph* network2, int n_threads);
population* population_read(const carrier* context, int size, int n_elite, graph* network1,
                            graph* network2, const char* path, int n_threads);
void population_save_best(const population* pop, const char* path);
// The best member's statistics record, on standard output unless `quiet`,
// replacing the file for generation 0 and -1 ("final"), else appended.
void population_save_best_stats(int generation, const population* pop, const char* path,
                                bool quiet = false);
void population_delete(population* pop);

struct compute_slice_arg {
  population* pop;
  const carrier* context;
  int thread_index;
};
// Ranking: scores the members not yet scored (one alignment_compute each,
// spread over the threads), then sorts the size members by score, best
// first: O(size log size) comparisons expected, O(size) on many ties.
void population_sort(population* pop, const carrier* context);
int slice_alignment_compute(compute_slice_arg* arg);
void quick_locally_insertion(alignment** members, const carrier* context, int n);
void sub_quick_locally_insertion(alignment** members, const carrier* context, int lo, int hi);
int partition(alignment** members, const carrier* context, int lo, int hi);
void insertion_sort(alignment** members, const carrier* context, int lo, int hi);

struct tensor_slice_arg {
  population* pop;
  float score_sum;
  int thread_index;
  int generation;
  // Running totals of the wheel for the members 0..size-1 (read-only, shared
  // by the workers), or null: the draws then walk the members.
  const double* totals = nullptr;
  // Each child is scored right after it is made, while it is still in the
  // worker's cache; the ranking then finds it scored.
  const carrier* context = nullptr;
};
// One generation. Returns false, leaving the ranked members as they were,
// when a stop request (tv_stop_requested) came while the children were made;
// the calling thread's generator has then moved on (the driver restores it).
// Cost: n_children crossovers (O(N2) each) and their
// scores (one alignment_compute each) spread over the threads, then the
// ranking; parent draws cost O(log size) each over the wheel's totals.
bool population_step_roulette(population* pop, const carrier* context, int generation);
int slice_alignment_tensor(tensor_slice_arg* arg);
// Walks the members: O(n) per draw.
int roulette(alignment* const* members, int n, float score_sum);

// The wheel's running totals over the members 0..size-1, added as roulette
// adds them, or empty when some weight is negative or not a number.
std::vector<double> wheel_totals(const population* pop);
// roulette by a binary search of those totals: the same draw, the same member.
int roulette_totals(const double* totals, int n, float score_sum);
// The two parents of one child by roulette, always two different members
// (over the totals when given, else by walking the members). When the
// weights let the wheel reach a single member only, the second parent is
// drawn uniformly from the others instead of redrawing for ever.
void roulette_parents(const population* pop, const double* totals, float score_sum, int* first,
                      int* second);
// One rank or tournament draw of a position among n ranked members, from a
// 64-bit engine of the worker's own.
int ranked_draw(parent_selection selection, int n, std::mt19937_64& engine);
// The two parents of one child by the population's selection: roulette_parents
// (from the calling thread's generator), or for rank and tournament two
// ranked_draw from `engine`, the second drawn again until it differs. Always
// two different members; the population needs at least two.
void choose_parents(const population* pop, const double* totals, float score_sum,
                    std::mt19937_64* engine, int* first, int* second);

// The state of a run after a generation, for a progress display.
struct generation_progress {
  int generation = 0;   // 0 after the initial ranking
  int generations = 0;  // the number asked for
  double best_fitness = 0;
  double best_s3 = 0;
  double best_ec = 0;
  double best_ics = 0;
  double mean_fitness = 0;  // over the ranked members
  double elapsed_seconds = 0;  // since the run started
};

// Options beyond the form's fields, used by the command line and the window's
// extras. The defaults give exactly the behaviour of the form.
// How a run searches. The form's runs use the roulette; the others are
// options of the command line (align --strategy).
enum class run_strategy {
  roulette,    // the form's generation step
  rank,        // the same step with rank selection
  tournament,  // the same step with tournament selection
  memetic,     // tournament, and the best child of every generation polished
  seeded,      // tournament, from a population with polished members
  polish,      // no generations: the best initial member is polished
};

struct run_options {
  std::optional<unsigned int> seed;  // replaces the calendar time when set
  double time_limit_seconds = 0;     // 0: no limit; else no generation starts after it
  double polish_seconds = 0;         // local-search polish after the GA
  long long polish_iterations = 0;   // iteration budget instead of seconds
  // Called after the initial ranking (generation 0) and after every
  // generation: (generation, generations, best score).
  std::function<void(int, int, float)> progress;
  // Called at the same points as `progress`, with the best member's scores
  // and the population's mean.
  std::function<void(const generation_progress&)> progress_detail;
  // How the similarity file is read (the window goes by its name).
  similarity_options similarity;
  // Called with the final alignment and the run context once the final
  // files are written, before they are released (for the run's records).
  std::function<void(const alignment*, const carrier*)> finished;
  run_strategy strategy = run_strategy::roulette;
  // The search of the polish strategy (no generations): "auto", "flat" or
  // "multilevel" (polish_search_names(), multilevel.h).
  std::string polish_search = "auto";
  // Budget of each polish inside the run (memetic, seeded): seconds, or
  // moves per replica when iterations is not 0.
  double inner_polish_seconds = 1.0;
  long long inner_polish_iterations = 0;
  // Called with the seconds since the run started and the best fitness so
  // far, after every generation and during every polish.
  std::function<void(double elapsed_seconds, double best_fitness)> trace;
  // Called when the polish starts (the final files are written after it);
  // what it throws counts as a failure of the polish.
  std::function<void()> polish_starting;
  // Write the run's whole state to PREFIX_checkpoint at most this often
  // (seconds; 0: never), and when the run is stopped early.
  double checkpoint_seconds = 0;
  // Go on from this checkpoint instead of starting a population; the inputs
  // and parameters must be the ones it was made with.
  std::string resume_path;
  // Handed to the polish as its progress: (elapsed, budget, best fitness);
  // called once more when the polish has ended, with elapsed = budget
  // (unless a stop was requested).
  std::function<void(double, double, double)> polish_progress;
  // How database downloads among the network files are read, each network
  // by its own options.
  network_read_options networks1, networks2;
  // Networks and a run context already in memory (the Python module), not
  // owned: used instead of reading the paths and the similarity file. The
  // context must have been made for these networks, measure and alpha.
  graph* network1 = nullptr;
  graph* network2 = nullptr;
  const carrier* context = nullptr;
};

// What a run that reached its final files did. A run stopped by
// tv_request_stop writes its best so far under the same names as a finished
// one; `stopped` and `stop_reason` (the signal, 0 for Cancel) tell them apart.
struct run_report {
  bool stopped = false;
  bool in_polish = false;  // the stop came during the polish
  int stop_reason = -1;
  int generation = 0;  // the last generation completed
  unsigned int seed = 0;
  std::string search;  // the final polish's: "flat" or "multilevel"; "" without one
  double fitness = 0, s3 = 0, ec = 0, ics = 0, node_score = 0;
  std::string stats_path, alignment_path, sif_path;
  // What the readers of the two networks kept and left out (a database
  // download's summary line); empty for the plain formats.
  std::string reading1, reading2;
};

// `generations` kGenerationsUnbounded: as many as the time limit allows.
constexpr int kGenerationsUnbounded = INT_MAX;
// "generation 7 of 100", or "generation 7" when the generations are unbounded.
std::string generation_of_text(int generation, int generations);

// A run: reading, the first population, its generations, the final files
// and a polish when asked for. O(generations x population x (N1 + N2 + E1 +
// E2)) plus the polish's budget.
run_report run_simulation(const char* network1_path, const char* network2_path,
                          const char* population_path, const char* output_prefix, int measure,
                          int population_size, int elite_count, int generations,
                          int output_frequency, float alpha, const char* similarity_path,
                          int threads, const run_options& options = run_options());

// ---------------------------------------------------------------- the form

// The parameter record of the form; the window and the command line fill it
// and validate it with tavroparams_validate.
struct tavroparams {
  std::string graph1_file;
  std::string graph2_file;
  std::string output_dir;
  std::string output_prefix;
  std::optional<std::string> output_path;
  int pop_size = 15000;
  int num_gens = 2000;
  int n_threads = 1;
  std::optional<std::string> init_pop_path;
  float frac_elite = 0.5f;
  int freq_output = 0;
  float alpha = 0.5f;
  int node_measure = 0;
  std::optional<std::string> node_path;
  int edge_measure = measure_int(measure_kind::s3);
  int n_elite = 0;
};

// The elite members of a population of `population_size`: the fraction
// rounded down.
int elite_members(float fraction, int population_size);

// The fields of the form and its Extras, as the checks below name them; the
// command line maps each to its flag.
enum class form_field {
  none, network1, network2, output_dir, init_pop, alpha, node_file, pop_size, generations,
  elite, frequency, threads, polish_seconds, time_limit, seed,
};

// Ends the run with the error already given to tv_error, about `field`.
[[noreturn]] inline void form_field_quit(form_field field) {
  tv_quit_about_field(static_cast<int>(field));
}
// The field a run was abandoned for, form_field::none when none.
inline form_field form_field_of(const tv_quit_exception& e) { return static_cast<form_field>(e.field); }

// The Run action's tests in their order. The first failure goes to tv_error,
// its field to *failed (when given), and false is returned; `warn` shows the
// frequency warning (the run goes on; its field is form_field::frequency).
// On success the record is completed (output_path, n_elite, n_threads cap)
// and true is returned.
bool tavroparams_validate(tavroparams* params, const std::function<void(const char*)>& warn,
                          form_field* failed = nullptr);

// The window's Search choice: what a run does with the form's generations
// and the Extras' polish. The command line says the same with --strategy
// and --polish.
enum class run_search {
  generations,              // the form's run as it always was: no polish
  generations_then_polish,  // the same generations, then the polish
  polish_only,              // no generations: the best first member polished
  multilevel,               // no generations: the multilevel search's polish
};

// The settings beyond the form that the window's Extras and align's
// --polish, --time-limit and --seed give, and their one range check.
struct run_extras {
  double polish_seconds = 0;
  double time_limit_seconds = 0;
  std::string seed;  // as typed; empty: none given
  // The window's Search. Unset on the command line, where a polish follows
  // the generations whenever --polish is given.
  std::optional<run_search> search;
  // The Search as the window names it, for the message that refuses it.
  std::string search_label;
};
// Checks polish, time limit and seed in that order; a search that polishes
// needs a polish of more than 0 seconds. Returns the first failure's
// message, naming the window's field ("\"Seed\" must be empty or an integer
// from 0 to 4294967295"), or "" after filling the options' polish_seconds,
// time_limit_seconds, (when given) seed and, with a search, strategy:
// run_search::generations leaves out the polish, polish_only the generations,
// multilevel too, its polish the multilevel search.
// *failed (when given) receives the failing field, form_field::none on success.
std::string run_extras_apply(const run_extras& e, run_options* options,
                             form_field* failed = nullptr);

// run_simulation with the record's values, in the Run action's order.
run_report tavroparams_run(const tavroparams* params,
                           const run_options& options = run_options());

#endif
