// What the replica-exchange searches share (the pairwise polish and the
// multiple-network search): their generator, their round barrier, the
// membership table of a network's pairs, the replica that walks a search's
// chain (exchange_replica) and the driver of their rounds.
#ifndef TAVRO_REPLICA_EXCHANGE_H
#define TAVRO_REPLICA_EXCHANGE_H

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "graph.h"
#include "tavrouimain.h"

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

inline uint64_t splitmix64(uint64_t& x) {
  uint64_t z = (x += 0x9e3779b97f4a7c15ull);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

// xoshiro256**: the chains need far more and finer draws than the 15-bit
// per-thread generator gives, and each chain owns its own state.
struct fast_rng {
  uint64_t s[4];
  explicit fast_rng(uint64_t seed) {
    for (uint64_t& word : s) word = splitmix64(seed);
  }
  static uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
  uint64_t next() {
    uint64_t result = rotl(s[1] * 5, 7) * 9;
    uint64_t t = s[1] << 17;
    s[2] ^= s[0];
    s[3] ^= s[1];
    s[1] ^= s[2];
    s[0] ^= s[3];
    s[2] ^= t;
    s[3] = rotl(s[3], 45);
    return result;
  }
  // 32 random bits taken to 0..n-1.
  static uint32_t scale(uint32_t bits, uint32_t n) { return (uint32_t)(((uint64_t)bits * n) >> 32); }
  double unit() { return (double)(next() >> 11) * 0x1.0p-53; }
};

// The seed of replica `index` of a run seeded with `seed`.
inline uint64_t chain_seed(unsigned int seed, int index) {
  uint64_t x = ((uint64_t)seed << 20) ^ (uint64_t)index;
  return splitmix64(x);
}

// A barrier whose last arriving thread runs `between` while the others wait.
// What `between` throws is kept for the caller of run_workers; the others
// are let go all the same.
class round_barrier {
 public:
  explicit round_barrier(int n) : n_(n) {}
  template <class F>
  void arrive_and_wait(F&& between) {
    std::unique_lock<std::mutex> lock(mutex_);
    long long generation = generation_;
    if (++arrived_ == n_) {
      std::exception_ptr failure;
      try {
        between();
      } catch (...) {
        failure = std::current_exception();
      }
      arrived_ = 0;
      generation_++;
      lock.unlock();
      wake_.notify_all();
      if (failure) std::rethrow_exception(failure);
      return;
    }
    wake_.wait(lock, [&] { return generation_ != generation; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  int n_, arrived_ = 0;
  long long generation_ = 0;
};

// Membership as bit rows while N x N bits stay within this.
constexpr uint64_t kBitRowBudgetBytes = 64ull << 20;

// Constant-time membership of node pairs: bit rows while N x N bits fit the
// budget, otherwise an open-addressing hash of the pairs.
struct pair_set {
  bool use_bits = false;
  size_t row_words = 0;
  std::vector<uint64_t> bits;
  std::vector<uint64_t> table;  // 0 = empty slot (no pair has key 0: a < b)
  uint64_t mask = 0;

  // Both halves of the key mixed into the low bits: pairs sharing a node
  // (a hub's) must not share a run of slots.
  static uint64_t slot_of(uint64_t k) {
    k ^= k >> 33;
    k *= 0xff51afd7ed558ccdull;
    return k ^ (k >> 33);
  }

  bool has(int a, int b) const {
    if (use_bits) return (bits[(size_t)a * row_words + ((unsigned)b >> 6)] >> (b & 63)) & 1;
    if (a == b) return false;
    uint64_t k = graph_pair_key(a, b);
    for (uint64_t s = slot_of(k) & mask;; s = (s + 1) & mask) {
      uint64_t t = table[s];
      if (t == k) return true;
      if (t == 0) return false;
    }
  }

  void build(const std::vector<uint64_t>& pairs, int n, bool hashed) {
    row_words = ((size_t)n + 63) / 64;
    use_bits = !hashed && (uint64_t)n * row_words * 8 <= kBitRowBudgetBytes;
    if (use_bits) {
      bits.assign((size_t)n * row_words, 0);
      for (uint64_t p : pairs) {
        int x = (int)(p >> 32), y = (int)(p & 0xffffffffu);
        bits[(size_t)x * row_words + (y >> 6)] |= 1ull << (y & 63);
        bits[(size_t)y * row_words + (x >> 6)] |= 1ull << (x & 63);
      }
      return;
    }
    size_t size = 16;
    while (size < 2 * pairs.size() + 16) size *= 2;
    table.assign(size, 0);
    mask = size - 1;
    for (uint64_t k : pairs) {
      uint64_t s = slot_of(k) & mask;
      while (table[s] != 0) s = (s + 1) & mask;
      table[s] = k;
    }
  }
};

using steady = std::chrono::steady_clock;

// A replica's figures at the end of a round.
struct exchange_figures {
  double fitness = 0, best = 0, pair_worth = 0;
  long long tried = 0, taken = 0;  // worsening moves since the last round's figures
  long long moves = 0;
};

// What the start's calibration on replica 0 found.
struct exchange_start {
  double temperature = 0;  // at the input
  double typical = 0;      // the median loss of a worsening move there
  double pair_worth = 0;   // of one conserved pair there
};

// The parts of a search the driver asks for: its replicas (this process's,
// numbered from 0), the calibration of the start and the saved state.
class exchange_search {
 public:
  virtual ~exchange_search() = default;
  // `moves` Metropolis moves of replica t at `temperature` (0: greedy); only
  // a state above `bar` (the best of all replicas at the last exchange) and
  // its own best becomes its best. With a deadline it stops once past it.
  virtual void run_replica(int t, long long moves, double temperature, double bar,
                           const steady::time_point* deadline) = 0;
  // At a round boundary; the worsening counts start again from 0.
  virtual exchange_figures figures(int t) = 0;
  // On the process of replica 0 only, before the first round.
  virtual exchange_start calibrate() = 0;
  virtual polish_ladder plan_ladder(double t_input, double unit, int replicas) {
    return polish_plan_ladder(t_input, unit, replicas);
  }
  // At a round boundary, on every process together (elapsed: seconds of the
  // budget used); exchange_driver::save_schedule gives the ladder's part.
  virtual void save(double elapsed) = 0;
  // From a worker thread that could not get memory.
  [[noreturn]] virtual void out_of_memory() = 0;
};

// One replica of the exchange: Metropolis moves over a search's Chain, the
// worsening moves tried and taken, and the best state seen. A Chain has
//   move, change, best_state  the types of a move, of what a tried move
//                           changes and of a saved state;
//   move propose()          a random move, drawn from rng();
//   change tried(const move&)  what the move changes; the chain may make it
//                           already (a move of many nodes may be easier so);
//   double fitness() const, double fitness_after(const change&) const;
//   void keep(const move&, const change&)  the tried move stands;
//   void drop(const move&, const change&)  it is refused: the chain is as
//                           before tried();
//   void snapshot_before(const move&, const change&, best_state*) const
//                           between tried() and keep(): the state before the
//                           move, into the one given (its storage reused);
//   void snapshot(best_state*) const  the state now, likewise;
//   fast_rng& rng()         the generator of the acceptance draws too;
//   double pair_worth() const  for the driver (exchange_replicas).
// Moves that change nothing are taken. The best is copied lazily: while the
// replica stands on it nothing is copied, and the first worsening move taken
// copies the state before it.
template <class Chain>
class exchange_replica {
 public:
  using best_state = typename Chain::best_state;

  template <class... Args>
  explicit exchange_replica(Args&&... args)
      : chain_(std::forward<Args>(args)...), current_(chain_.fitness()), best_fitness_(current_) {}

  // `moves` Metropolis moves at `temperature` (0: greedy). `bar` is the best
  // fitness of all replicas at the last exchange: only a state above it and
  // above this replica's own best becomes its best.
  // With a deadline (time budgets) it stops early once the clock passes it.
  void run(long long moves, double temperature, double bar, const steady::time_point* deadline) {
    bar = std::max(bar, best_fitness_);
    const bool greedy = !(temperature > 0);
    const double inverse = greedy ? 0 : 1 / temperature;
    long long it = 0;
    for (; it < moves; it++) {
      if (deadline && (it & 255) == 255 && steady::now() >= *deadline) break;
      const typename Chain::move m = chain_.propose();
      const typename Chain::change d = chain_.tried(m);
      const double next = chain_.fitness_after(d);
      const double change = next - current_;
      if (change < 0) {
        worse_tried_++;
        const double x = change * inverse;
        if (greedy || !(x > -40 && chain_.rng().unit() < std::exp(x))) {
          chain_.drop(m, d);
          continue;
        }
        worse_taken_++;
        if (at_best_) {
          chain_.snapshot_before(m, d, &best_);
          at_best_ = false;
        }
      }
      chain_.keep(m, d);
      current_ = next;
      if (current_ > bar) {
        bar = best_fitness_ = current_;
        at_best_ = true;
      }
    }
    moves_ += it;
  }

  // The best state seen, copied now if the replica stands on it.
  const best_state& best() {
    if (at_best_) chain_.snapshot(&best_);
    at_best_ = false;
    return best_;
  }
  double best_fitness() const { return best_fitness_; }
  double fitness() const { return current_; }
  Chain& state() { return chain_; }
  long long moves() const { return moves_; }
  // Worsening moves proposed and accepted since the last call.
  void take_counts(long long& tried, long long& taken) {
    tried = worse_tried_;
    taken = worse_taken_;
    worse_tried_ = worse_taken_ = 0;
  }

  // For a saved state: whether the replica stands on its best (the chain's
  // state is then the best), and the best as kept, stale while it does.
  bool at_best() const { return at_best_; }
  const best_state& kept_best() const { return best_; }
  // The figures every saved replica state names alike (polish_replica_state,
  // multi_replica_state): generator, fitnesses, moves, at_best.
  template <class State>
  void save_figures(State* s) {
    std::copy(chain_.rng().s, chain_.rng().s + 4, s->rng);
    s->fitness = current_, s->best_fitness = best_fitness_;
    s->moves = moves_;
    s->at_best = at_best_;
  }
  // Back to a saved state, the chain restored by the caller; the counts of
  // worsening moves start again from 0.
  template <class State>
  void resume(const State& s, best_state best) {
    current_ = s.fitness, best_fitness_ = s.best_fitness;
    moves_ = s.moves;
    best_ = std::move(best);
    at_best_ = s.at_best;
    worse_tried_ = worse_taken_ = 0;
  }

 private:
  Chain chain_;
  double current_ = 0;
  best_state best_;
  double best_fitness_ = 0;
  bool at_best_ = true;  // standing on the best, which is not yet copied
  long long moves_ = 0, worse_tried_ = 0, worse_taken_ = 0;
};

// The replicas of a search as exchange_search sees them: Replica is an
// exchange_replica<Chain> (or has its run(), fitness(), best_fitness(),
// state().pair_worth(), take_counts(), moves()), and the search has `double calibrate_start(Chain& state,
// double& typical, bool trusted)` beside its chain (found by argument-
// dependent lookup): the start temperature from moves tried and undone.
template <class Replica>
class exchange_replicas : public exchange_search {
 public:
  explicit exchange_replicas(bool trusted) : trusted_(trusted) {}
  void run_replica(int t, long long moves, double temperature, double bar,
                   const steady::time_point* deadline) override {
    replicas_[t]->run(moves, temperature, bar, deadline);
  }
  exchange_figures figures(int t) override {
    Replica& r = *replicas_[t];
    exchange_figures f;
    r.take_counts(f.tried, f.taken);
    f.fitness = r.fitness();
    f.best = r.best_fitness();
    f.pair_worth = r.state().pair_worth();
    f.moves = r.moves();
    return f;
  }
  exchange_start calibrate() override {
    auto& c = replicas_[0]->state();
    exchange_start s;
    s.temperature = calibrate_start(c, s.typical, trusted_);
    s.pair_worth = c.pair_worth();
    return s;
  }

 protected:
  std::vector<std::unique_ptr<Replica>> replicas_;

 private:
  bool trusted_;
};

struct exchange_config {
  double seconds = 0;
  long long iterations = 0;  // > 0: a move budget
  int threads = 1;           // threads of this process
  // Replicas of the whole ladder (a multiple of the processes), each
  // process's run by its threads in turn; 0: one per thread.
  int replicas = 0;
  unsigned int seed = 0;
  std::function<void(double elapsed_seconds, double budget_seconds, double best_fitness)>
      progress;
  double checkpoint_seconds = 0;
  polish_link* link = nullptr;  // null: this process alone
  // Moves of a round (at most, with a move budget; the least there) and the
  // seconds of a round with a time budget.
  long long round_moves = 100000, min_round_moves = 1000;
  double round_seconds = 0.1;
};

// The driver's part of a search's options (polish_options and
// multi_options name these fields alike).
template <class Options>
exchange_config exchange_config_of(const Options& o, long long round_moves,
                                   long long min_round_moves, double round_seconds) {
  exchange_config c;
  c.seconds = o.seconds, c.iterations = o.iterations, c.threads = o.threads, c.seed = o.seed;
  c.progress = o.progress, c.checkpoint_seconds = o.checkpoint_seconds;
  c.round_moves = round_moves, c.min_round_moves = min_round_moves, c.round_seconds = round_seconds;
  return c;
}

// What a run reports of its schedule.
struct exchange_report {
  double start_cold = 0, start_hot = 0, end_cold = 0, end_hot = 0;
  double accept_cold = 0, accept_hot = 0;
  long long exchanges_tried = 0, exchanges_taken = 0, rounds = 0, moves = 0;
  double run_seconds = 0, exchange_seconds = 0;
};

// The figures every search's result holds (exchange_report, polish_result
// and multi_result name them alike).
template <class From, class To>
void exchange_report_copy(const From& r, To* to) {
  to->moves = r.moves, to->rounds = r.rounds;
  to->exchanges_tried = r.exchanges_tried, to->exchanges_taken = r.exchanges_taken;
  to->start_cold = r.start_cold, to->start_hot = r.start_hot;
  to->end_cold = r.end_cold, to->end_hot = r.end_hot;
  to->run_seconds = r.run_seconds;
}

// Replica exchange: replicas on a ladder of temperatures that
// spans kLadderSpan from the coldest to the hottest at first (then as the
// exchange acceptance asks), the whole ladder cooling geometrically over the
// budget. Each round every replica makes the same number of moves (a move
// budget) or moves for the same time (a time budget; a thread with several
// replicas runs them in turn, each for its share of the round), then at a barrier
// neighbouring temperatures trade replicas by the Metropolis rule (the
// replicas swap temperatures, no state is copied), alternating even and odd
// pairs. The ladder may span processes: each runs its own replicas, and at
// the barrier a few figures of every replica (fitnesses, counts) go to all
// of them, each of which then decides the same exchanges from the same
// generator. Everything decided there depends only on those figures and the
// exchange generator, so a move budget gives the same result whatever the
// timing and however the replicas are spread over threads and processes.
class exchange_driver {
 public:
  exchange_driver(const exchange_config& config, exchange_search& search);

  // Replicas of this process, the global index of its first, of the ladder.
  int local() const { return local_; }
  int first() const { return base_; }
  int replicas() const { return threads_; }
  polish_link& link() { return link_; }

  // Before run(): a new ladder from the calibration, or the saved one
  // (`what` names the search in the message when the replicas differ).
  void start();
  template <class State>
  void resume(const State& s, const char* what);
  void run();

  // The replica of the best state (the first of equals), by global index.
  int best_replica() const;
  exchange_report& report() { return report_; }

  // The schedule into a saved state (both searches' states name the fields alike).
  template <class State>
  void save_schedule(State* s, double elapsed) const;

 private:
  // Per round, each rank sends kHeader figures of its own and kFigures of
  // each of its replicas: the counts fit a double exactly.
  // stop reason, elapsed seconds, checkpoint due (rank 0's count), the ladder's fingerprint
  static constexpr int kHeader = 4;
  static constexpr int kFigures = 6;  // fitness, best, pair worth, worsening tried, taken, moves

  double elapsed() const;
  void plan();
  void next_deadline();
  void set_temperatures(double progress);
  void gather_figures();
  double fingerprint() const;
  [[noreturn]] void disagree(int rank);
  void between_rounds();
  void exchange();
  void adapt_ladder();
  void finish();

  const exchange_config config_;
  exchange_search& search_;
  std::unique_ptr<polish_link> solo_;
  polish_link& link_;
  const int ranks_, threads_;       // ranks, replicas of the whole ladder
  const int local_, base_;          // replicas of this rank, the first of them
  const int workers_;               // threads of this rank
  exchange_report report_;
  std::vector<int> slot_of_, at_slot_;  // replica -> temperature slot and back (0 coldest)
  std::vector<double> temperature_;     // of each slot
  std::vector<long long> tried_, taken_;  // worsening moves at each slot
  // The last round's figures of every replica, and the gathered blocks.
  std::vector<double> figures_, fitness_, best_, worth_;
  std::vector<long long> moves_, tried_now_, taken_now_;
  int stop_reason_ = -1;
  double rank0_elapsed_ = 0, last_save_ = 0;
  bool save_due_ = false;
  fast_rng exchange_rng_;
  round_barrier barrier_;
  steady::time_point started_, deadline_;
  double round_seconds_ = 0;
  double next_report_ = 0.25;
  double unit_ = 0, bar_ = -1e300;
  polish_ladder ladder_;
  bool rescale_ = false, greedy_ = false, done_ = false;
  long long window_tried_ = 0, window_taken_ = 0, hot_tried_ = 0, hot_taken_ = 0;
  long long round_ = 0, rounds_ = 0, per_round_, round_moves_;
};

template <class State>
void exchange_driver::save_schedule(State* s, double elapsed) const {
  s->round = round_, s->rounds = rounds_, s->per_round = per_round_, s->round_moves = round_moves_;
  s->elapsed = elapsed;
  s->unit = unit_, s->tau_start = ladder_.tau_start, s->tau_end = ladder_.tau_end;
  s->span = ladder_.span, s->bar = bar_;
  s->round_seconds = round_seconds_, s->next_report = next_report_;
  s->rescale = rescale_, s->greedy = greedy_;
  s->window_tried = window_tried_, s->window_taken = window_taken_;
  s->hot_tried = hot_tried_, s->hot_taken = hot_taken_;
  s->exchanges_tried = report_.exchanges_tried, s->exchanges_taken = report_.exchanges_taken;
  std::copy(exchange_rng_.s, exchange_rng_.s + 4, s->exchange_rng);
  s->at_slot = at_slot_;
  s->temperature = temperature_;
  s->tried = tried_;
  s->taken = taken_;
}

template <class State>
void exchange_driver::resume(const State& s, const char* what) {
  if ((int)s.replicas.size() != threads_ || (int)s.at_slot.size() != threads_ ||
      (int)s.temperature.size() != threads_ || (int)s.tried.size() != threads_ ||
      (int)s.taken.size() != threads_) {
    tv_error("The saved %s has %zu replicas; this run has %d.", what, s.replicas.size(), threads_);
    tv_quit(1);
  }
  started_ = steady::now() - std::chrono::duration_cast<steady::duration>(
                                 std::chrono::duration<double>(s.elapsed));
  round_ = s.round, rounds_ = s.rounds, per_round_ = s.per_round, round_moves_ = s.round_moves;
  unit_ = s.unit, ladder_ = polish_ladder{s.tau_start, s.tau_end, s.span}, bar_ = s.bar;
  round_seconds_ = s.round_seconds, next_report_ = s.next_report;
  rescale_ = s.rescale, greedy_ = s.greedy;
  window_tried_ = s.window_tried, window_taken_ = s.window_taken;
  hot_tried_ = s.hot_tried, hot_taken_ = s.hot_taken;
  report_.exchanges_tried = s.exchanges_tried, report_.exchanges_taken = s.exchanges_taken;
  std::copy(s.exchange_rng, s.exchange_rng + 4, exchange_rng_.s);
  at_slot_ = s.at_slot;
  for (int k = 0; k < threads_; k++) slot_of_[at_slot_[k]] = k;
  temperature_ = s.temperature;
  tried_ = s.tried;
  taken_ = s.taken;
  for (int g = 0; g < threads_; g++) {
    fitness_[g] = s.replicas[g].fitness, best_[g] = s.replicas[g].best_fitness;
    moves_[g] = s.replicas[g].moves;
  }
  if (config_.iterations <= 0) next_deadline();
}

#endif
