// Population, its statistics output, parallel scoring and ranking, and the
// generation step.
#include "genetic.h"


#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "atomic_file.h"
#include "carrier.h"
#include "measure.h"
#include "tavrouimain.h"
#include "utils.h"

namespace {

struct line_freer {
  void operator()(char* p) const { free(p); }
};

// Runs body(t) on the population's workers t = 0 .. n_threads-1 (see
// run_workers); the threads are started once per population, not per round.
void run_on_workers(population* pop, const std::function<void(int)>& body) {
  if (!pop->workers) {
    try {
      pop->workers = std::make_unique<worker_pool>(pop->n_threads);
    } catch (const std::bad_alloc&) {
      tv_fail("Allocation error.");
    }
  }
  pop->workers->run(body);
}

}  // namespace

// ------------------------------------------------------------------ records

population::~population() {
  workers.reset();  // idle between rounds; stopped before what they used goes
  for (alignment* a : members)
    if (a) alignment_delete(a);
  for (tensor_aux_space* t : tensor_spaces)
    if (t) tensor_aux_space_delete(t);
  for (compute_aux_space* c : compute_spaces)
    if (c) compute_aux_space_delete(c);
}

void population_delete(population* pop) { delete pop; }

population* population_malloc(int size, int n_elite, graph* network1, graph* network2,
                              int n_threads) {
  graph_refuse_larger_network1(network1, network2);
  std::unique_ptr<population> pop(new (std::nothrow) population);
  if (!pop) tv_fail("Error allocating alignment population. Not enough memory?");
  try {
    pop->members.assign(static_cast<size_t>(2) * size - n_elite, nullptr);
    pop->tensor_spaces.assign(n_threads, nullptr);
    pop->compute_spaces.assign(n_threads, nullptr);
  } catch (const std::bad_alloc&) {
    tv_fail("Error allocating alignment population. Not enough memory?");
  } catch (const std::length_error&) {
    tv_fail("Error allocating alignment population. Not enough memory?");
  }
  for (alignment*& a : pop->members) a = alignment_calloc(network1, network2);
  const int degree = pop->members[0]->perm->degree;
  for (int t = 0; t < n_threads; ++t) pop->tensor_spaces[t] = tensor_aux_space_malloc(degree);
  // One read-only copy of the scoring tables for all workers, each with its
  // own per-call arrays.
  if (n_threads > 0) {
    const std::shared_ptr<const scoring_tables> tables = scoring_tables_make(network1, network2);
    for (int t = 0; t < n_threads; ++t)
      pop->compute_spaces[t] = compute_aux_space_malloc_shared(tables);
  }
  pop->size = size;
  pop->n_elite = n_elite;
  pop->n_children = size - n_elite;
  pop->n_threads = n_threads;
  return pop.release();
}

population* population_random(const carrier* context, int size, int n_elite, graph* network1,
                              graph* network2, int n_threads) {
  std::unique_ptr<population> pop(population_malloc(size, n_elite, network1, network2, n_threads));
  for (int i = 0; i < size; ++i) alignment_randomize(pop->members[i]);
  population_sort(pop.get(), context);
  return pop.release();
}

population* population_read(const carrier* context, int size, int n_elite, graph* network1,
                            graph* network2, const char* path, int n_threads) {
  file_ptr list(tv_open_read(path));
  if (!list) {
    tv_error("Error reading population file: %s", path);
    tv_quit(1);
  }
  tv_console("Reading alignments from: %s\n", path);
  std::unique_ptr<population> pop(population_malloc(size, n_elite, network1, network2, n_threads));
  const std::string directory = directory_of(path);
  for (int i = 0; i < size; ++i) {
    // Lines are read whole, so a long name is never split into two entries.
    std::unique_ptr<char, line_freer> line(read_line(list.get()));
    if (ferror(list.get())) {  // a name cut short by the error names no file
      tv_error("Error reading population file: %s", path);
      tv_quit(1);
    }
    if (!line && feof(list.get())) {
      for (int k = i; k < size; ++k) alignment_randomize(pop->members[k]);
      break;
    }
    // A line of only white space still counts as a (empty) name.
    const char* name = line ? trimwhitespace(line.get()) : "";
    std::string joined;
    try {
      joined = directory + name;
    } catch (const std::bad_alloc&) {
      tv_fail("Error allocating alignment population. Not enough memory?");
    }
    alignment_read(pop->members[i], joined.c_str());
  }
  if (!tv_rest_reads(list.get(), path)) {
    tv_error("Error reading population file: %s", path);
    tv_quit(1);
  }
  population_sort(pop.get(), context);
  return pop.release();
}

