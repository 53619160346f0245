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

struct carrier;

// The processes one ladder spans (MPI ranks), each running `threads`
// replicas; a polish without one runs in this process alone. Every call is
// collective: all processes make the same calls in the same order.
class polish_link {
 public:
  virtual ~polish_link() = default;
  virtual int rank() const = 0;
  virtual int ranks() const = 0;
  // `count` doubles from every process; `all` gets ranks() x count, in rank order.
  virtual void all_gather(const double* mine, int count, double* all) = 0;
  // The `bytes` of `data` at `root` copied into `data` everywhere.
  virtual void broadcast(void* data, size_t bytes, int root) = 0;
  // `bytes` from every process; at `root`, `all` gets ranks() x bytes in rank order.
  virtual void gather(const void* mine, size_t bytes, void* all, int root) = 0;
  // Set once every process has read its inputs: from then on a process that
  // fails alone must end them all, as the others cannot know. A failure that
  // all processes meet together clears it.
  bool started = false;
};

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

// The exchange rule: replicas at temperatures t_cold < t_hot with fitnesses
// f_cold and f_hot trade temperatures with probability
// min(1, exp((f_hot - f_cold) x (1/t_cold - 1/t_hot))); `draw` (uniform in
// [0, 1)) is called only when that is below 1.
bool polish_exchange_accepts(double f_cold, double f_hot, double t_cold, double t_hot,
                             const std::function<double()>& draw);

// The pieces of the ladder that every replica-exchange search here shares.
// One even (round even) or odd sweep of exchanges between neighbouring
// temperatures by polish_exchange_accepts: at_slot[k] is the replica at
// temperature k, slot_of its inverse, fitness by replica; adds to *tried
// and *taken.
void polish_exchange_sweep(long long round, const std::vector<double>& fitness,
                           const std::vector<double>& temperature, std::vector<int>* at_slot,
                           std::vector<int>* slot_of, long long* tried, long long* taken,
                           const std::function<double()>& draw);
// The coldest temperature at the start from the losses of the worsening
// moves sampled at the input and the sum of the gains of the others: where
// accepted losses balance the gains, held between the temperatures at which
// worsening moves are accepted with a low and a high mean probability.
// 0 without worsening moves; *typical_loss gets their median. An input
// `trusted` to be nearly right has no low bound: at scale accepting even a
// low share of worsening moves undoes it faster than the replicas put it back.
double polish_start_temperature(std::vector<double> worse, double gain, double* typical_loss,
                                bool trusted = false);
// The temperature at which the worsening moves' losses `worse` (not empty,
// of median `typical`) are accepted with mean probability `share`.
double polish_acceptance_temperature(const std::vector<double>& worse, double typical,
                                     double share);
// Temperatures in units of what one conserved pair is worth at the input:
// the coldest cools geometrically from tau_start to tau_end over the
// budget, the others spread geometrically over `span` above it.
struct polish_ladder {
  double tau_start = 0, tau_end = 0, span = 1;
};
polish_ladder polish_plan_ladder(double t_input, double unit, int replicas);
// The ladder at `progress` (0..1) into temperature->size() slots; with
// `rescale` (ratio measures) scaled by the coldest replica's pair `worth`.
void polish_ladder_temperatures(const polish_ladder& ladder, double progress, double unit,
                                bool rescale, double worth, std::vector<double>* temperature);
// The span after a window of exchanges (tried > 0) and of the hottest
// replica's worsening moves: narrower when neighbours rarely trade or the
// hottest only wanders, wider when they nearly always trade.
double polish_adapt_span(double span, long long tried, long long taken, long long hot_tried,
                         long long hot_taken);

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
