// Local-search polish of one alignment: simulated annealing over change and
// swap moves with incrementally kept counts.
#ifndef TAVRO_POLISH_H
#define TAVRO_POLISH_H

#include "graph.h"

struct carrier;

struct polish_options {
  double seconds = 0;          // wall-time budget (used when iterations is 0)
  long long iterations = 0;    // move budget per chain; > 0 makes runs repeatable
  int threads = 1;             // independent chains; the best result wins
  unsigned int seed = 0;       // chain k derives its seed from this one
};

struct polish_result {
  double fitness_before = 0;
  double fitness_after = 0;
  long long moves = 0;  // moves evaluated, over all chains
};

// Improves a's permutation in place for the run's fitness (the measure of
// `context`, blended with the node score when it has one), keeping the best
// alignment seen. Leaves `a` scored (computed = 1).
polish_result polish_alignment(alignment* a, const carrier* context, const polish_options& options);

#endif