void population_save_best(const population* pop, const char* path) {
  alignment_write(pop->members[0], path);
}

void population_save_best_stats(int generation, const population* pop, const char* path,
                                bool quiet) {
  const alignment* best = pop->members[0];
  char label[16];
  if (generation == -1)
    snprintf(label, sizeof label, "final");
  else
    snprintf(label, sizeof label, "%d", generation);
  const std::string record = stats_record(label, alignment_stats(best));
  if (!quiet) tv_console("%s", record.c_str());

  if (generation == 0 || generation == -1) {
    // Replace the file as a whole: a reader never sees half a record.
    atomic_file_write(path, record, "population_save_best_stats: ", "\n");
    return;
  }
  // Appending: one write of the whole record, flushed, so an interrupted
  // run leaves whole records only.
  FILE* out = fopen(path, "a");
  if (!out) tv_quit_output_error("population_save_best_stats: Couldn't open file: %s\n", path);
  bool ok = fwrite(record.data(), 1, record.size(), out) == record.size();
  ok = fflush(out) == 0 && ok && !ferror(out);
  ok = fclose(out) == 0 && ok;
  if (!ok) tv_quit_output_error("population_save_best_stats: Couldn't write file: %s\n", path);
}

// ------------------------------------------------------------------ ranking

namespace {

// The ranking sort, written once for any entry type: `order(x, y)` is
// alignment_compare of the entries' members and `order.key(x)` the score it
// compares. The same comparisons, swaps and draws whatever the entries hold,
// so the same order results.
template <typename T, typename Order>
struct ranking {
  T* m;
  Order order;

  // What is known of the scores in the range being sorted: bounds `high`
  // and `low` that some scores reach, how many reach `high`, and that none
  // is not a number. Tied scores are what makes this sort slow: a pivot tied
  // with the largest score makes the partition scan the whole range only to
  // leave it as it was, and one tied with the smallest (when something
  // scores higher) only to swap it to the end. Knowing the bounds, those
  // steps are taken at once, after the same draw. The range only shrinks
  // while they are used, so they stay bounds.
  struct extremes {
    bool known = false;
    float high = 0, low = 0;
    int n_high = 0;
  };

  extremes survey(int lo, int hi) const {
    extremes e;
    e.high = e.low = order.key(m[lo]);
    for (int k = lo; k < hi; ++k) {
      const float v = order.key(m[k]);
      if (v != v) return extremes{};  // a NaN compares as tied with anything
      if (v > e.high) e.high = v, e.n_high = 0;
      e.low = std::min(e.low, v);
      e.n_high += v == e.high;
    }
    e.known = true;
    return e;
  }

  void sort(int lo, int hi) {
    int len = hi - lo;
    extremes e;
    while (len > 1) {
      if (len == 2) {
        if (order(m[hi - 1], m[lo]) <= 0) std::swap(m[lo], m[hi - 1]);
        return;
      }
      if (len <= 10) {
        insertion(lo, hi);
        return;
      }
      const int r = tv_rand();
      std::swap(m[lo], m[lo + r % len]);
      if (e.known) {
        const float v = order.key(m[lo]);
        if (v == e.high) {
          // split would scan down to lo and return lo, moving nothing.
          --e.n_high;
          len = hi - ++lo;
          continue;
        }
        if (v == e.low && e.n_high > 0) {
          // split would scan up to hi and swap the pivot to hi - 1; the
          // recursive call on the rest is the last thing this loop does.
          std::swap(m[lo], m[hi - 1]);
          len = --hi - lo;
          continue;
        }
      }
      const int p = split(lo, hi);
      if (p == hi - 1) {
        // Only the part before p is left: sort it here rather than by a call.
        hi = p;
        len = hi - lo;
        e = len > 10 ? survey(lo, hi) : extremes{};
        continue;
      }
      sort(lo, p);
      const bool peeled = p == lo;
      lo = p + 1;
      len = hi - lo;
      e = peeled && len > 10 ? survey(lo, hi) : extremes{};
    }
  }

  void insertion(int lo, int hi) {
    for (int i = lo + 1; i < hi; ++i) {
      for (int j = i; j > lo && order(m[j], m[j - 1]) <= 0; --j) std::swap(m[j], m[j - 1]);
    }
  }

