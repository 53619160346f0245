// Local-search polish of one alignment: simulated annealing over change and
// swap moves with incrementally kept counts.
#ifndef TAVRO_POLISH_H
#define TAVRO_POLISH_H

#include <functional>

#include "graph.h"

struct carrier;

struct polish_options {
  double seconds = 0;          // wall-time budget (used when iterations is 0)
  long long iterations = 0;    // move budget per chain; > 0 makes runs repeatable
  int threads = 1;             // independent chains; the best result wins
  unsigned int seed = 0;       // chain k derives its seed from this one
  // Called on one of the polish's threads at most about 4 times a second
  // (and not at all for runs shorter than that). With a move budget,
  // budget_seconds is the whole run's time estimated from the share done.
  std::function<void(double elapsed_seconds, double budget_seconds, double best_fitness)>
      progress;
};

struct polish_result {
  double fitness_before = 0;
  double fitness_after = 0;
  long long moves = 0;  // moves evaluated, over all chains
  // Counts the winning chain kept incrementally for the alignment it
  // returned (edges counted once per distinct pair, self-loops left out).
  long long conserved_edges = 0;
  long long induced_edges = 0;
  double node_score_sum = 0;
};

// Improves a's permutation in place for the run's fitness (the measure of
// `context`, blended with the node score when it has one), keeping the best
// alignment seen. Leaves `a` scored (computed = 1). Never leaves `a` with a
// lower score than it came with. A stop request (tv_stop_requested()) ends
// the run as if its budget had run out.
polish_result polish_alignment(alignment* a, const carrier* context, const polish_options& options);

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
