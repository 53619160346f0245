// Local-search polish of one alignment: replica exchange (one annealing
// replica per thread on a cooling ladder of temperatures) over change and
// swap moves with incrementally kept counts.
#ifndef TAVRO_POLISH_H
#define TAVRO_POLISH_H

#include <functional>
#include <string>

#include "graph.h"

struct carrier;

struct polish_options {
  double seconds = 0;          // wall-time budget (used when iterations is 0)
  long long iterations = 0;    // move budget per replica; > 0 makes runs repeatable
  int threads = 1;             // replicas, one per thread, exchanging states
  unsigned int seed = 0;       // replica k derives its seed from this one
  // Called on one of the polish's threads at most about 4 times a second
  // (and not at all for runs shorter than that). With a move budget,
  // budget_seconds is the whole run's time estimated from the share done.
  std::function<void(double elapsed_seconds, double budget_seconds, double best_fitness)>
      progress;
};

struct polish_result {
  double fitness_before = 0;
  double fitness_after = 0;
  long long moves = 0;  // moves evaluated, over all replicas
  // The ladder's coldest and hottest temperatures (in fitness) at the start
  // and at the end, the share of worsening moves accepted there over the
  // run, and the exchanges between neighbouring temperatures.
  double start_cold = 0, start_hot = 0, end_cold = 0, end_hot = 0;
  double accept_cold = 0, accept_hot = 0;
  long long exchanges_tried = 0, exchanges_taken = 0, rounds = 0;
  // Counts the winning replica kept incrementally for the alignment it
  // returned (edges counted once per distinct pair, self-loops left out).
  long long conserved_edges = 0;
  long long induced_edges = 0;
  double node_score_sum = 0;
};

// Cost: the adjacency and pair tables of both networks, O(N1 + N2 + E1 + E2)
// (pair membership in bit rows when N x N bits fit a fixed budget, else a
// hash), O(N1 + N2) of state per replica; then per move O(degrees of the
// nodes it moves), within the seconds or iterations budget.
// Improves a's permutation in place for the run's fitness (the measure of
// `context`, blended with the node score when it has one), keeping the best
// alignment seen. Leaves `a` scored (computed = 1). Never leaves `a` with a
// lower score than it came with. A stop request (tv_stop_requested()) ends
// the run as if its budget had run out. With a move budget, the same seed
// and thread count give the same result whatever the timing.
polish_result polish_alignment(alignment* a, const carrier* context, const polish_options& options);

// The console line that reports the temperatures a polish used.
std::string polish_schedule_line(const polish_result& r, int threads);

// The counts an annealing chain keeps, after `moves` random moves that are
// all applied whatever their effect (a mix of change and swap moves, drawn as
// the annealer draws them). Writes the final permutation into `a` (computed
// = 0). Lets the tests check the incremental counts against a full scoring.
// `hashed_pairs` tests pair membership through the hash kept for networks too
// large for bit rows, whatever the size.
struct polish_counts {
  long long conserved_edges = 0;
  long long induced_edges = 0;
  double node_score_sum = 0;
};
polish_counts polish_random_walk(alignment* a, const carrier* context, long long moves,
                                 unsigned int seed, bool hashed_pairs = false);

#endif