  int split(int lo, int hi) {
    const T pivot = m[lo];
    int i = lo + 1;
    int j = hi - 1;
    if (i >= j) {
      std::swap(m[lo], m[j]);
      return j;
    }
    for (;;) {
      while (order(pivot, m[j]) <= 0) {
        --j;
        if (j == lo) return lo;
      }
      while (order(m[i], pivot) <= 0) {
        ++i;
        if (i == hi) {
          std::swap(m[lo], m[hi - 1]);
          return hi - 1;
        }
      }
      if (j > i) {
        std::swap(m[i], m[j]);
      } else {
        std::swap(m[lo], m[j]);
        return j;
      }
    }
  }
};

struct by_record {
  const carrier* context;
  int operator()(const alignment* a, const alignment* b) const {
    return alignment_compare(a, b, context);
  }
  float key(const alignment* a) const { return a->score; }
};
ranking<alignment*, by_record> on_records(alignment** members, const carrier* context) {
  return ranking<alignment*, by_record>{members, by_record{context}};
}

// A member with its score beside it: the sort compares without reaching
// into the scattered records.
struct scored {
  float score;
  alignment* a;
};
struct by_score {
  int operator()(const scored& x, const scored& y) const { return score_compare(x.score, y.score); }
  float key(const scored& x) const { return x.score; }
};

// quick_locally_insertion of the members through scored entries.
void rank_members(alignment** members, int n) {
  std::vector<scored> entries;
  try {
    entries.resize(n);
  } catch (const std::bad_alloc&) {
    tv_fail("Allocation error.");
  }
  for (int i = 0; i < n; ++i) entries[i] = scored{members[i]->score, members[i]};
  ranking<scored, by_score>{entries.data(), by_score{}}.sort(0, n);
  for (int i = 0; i < n; ++i) members[i] = entries[i].a;
}

}  // namespace

int slice_alignment_compute(compute_slice_arg* arg) {
  population* pop = arg->pop;
  const int t = arg->thread_index;
  compute_aux_space* space = pop->compute_spaces[t];
  for (int i = t; i < pop->size; i += pop->n_threads) {
    alignment* a = pop->members[i];
    if (!a->computed) alignment_compute(a, arg->context, space);
  }
  return 0;
}

void population_sort(population* pop, const carrier* context) {
  if (pop->n_threads == 1) {
    for (int i = 0; i < pop->size; ++i) {
      alignment* a = pop->members[i];
      if (!a->computed) alignment_compute(a, context, pop->compute_spaces[0]);
    }
  } else {
    std::vector<compute_slice_arg> args;
    try {
      args.resize(pop->n_threads);
    } catch (const std::bad_alloc&) {
      tv_fail("Allocation error.");
    }
    for (int t = 0; t < pop->n_threads; ++t) args[t] = compute_slice_arg{pop, context, t};
    // Every worker finishes its slice before this returns or raises a
    // worker's failure; the threads stay with the population.
    run_on_workers(pop, [&args](int t) { slice_alignment_compute(&args[t]); });
  }
  // alignment_compare orders by score alone: the same sort on the scores.
  rank_members(pop->members.data(), pop->size);
}

void quick_locally_insertion(alignment** members, const carrier* context, int n) {
  sub_quick_locally_insertion(members, context, 0, n);
}

void sub_quick_locally_insertion(alignment** members, const carrier* context, int lo, int hi) {
  on_records(members, context).sort(lo, hi);
}

void insertion_sort(alignment** members, const carrier* context, int lo, int hi) {
  on_records(members, context).insertion(lo, hi);
}

int partition(alignment** members, const carrier* context, int lo, int hi) {
  return on_records(members, context).split(lo, hi);
}

// ---------------------------------------------------------- generation step

