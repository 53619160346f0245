// Local-search polish of one alignment: replica exchange (one annealing
// replica per thread on a cooling ladder of temperatures) over change and
// swap moves with incrementally kept counts.
#ifndef TAVRO_POLISH_H
#define TAVRO_POLISH_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "graph.h"
#include "replica_exchange.h"

struct carrier;

// Everything a polish needs to go on from a round boundary as if it had not
// stopped: the ladder, the exchange generator and every replica, in the
// global order of replicas (rank by rank, thread by thread).
struct polish_replica_state {
  uint64_t rng[4] = {0, 0, 0, 0};
  std::vector<int> perm, best_perm;
  long long conserved = 0, induced = 0, best_conserved = 0, best_induced = 0, moves = 0;
  double node_sum = 0, best_node_sum = 0, fitness = 0, best_fitness = 0;
  // Still on its best (moves that change nothing since): best_perm is perm.
  bool at_best = false;
};
struct polish_state {
  long long round = 0, rounds = 0, per_round = 0, round_moves = 0;
  double elapsed = 0;  // seconds of the budget used
  double unit = 0, tau_start = 0, tau_end = 0, span = 1, bar = 0, round_seconds = 0;
  double next_report = 0;
  bool rescale = false, greedy = false;
  long long window_tried = 0, window_taken = 0, hot_tried = 0, hot_taken = 0;
  long long exchanges_tried = 0, exchanges_taken = 0;
  double start_cold = 0, start_hot = 0;
  uint64_t exchange_rng[4] = {0, 0, 0, 0};
  std::vector<int> at_slot;  // the replica at each temperature, coldest first
  std::vector<double> temperature;
  std::vector<long long> tried, taken;  // worsening moves at each temperature
  std::vector<polish_replica_state> replicas;
};

struct polish_options {
  double seconds = 0;          // wall-time budget (used when iterations is 0)
  long long iterations = 0;    // move budget per replica; > 0 makes runs repeatable
  int threads = 1;             // threads running the replicas
  // Replicas of the whole ladder (over all processes, a multiple of them),
  // exchanging states, each process's run by its threads in turn; 0:
  // polish_replicas(0, threads, processes). With a move budget the result
  // depends on the replicas, not on how threads and processes share them.
  int replicas = 0;
  unsigned int seed = 0;       // replica k derives its seed from this one
  // Called on one of the polish's threads at most about 4 times a second
  // (and not at all for runs shorter than that). With a move budget,
  // budget_seconds is the whole run's time estimated from the share done.
  std::function<void(double elapsed_seconds, double budget_seconds, double best_fitness)>
      progress;
  // Other processes of the same ladder; null: this process alone.
  polish_link* link = nullptr;
  // With checkpoint_seconds > 0 (alike on every rank), the state is handed
  // to `save` on rank 0 at a round boundary at most every checkpoint_seconds,
  // and when a stop request ends the run early.
  double checkpoint_seconds = 0;
  std::function<void(const polish_state&)> save;
  // A saved state to go on from instead of starting (every rank the same).
  const polish_state* resume = nullptr;
  // The input is nearly right (polish_start_extend): the coldest replica
  // starts where the losses of accepted worsening moves balance the gains,
  // however few are accepted, instead of accepting a share of them.
  bool trust_start = false;
};

struct polish_result {
  double fitness_before = 0;
  double fitness_after = 0;
  long long moves = 0;  // moves evaluated, over all replicas
  int replicas = 0;     // of the ladder
  // The ladder's coldest and hottest temperatures (in fitness) at the start
  // and at the end, the share of worsening moves accepted there over the
  // run, and the exchanges between neighbouring temperatures.
  double start_cold = 0, start_hot = 0, end_cold = 0, end_hot = 0;
  double accept_cold = 0, accept_hot = 0;
  long long exchanges_tried = 0, exchanges_taken = 0, rounds = 0;
  // Wall seconds of the run and of its round boundaries (gathering the
  // replicas' figures, the exchanges, across ranks too).
  double run_seconds = 0, exchange_seconds = 0;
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
// and thread count give the same result whatever the timing; so does a
// ladder spread over R processes of T threads against one of R x T threads.
polish_result polish_alignment(alignment* a, const carrier* context, const polish_options& options);

// The starts a polish without an alignment can take: "random" (a random
// alignment) and "extend" (polish_start_extend).
const std::vector<std::string>& polish_start_names();

// Writes a's permutation as the start `name` (one of polish_start_names())
// makes it, drawing from the calling thread's generator; true when the
// polish should trust it (polish_options::trust_start).
bool polish_start_make(alignment* a, const std::string& name);

// Cost: O(E1 + E2 + N1 log N1 + N2 log N2) and a vote per node over at most
// 64 of its mapped neighbours' images' neighbours.
// Writes a's permutation (computed = 0) by seed and extend: the best
// connected node of Network 1 goes to the free node of Network 2 of like
// degree and neighbour degrees; then each node of Network 1 with the most
// mapped neighbours goes to the free node adjacent to the most of their
// images, and when none is left to extend along, the next best connected
// node seeds again. Nodes without neighbours go by degree to what is left.
// Deterministic: it draws nothing.
void polish_start_extend(alignment* a);

// The replicas of a polish ladder: `replicas` when asked for (> 0), else one
// per thread of the `processes`, but at least a few (rounded up to a
// multiple of the processes): with few threads the replicas take turns.
int polish_replicas(int replicas, int threads, int processes);

// The console line that reports the temperatures a polish used.
std::string polish_schedule_line(const polish_result& r);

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