namespace {

double wheel_threshold(int r, int n, float score_sum) {
  return (static_cast<double>(r) / 32767.0) * (n + static_cast<double>(score_sum));
}

// Where the walk of roulette stops for a threshold.
int wheel_stop(alignment* const* members, int n, double threshold) {
  double total = 0;
  for (int i = 0; i < n; ++i) {
    total += static_cast<double>(members[i]->score) + 1.0;
    if (total > threshold) return i;
  }
  return n - 1;
}

int totals_stop(const double* totals, int n, double threshold) {
  const double* at = std::upper_bound(totals, totals + n, threshold);
  return at == totals + n ? n - 1 : static_cast<int>(at - totals);
}

int draw_parent(const population* pop, const double* totals, float score_sum) {
  if (totals) return roulette_totals(totals, pop->size, score_sum);
  return roulette(pop->members.data(), pop->size, score_sum);
}

// The member a draw of r stops at is monotone in r, so the wheel can reach
// two members exactly when the smallest and the largest draw stop apart.
bool wheel_has_one_stop(const population* pop, const double* totals, float score_sum) {
  const int n = pop->size;
  auto stop = [&](int r) {
    const double threshold = wheel_threshold(r, n, score_sum);
    return totals ? totals_stop(totals, n, threshold)
                  : wheel_stop(pop->members.data(), n, threshold);
  };
  return stop(0) == stop(32767);
}

// Uniform over 0..n-1 from the 15-bit generator: two draws combined beyond
// its range, and the values past the last whole multiple of n drawn again.
int uniform_below(int n) {
  const unsigned long long range = n <= 32768 ? 32768ull : 32768ull * 32768ull;
  const unsigned long long limit = range - range % static_cast<unsigned long long>(n);
  for (;;) {
    unsigned long long v = static_cast<unsigned long long>(tv_rand());
    if (n > 32768) v = v * 32768ull + static_cast<unsigned long long>(tv_rand());
    if (v < limit) return static_cast<int>(v % static_cast<unsigned long long>(n));
  }
}

}  // namespace

int ranked_draw(parent_selection selection, int n, std::mt19937_64& engine) {
  if (selection == parent_selection::tournament) {
    std::uniform_int_distribution<int> any(0, n - 1);
    // Positions are ranked best first: the smallest of three wins.
    return std::min({any(engine), any(engine), any(engine)});
  }
  // Position i weighs n - i, so positions 0..i weigh (i + 1) n - i (i + 1) / 2
  // together: the first position whose total passes the ticket.
  const long long m = n;
  std::uniform_int_distribution<long long> ticket(0, m * (m + 1) / 2 - 1);
  const long long u = ticket(engine);
  int lo = 0, hi = n - 1;
  while (lo < hi) {
    const long long mid = lo + (hi - lo) / 2;
    if ((mid + 1) * m - mid * (mid + 1) / 2 > u)
      hi = static_cast<int>(mid);
    else
      lo = static_cast<int>(mid) + 1;
  }
  return lo;
}

namespace {

std::mt19937_64 selection_engine(unsigned int base, int generation, int t) {
  const unsigned int key =
      (base + static_cast<unsigned int>(generation)) ^ static_cast<unsigned int>(t);
  std::seed_seq seq{key, 0x7a5u};
  return std::mt19937_64(seq);
}

}  // namespace

void choose_parents(const population* pop, const double* totals, float score_sum,
                    std::mt19937_64* engine, int* first, int* second) {
  if (pop->selection == parent_selection::roulette) {
    roulette_parents(pop, totals, score_sum, first, second);
    return;
  }
  *first = ranked_draw(pop->selection, pop->size, *engine);
  do {
    *second = ranked_draw(pop->selection, pop->size, *engine);
  } while (*second == *first);
}

std::vector<double> wheel_totals(const population* pop) {
  std::vector<double> totals;
  try {
    totals.resize(pop->size);
  } catch (const std::bad_alloc&) {
    tv_fail("Allocation error.");
  }
  double total = 0;
  for (int i = 0; i < pop->size; ++i) {
    const double weight = static_cast<double>(pop->members[i]->score) + 1.0;
    // Negative or NaN weights leave the totals unordered: the draws walk.
    if (!(weight >= 0.0)) return {};
    total += weight;
    totals[i] = total;
  }
  return totals;
}

int roulette_totals(const double* totals, int n, float score_sum) {
  return totals_stop(totals, n, wheel_threshold(tv_rand(), n, score_sum));
}

int roulette(alignment* const* members, int n, float score_sum) {
  return wheel_stop(members, n, wheel_threshold(tv_rand(), n, score_sum));
}

void roulette_parents(const population* pop, const double* totals, float score_sum, int* first,
                      int* second) {
  *first = draw_parent(pop, totals, score_sum);
  *second = draw_parent(pop, totals, score_sum);
  // Weights that are all infinite, not numbers, or all on one member stop
  // every draw at the same member: redrawing would never end.
  if (*second == *first && wheel_has_one_stop(pop, totals, score_sum)) {
    const int other = uniform_below(pop->size - 1);
    *second = other < *first ? other : other + 1;
    return;
  }
  while (*second == *first) *second = draw_parent(pop, totals, score_sum);
}

namespace {

// The calendar time, or the run's seed in its place so that a run can be
// repeated.
unsigned int selection_base(const population* pop) {
  return pop->seed ? *pop->seed : static_cast<unsigned int>(time(nullptr));
}

// The children of worker t: members size + t, size + t + n_threads, ...,
// each made from two parents and scored in the worker's own spaces. The
// roulette draws from the calling thread's generator; the other selections
// from an engine of the run's seed.
void make_children(const tensor_slice_arg* arg, unsigned int base) {
  population* pop = arg->pop;
  const int t = arg->thread_index;
  std::mt19937_64 engine = selection_engine(base, arg->generation, t);
  const int end = pop->size + pop->n_children;
  for (int c = pop->size + t; c < end; c += pop->n_threads) {
    // A stop request abandons the generation: seen within one child.
    if (tv_stop_requested()) break;
    int first, second;
    choose_parents(pop, arg->totals, arg->score_sum, &engine, &first, &second);
    alignment* child = pop->members[c];
    alignment_tensor(child, pop->members[first], pop->members[second], pop->tensor_spaces[t]);
    child->computed = 0;
    if (arg->context) alignment_compute(child, arg->context, pop->compute_spaces[t]);
  }
}

}  // namespace

int slice_alignment_tensor(tensor_slice_arg* arg) {
  // Unsigned arithmetic: the sum wraps instead of overflowing.
  const unsigned int base = selection_base(arg->pop);
  tv_srand((base + static_cast<unsigned int>(arg->generation)) ^
           static_cast<unsigned int>(arg->thread_index));
  make_children(arg, base);
  return 0;
}

bool population_step_roulette(population* pop, const carrier* context, int generation) {
  if (pop->n_children > 0 && pop->size < 2) {
    // One member cannot give two different parents: the second draw would
    // repeat for ever. The driver refuses such a run before it starts.
    tv_error("\"Population Size\" must be at least 2: a population of one member cannot supply "
             "two different parents");
    form_field_quit(form_field::pop_size);
  }
  float score_sum = 0.0f;
  for (int i = 0; i < pop->size; ++i) score_sum += pop->members[i]->score;
  const std::vector<double> wheel = pop->n_children > 0 && pop->selection == parent_selection::roulette
                                        ? wheel_totals(pop)
                                        : std::vector<double>();
  const double* totals = wheel.empty() ? nullptr : wheel.data();

  if (pop->n_threads == 1) {
    // On the calling thread, whose generator goes on from the last
    // generation: a worker's is seeded afresh for each.
    const tensor_slice_arg arg{pop, score_sum, 0, generation, totals, context};
    make_children(&arg, selection_base(pop));
  } else {
    std::vector<tensor_slice_arg> args;
    try {
      args.resize(pop->n_threads);
    } catch (const std::bad_alloc&) {
      tv_fail("Allocation error.");
    }
    for (int t = 0; t < pop->n_threads; ++t)
      args[t] = tensor_slice_arg{pop, score_sum, t, generation, totals, context};
    run_on_workers(pop, [&args](int t) { slice_alignment_tensor(&args[t]); });
  }

  // Stopped while the children were made: the ranked members are untouched,
  // so the population is the one of the last whole generation.
  if (pop->n_children > 0 && tv_stop_requested()) return false;

  // Exchange the child block with the non-elite block, keeping the order
  // within each: a rotation of positions n_elite .. size + n_children - 1.
  if (pop->n_children > 0) {
    std::vector<alignment*> children;
    try {
      children.assign(pop->members.begin() + pop->size,
                      pop->members.begin() + pop->size + pop->n_children);
    } catch (const std::bad_alloc&) {
      tv_fail("Allocation error.");
    }
    for (int k = 0; k < pop->n_children; ++k)
      pop->members[pop->size + k] = pop->members[pop->n_elite + k];
    for (int k = 0; k < pop->n_children; ++k) pop->members[pop->n_elite + k] = children[k];
  }
  // Every member is scored now (the elite kept their scores, the children
  // were scored where they were made): a round of scoring workers would only
  // look at the flags, so the ranking is all that is left.
  rank_members(pop->members.data(), pop->size);
  return true;
}
