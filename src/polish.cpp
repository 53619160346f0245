// Simulated annealing over an alignment's permutation. Each chain keeps the
// conserved-pair count P, the induced count I (edges of Network 2 among the
// image nodes) and the node-score sum up to date per move, so a move costs
// time proportional to the degrees of the nodes it touches instead of a full
// rescoring.
#include "polish.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "carrier.h"
#include "measure.h"
#include "replica_exchange.h"
#include "tavrouimain.h"
#include "utils.h"

namespace {

// Tuning of the search, measured on the real networks of the quality script
// (compile-time so that experiments can override them).
#ifndef TAVRO_POLISH_GUIDED_PERCENT
#define TAVRO_POLISH_GUIDED_PERCENT 50
#endif
// Moves (out of 65536) that send a node to the image its neighbours vote
// for; how many neighbours vote, each over how many of its image's
// neighbours: bounded, so that a hub costs what any node costs.
#ifndef TAVRO_POLISH_VOTE_SHARE
#define TAVRO_POLISH_VOTE_SHARE 655
#endif
#ifndef TAVRO_POLISH_VOTERS
#define TAVRO_POLISH_VOTERS 32
#endif
#ifndef TAVRO_POLISH_VOTE_SCAN
#define TAVRO_POLISH_VOTE_SCAN 256
#endif
// Mean acceptance of worsening moves at the input for the coldest replica
// at least; at most, while the input still has many improving moves.
#ifndef TAVRO_POLISH_ACCEPT_AT_INPUT
#define TAVRO_POLISH_ACCEPT_AT_INPUT 0.03
#endif
#ifndef TAVRO_POLISH_ACCEPT_HOT
#define TAVRO_POLISH_ACCEPT_HOT 0.5
#endif
// Coldest temperature at the end, in what one conserved pair is worth.
#ifndef TAVRO_POLISH_TAU_END
#define TAVRO_POLISH_TAU_END 0.03
#endif
#ifndef TAVRO_POLISH_LADDER_SPAN
#define TAVRO_POLISH_LADDER_SPAN 16
#endif
#ifndef TAVRO_POLISH_MIN_SPAN
#define TAVRO_POLISH_MIN_SPAN 8
#endif
#ifndef TAVRO_POLISH_HOT_CAP
#define TAVRO_POLISH_HOT_CAP 0.7
#endif
#ifndef TAVRO_POLISH_ROUND_SECONDS
#define TAVRO_POLISH_ROUND_SECONDS 0.1
#endif
#ifndef TAVRO_POLISH_ROUND_MOVES
#define TAVRO_POLISH_ROUND_MOVES 100000
#endif
constexpr double kAcceptAtInput = TAVRO_POLISH_ACCEPT_AT_INPUT;
constexpr double kAcceptHot = TAVRO_POLISH_ACCEPT_HOT;
constexpr double kTauEnd = TAVRO_POLISH_TAU_END;
constexpr double kLadderSpan = TAVRO_POLISH_LADDER_SPAN;
constexpr long long kRoundMoves = TAVRO_POLISH_ROUND_MOVES;
constexpr long long kMinRoundMoves = 1000;
constexpr double kRoundSeconds = TAVRO_POLISH_ROUND_SECONDS;
constexpr int kGuidedPercent = TAVRO_POLISH_GUIDED_PERCENT;
constexpr int kVoteShare = TAVRO_POLISH_VOTE_SHARE;
constexpr int kVoters = TAVRO_POLISH_VOTERS;
constexpr int kVoteScan = TAVRO_POLISH_VOTE_SCAN;
// Exchange acceptance between neighbouring rungs the ladder keeps to.
constexpr double kExchangeLow = 0.15, kExchangeHigh = 0.35;
// Most worsening moves the hottest replica accepts before the span shrinks.
constexpr double kHotCap = TAVRO_POLISH_HOT_CAP;
// Narrowest span: below it the replicas all search alike.
constexpr double kMinSpan = TAVRO_POLISH_MIN_SPAN;

using steady = std::chrono::steady_clock;

[[noreturn]] void out_of_memory() {
  tv_error("Error allocating polish space. Not enough memory?");
  tv_quit(1);
}

// The read-only part shared by all chains.
struct networks {
  int n1 = 0, n2 = 0;
  long long e1 = 0;  // distinct pairs of Network 1
  // The networks' adjacency, as their views hold it.
  const int *start1 = nullptr, *adj1 = nullptr, *start2 = nullptr, *adj2 = nullptr;
  bool any_pair2 = false;
  std::vector<int> active1;  // nodes of Network 1 with at least one neighbour
  pair_set in1, in2;
  int measure = measure_int(measure_kind::s3);
  bool has_sim = false;
  double alpha = 1;
  const carrier* context = nullptr;

  bool edge1(int a, int b) const { return in1.has(a, b); }
  bool edge2(int a, int b) const { return in2.has(a, b); }
  int degree1(int u) const { return start1[u + 1] - start1[u]; }
  int degree2(int v) const { return start2[v + 1] - start2[v]; }

  void build(const alignment* a, const carrier* context, bool hashed_pairs = false) {
    n1 = a->domain->n_vertices;
    n2 = a->range->n_vertices;
    const graph_view& view1 = graph_view_of(a->domain, "Network 1");
    const graph_view& view2 = graph_view_of(a->range, "Network 2");
    e1 = (long long)view1.pairs.size();
    start1 = view1.start.data();
    adj1 = view1.adj.data();
    start2 = view2.start.data();
    adj2 = view2.adj.data();
    any_pair2 = !view2.pairs.empty();
    for (int u = 0; u < n1; u++)
      if (start1[u + 1] > start1[u]) active1.push_back(u);
    in1.build(view1.pairs, n1, hashed_pairs);
    in2.build(view2.pairs, n2, hashed_pairs);
    measure = context->edge_measure;
    has_sim = context->has_node_scores && (context->node_scores || context->sparse);
    alpha = context->alpha;
    this->context = context;
  }

  // The run's fitness from the counts; a zero denominator gives 0.
  double fitness(long long p, long long induced, double node_sum) const {
    const double edge_part = measure_value(measure, p, e1, induced);
    if (!has_sim) return edge_part;
    return measure_blend(alpha, edge_part, n1 ? node_sum / n1 : 0.0);
  }

  // The one place the polish reads node similarities.
  float similarity(int u, int v) const { return context->similarity(u, v); }
};

struct move {
  bool change;  // change: u takes the free node at position j; swap: u and node j trade
  int u;
  int j;
};

class chain {
 public:
  chain(const networks& net, const std::vector<int>& start, uint64_t seed)
      : net_(net), rng_(seed) {
    reset(start);
    guided_ = !net.active1.empty() && net.any_pair2;
    // Change moves in proportion to the free nodes there are to move to.
    int free_nodes = net.n2 - net.n1;
    p_change_ = free_nodes == 0 ? 0.0 : net.n1 < 2 ? 1.0
                                                  : std::min(0.5, 4.0 * free_nodes / net.n2 + 0.1);
    change_cut_ = (uint32_t)(p_change_ * 65536);
    guided_cut_ = (uint32_t)(kGuidedPercent * 65536 / 100);
    vote_cut_ = guided_ ? (uint32_t)std::min(kVoteShare, (int)guided_cut_) : 0;
    if (vote_cut_) votes_.assign(net.n2, 0.0f);
  }

  // Moves the chain to `start` and recounts everything. O(N1 + N2 + E1 + E2).
  void reset(const std::vector<int>& start) {
    const networks& net = net_;
    perm_ = start;
    inv_.assign(net.n2, 0);
    img_deg_.assign(net.n2, 0);
    for (int k = 0; k < net.n2; k++) inv_[perm_[k]] = k;
    for (int v = 0; v < net.n2; v++) {
      int count = 0;
      for (int e = net.start2[v]; e < net.start2[v + 1]; e++) count += inv_[net.adj2[e]] < net.n1;
      img_deg_[v] = count;
    }
    long long twice = 0;
    for (int u = 0; u < net.n1; u++) twice += img_deg_[perm_[u]];
    induced_ = twice / 2;
    cons_.assign(net.n1, 0);
    long long twice_conserved = 0;
    for (int u = 0; u < net.n1; u++) {
      int count = 0;
      for (int e = net.start1[u]; e < net.start1[u + 1]; e++)
        count += net.edge2(perm_[u], perm_[net.adj1[e]]);
      cons_[u] = count;
      twice_conserved += count;
    }
    conserved_ = twice_conserved / 2;
    node_sum_ = 0;
    if (net.has_sim)
      for (int u = 0; u < net.n1; u++) node_sum_ += net.similarity(u, perm_[u]);
  }

  // False when neither network leaves room for a move.
  static bool has_moves(const networks& net) {
    return net.n1 >= 2 || (net.n1 == 1 && net.n2 > 1);
  }

  // Two draws per move: the first gives the kind (16 bits each for the
  // guided and the change decision) and the moved node, the second the rest.
  move propose() {
    const uint64_t r1 = rng_.next(), r2 = rng_.next();
    const uint32_t lo1 = (uint32_t)r1, lo2 = (uint32_t)r2, hi2 = (uint32_t)(r2 >> 32);
    if ((uint32_t)((r1 >> 32) & 0xffff) < vote_cut_) {
      const int u = net_.active1[fast_rng::scale(lo1, (uint32_t)net_.active1.size())];
      const int y = voted_image(u);
      if (y >= 0) return move{inv_[y] >= net_.n1, u, inv_[y]};
    }
    // Some of the moves make one edge of u conserved: u goes to a Network 2
    // neighbour of the image of one of its neighbours.
    if (guided_ && (uint32_t)((r1 >> 32) & 0xffff) < guided_cut_) {
      int u = net_.active1[fast_rng::scale(lo1, (uint32_t)net_.active1.size())];
      int s1 = net_.start1[u];
      int w = net_.adj1[s1 + fast_rng::scale(lo2, (uint32_t)(net_.start1[u + 1] - s1))];
      int x = perm_[w];
      int s2 = net_.start2[x], d2 = net_.start2[x + 1] - s2;
      if (d2 > 0) {
        int y = net_.adj2[s2 + fast_rng::scale(hi2, (uint32_t)d2)];
        if (y != perm_[u]) {
          int j = inv_[y];
          if (j >= net_.n1) return move{true, u, j};
          return move{false, u, j};
        }
      }
    }
    int n1 = net_.n1;
    int u = (int)fast_rng::scale(lo1, (uint32_t)n1);
    if (n1 < 2 || (uint32_t)(r1 >> 48) < change_cut_)
      return move{true, u, n1 + (int)fast_rng::scale(lo2, (uint32_t)(net_.n2 - n1))};
    int v = (int)fast_rng::scale(lo2, (uint32_t)(n1 - 1));
    if (v >= u) v++;
    return move{false, u, v};
  }

  // The node of Network 2 (not u's image) adjacent to the most images of
  // u's neighbours, from at most kVoters of them, each counting at most
  // kVoteScan of its image's neighbours (a sample weighted up for hubs).
  // -1 when no neighbour votes. Where the neighbours are right, the
  // winner is where u's edges are conserved: a step of seed and extend.
  int voted_image(int u) {
    const networks& net = net_;
    const int s1 = net.start1[u], d1 = net.start1[u + 1] - s1;
    const int voters = std::min(d1, kVoters);
    touched_.clear();
    for (int k = 0; k < voters; k++) {
      const int at = d1 == voters ? k : (int)fast_rng::scale((uint32_t)rng_.next(), (uint32_t)d1);
      const int w = net.adj1[s1 + at];
      const int x = perm_[w], s2 = net.start2[x], d2 = net.start2[x + 1] - s2;
      if (d2 <= kVoteScan) {
        for (int e = s2; e < s2 + d2; e++) cast(net.adj2[e], 1.0f);
      } else {
        const float weight = (float)d2 / kVoteScan;
        for (int k2 = 0; k2 < kVoteScan; k2 += 2) {
          const uint64_t r = rng_.next();
          cast(net.adj2[s2 + fast_rng::scale((uint32_t)r, (uint32_t)d2)], weight);
          cast(net.adj2[s2 + fast_rng::scale((uint32_t)(r >> 32), (uint32_t)d2)], weight);
        }
      }
    }
    int best = -1;
    float most = 0;
    const int own = perm_[u];
    for (int y : touched_) {
      if (votes_[y] > most && y != own) most = votes_[y], best = y;
      votes_[y] = 0;
    }
    return best;
  }
  void cast(int y, float weight) {
    if (votes_[y] == 0) touched_.push_back(y);
    votes_[y] += weight;
  }

  // Neighbours of u whose images are neighbours of b (u itself left out,
  // and `skip`, a node of Network 1 or -1). Scans the shorter of the two
  // neighbour lists: a hub moved to a node of small degree costs little.
  int conserved_at(int u, int b, int skip) const {
    const networks& net = net_;
    int count = 0;
    if (net.degree1(u) <= net.degree2(b)) {
      for (int e = net.start1[u]; e < net.start1[u + 1]; e++) {
        int w = net.adj1[e];
        if (w != skip) count += net.edge2(b, perm_[w]);
      }
    } else {
      for (int e = net.start2[b]; e < net.start2[b + 1]; e++) {
        int w = inv_[net.adj2[e]];
        if (w < net.n1 && w != skip) count += net.edge1(u, w);
      }
    }
    return count;
  }

  void delta(const move& m, long long& d_conserved, long long& d_induced, double& d_node) const {
    const networks& net = net_;
    int u = m.u, a = perm_[u];
    if (m.change) {
      int b = perm_[m.j];
      d_conserved = conserved_at(u, b, -1) - cons_[u];
      d_induced = img_deg_[b] - (int)net.edge2(a, b) - img_deg_[a];
      d_node = net.has_sim ? (double)net.similarity(u, b) - net.similarity(u, a) : 0.0;
    } else {
      int v = m.j, b = perm_[v];
      // The pair {u, v} maps to {a, b} either way.
      int shared = net.edge1(u, v) && net.edge2(a, b);
      d_conserved =
          conserved_at(u, b, v) + conserved_at(v, a, u) + 2 * shared - cons_[u] - cons_[v];
      d_induced = 0;
      d_node = net.has_sim ? (double)net.similarity(u, b) + net.similarity(v, a) -
                                 net.similarity(u, a) - net.similarity(v, b)
                           : 0.0;
    }
  }

  void apply(const move& m, long long d_conserved, long long d_induced, double d_node) {
    const networks& net = net_;
    int u = m.u, a = perm_[u];
    if (m.change) {
      int k = m.j, b = perm_[k];
      int count = 0;
      for (int e = net.start1[u]; e < net.start1[u + 1]; e++) {
        int w = net.adj1[e];
        int now = net.edge2(b, perm_[w]);
        cons_[w] += now - (int)net.edge2(a, perm_[w]);
        count += now;
      }
      cons_[u] = count;
      perm_[u] = b;
      perm_[k] = a;
      inv_[b] = u;
      inv_[a] = k;
      for (int e = net.start2[a]; e < net.start2[a + 1]; e++) img_deg_[net.adj2[e]]--;
      for (int e = net.start2[b]; e < net.start2[b + 1]; e++) img_deg_[net.adj2[e]]++;
    } else {
      int v = m.j, b = perm_[v];
      int count_u = 0, count_v = 0;
      bool adjacent = false;
      for (int e = net.start1[u]; e < net.start1[u + 1]; e++) {
        int w = net.adj1[e];
        if (w == v) {
          adjacent = true;
          continue;
        }
        int now = net.edge2(b, perm_[w]);
        cons_[w] += now - (int)net.edge2(a, perm_[w]);
        count_u += now;
      }
      for (int e = net.start1[v]; e < net.start1[v + 1]; e++) {
        int w = net.adj1[e];
        if (w == u) continue;
        int now = net.edge2(a, perm_[w]);
        cons_[w] += now - (int)net.edge2(b, perm_[w]);
        count_v += now;
      }
      int shared = adjacent ? (int)net.edge2(a, b) : 0;
      cons_[u] = count_u + shared;
      cons_[v] = count_v + shared;
      perm_[u] = b;
      perm_[v] = a;
      inv_[b] = u;
      inv_[a] = v;
    }
    conserved_ += d_conserved;
    induced_ += d_induced;
    node_sum_ += d_node;
  }

  double fitness() const { return net_.fitness(conserved_, induced_, node_sum_); }
  // What one more conserved pair would add to the fitness now.
  double pair_worth() const {
    return net_.fitness(conserved_ + 1, induced_, node_sum_) - fitness();
  }
  double fitness_after(long long d_conserved, long long d_induced, double d_node) const {
    return net_.fitness(conserved_ + d_conserved, induced_ + d_induced, node_sum_ + d_node);
  }
  fast_rng& rng() { return rng_; }
  // Back to a saved state: the counts are made again from the permutation,
  // the node-score sum (kept by increments) and the generator as they were.
  void restore(const std::vector<int>& perm, double node_sum, const uint64_t rng[4]) {
    reset(perm);
    node_sum_ = node_sum;
    std::copy(rng, rng + 4, rng_.s);
  }
  const std::vector<int>& perm() const { return perm_; }
  long long conserved() const { return conserved_; }
  long long induced() const { return induced_; }
  double node_sum() const { return node_sum_; }

 private:
  const networks& net_;
  fast_rng rng_;
  std::vector<int> perm_;     // as in the alignment: N1 images, then the free nodes
  std::vector<int> inv_;      // position of each Network 2 node in perm_
  std::vector<int> img_deg_;  // neighbours of each Network 2 node that are image nodes
  std::vector<int> cons_;     // conserved pairs at each node of Network 1
  long long conserved_ = 0;
  long long induced_ = 0;
  double node_sum_ = 0;
  bool guided_ = false;
  double p_change_ = 0;
  uint32_t change_cut_ = 0, guided_cut_ = 0;  // the two shares out of 65536
  uint32_t vote_cut_ = 0;                     // of the guided share
  std::vector<float> votes_;                  // scratch of voted_image, all 0 between calls
  std::vector<int> touched_;
};

// The best state a replica has stood on, once it beat every replica's best
// of the last exchange: replicas far below the leaders never copy a state.
struct best_state {
  std::vector<int> perm;
  double fitness = 0;
  long long conserved = 0, induced = 0;
  double node_sum = 0;
};

// One state of the replica exchange with its own random moves.
class replica {
 public:
  replica(const networks& net, const std::vector<int>& start, uint64_t seed)
      : chain_(net, start, seed) {
    current_ = chain_.fitness();
    best_.fitness = current_;
  }

  // `moves` Metropolis moves at `temperature` (0: greedy). `bar` is the best
  // fitness of all replicas at the last exchange: only a state above it and
  // above this replica's own best becomes its best.
  // With a deadline (time budgets) it stops early once the clock passes it.
  void run(long long moves, double temperature, double bar, const steady::time_point* deadline) {
    bar = std::max(bar, best_.fitness);
    const bool greedy = !(temperature > 0);
    const double inverse = greedy ? 0 : 1 / temperature;
    long long dp, di;
    double dn;
    long long it = 0;
    for (; it < moves; it++) {
      if (deadline && (it & 255) == 255 && steady::now() >= *deadline) break;
      move m = chain_.propose();
      chain_.delta(m, dp, di, dn);
      double next = chain_.fitness_after(dp, di, dn);
      double d = next - current_;
      if (d < 0) {
        worse_tried_++;
        double x = d * inverse;
        if (greedy || !(x > -40 && chain_.rng().unit() < std::exp(x))) continue;
        worse_taken_++;
        if (at_best_) {
          snapshot();
          at_best_ = false;
        }
      }
      chain_.apply(m, dp, di, dn);
      current_ = next;
      if (current_ > bar) {
        bar = best_.fitness = current_;
        at_best_ = true;
      }
    }
    moves_ += it;
  }

  const best_state& best() {
    if (at_best_) snapshot();
    at_best_ = false;
    return best_;
  }
  double best_fitness() const { return best_.fitness; }
  double fitness() const { return current_; }
  chain& state() { return chain_; }
  long long moves() const { return moves_; }
  // Worsening moves proposed and accepted since the last call.
  void take_counts(long long& tried, long long& taken) {
    tried = worse_tried_;
    taken = worse_taken_;
    worse_tried_ = worse_taken_ = 0;
  }

  // At a round boundary (its counts taken). A replica still on its best
  // copies nothing: moves that change nothing may follow before the next
  // worsening one takes the copy.
  polish_replica_state save() {
    polish_replica_state s;
    std::copy(chain_.rng().s, chain_.rng().s + 4, s.rng);
    s.perm = chain_.perm();
    s.conserved = chain_.conserved();
    s.induced = chain_.induced();
    s.node_sum = chain_.node_sum();
    s.fitness = current_;
    s.moves = moves_;
    s.at_best = at_best_;
    s.best_perm = at_best_ ? s.perm : best_.perm;
    s.best_conserved = at_best_ ? s.conserved : best_.conserved;
    s.best_induced = at_best_ ? s.induced : best_.induced;
    s.best_node_sum = at_best_ ? s.node_sum : best_.node_sum;
    s.best_fitness = best_.fitness;
    return s;
  }
  void restore(const polish_replica_state& s) {
    chain_.restore(s.perm, s.node_sum, s.rng);
    current_ = s.fitness;
    moves_ = s.moves;
    worse_tried_ = worse_taken_ = 0;
    best_.perm = s.best_perm;
    best_.conserved = s.best_conserved;
    best_.induced = s.best_induced;
    best_.node_sum = s.best_node_sum;
    best_.fitness = s.best_fitness;
    at_best_ = s.at_best;
  }

 private:
  void snapshot() {
    best_.perm = chain_.perm();
    best_.conserved = chain_.conserved();
    best_.induced = chain_.induced();
    best_.node_sum = chain_.node_sum();
  }

  chain chain_;
  double current_ = 0;
  best_state best_;
  bool at_best_ = true;  // standing on best_, whose perm is not yet copied
  long long moves_ = 0, worse_tried_ = 0, worse_taken_ = 0;
};

// The coldest temperature at the start, from moves drawn at the input: the
// temperature at which the losses of accepted worsening moves balance the
// gains of the improving ones (an input that is nearly an optimum keeps
// still there, a random one starts hot), held between those at which
// worsening moves are accepted with mean probability kAcceptAtInput and
// kAcceptHot. Only moves that change the conserved count or the node score
// count: moves that only change the induced count cost an S3 with few
// conserved pairs next to nothing. 0 when no such move worsens anything;
// `typical` is the median loss of the worsening ones. A `trusted` input has
// no low bound (see polish_start_temperature).
double calibrate(chain& c, double& typical, bool trusted) {
  const int samples = 20000;
  std::vector<double> worse;
  double gain = 0;
  long long dp, di;
  double dn;
  double current = c.fitness();
  for (int s = 0; s < samples; s++) {
    move m = c.propose();
    c.delta(m, dp, di, dn);
    double d = c.fitness_after(dp, di, dn) - current;
    if (dp == 0 && dn == 0) continue;
    if (d < 0) worse.push_back(-d);
    else gain += d;
  }
  return polish_start_temperature(std::move(worse), gain, &typical, trusted);
}

// This process alone.
class solo_link final : public polish_link {
 public:
  int rank() const override { return 0; }
  int ranks() const override { return 1; }
  void all_gather(const double* mine, int count, double* all) override {
    std::copy(mine, mine + count, all);
  }
  void broadcast(void* /*data*/, size_t /*bytes*/, int /*root*/) override {}
  void gather(const void* mine, size_t bytes, void* all, int /*root*/) override {
    std::memcpy(all, mine, bytes);
  }
};

// A replica's state as bytes, the same size for every replica of a run.
class state_bytes {
 public:
  static size_t size(int n2) { return size_t{14} * 8 + 2 * sizeof(int) * (size_t)n2; }
  static void pack(const polish_replica_state& s, unsigned char* out) {
    const uint64_t words[4] = {s.rng[0], s.rng[1], s.rng[2], s.rng[3]};
    const long long counts[6] = {s.conserved,    s.induced, s.best_conserved,
                                 s.best_induced, s.moves,   s.at_best ? 1 : 0};
    const double values[4] = {s.node_sum, s.best_node_sum, s.fitness, s.best_fitness};
    out = put(out, words, sizeof words);
    out = put(out, counts, sizeof counts);
    out = put(out, values, sizeof values);
    out = put(out, s.perm.data(), sizeof(int) * s.perm.size());
    put(out, s.best_perm.data(), sizeof(int) * s.best_perm.size());
  }
  static polish_replica_state unpack(const unsigned char* in, int n2) {
    polish_replica_state s;
    long long counts[6];
    double values[4];
    in = get(in, s.rng, sizeof s.rng);
    in = get(in, counts, sizeof counts);
    in = get(in, values, sizeof values);
    s.perm.resize(n2);
    s.best_perm.resize(n2);
    in = get(in, s.perm.data(), sizeof(int) * (size_t)n2);
    get(in, s.best_perm.data(), sizeof(int) * (size_t)n2);
    s.conserved = counts[0], s.induced = counts[1], s.best_conserved = counts[2];
    s.best_induced = counts[3], s.moves = counts[4], s.at_best = counts[5] != 0;
    s.node_sum = values[0], s.best_node_sum = values[1], s.fitness = values[2];
    s.best_fitness = values[3];
    return s;
  }

 private:
  static unsigned char* put(unsigned char* out, const void* from, size_t n) {
    if (n) std::memcpy(out, from, n);
    return out + n;
  }
  static const unsigned char* get(const unsigned char* in, void* to, size_t n) {
    if (n) std::memcpy(to, in, n);
    return in + n;
  }
};

// Replica exchange: one replica per thread on a ladder of temperatures that
// spans kLadderSpan from the coldest to the hottest at first (then as the
// exchange acceptance asks), the whole ladder cooling geometrically over the
// budget. Each round every replica makes the same number of moves (a move
// budget) or moves for the same time (a time budget), then at a barrier
// neighbouring temperatures trade replicas by the Metropolis rule (the
// replicas swap temperatures, no state is copied), alternating even and odd
// pairs. The ladder may span processes: each runs its own replicas, and at
// the barrier a few figures of every replica (fitnesses, counts) go to all
// of them, each of which then decides the same exchanges from the same
// generator. Everything decided there depends only on those figures and the
// exchange generator, so a move budget gives the same result whatever the
// timing and however the replicas are spread.
class exchange_run {
 public:
  exchange_run(const networks& net, const std::vector<int>& start, const polish_options& options,
               polish_result& report)
      : options_(options), report_(report), link_(options.link ? *options.link : solo_),
        local_(std::max(1, options.threads)), ranks_(link_.ranks()),
        base_(link_.rank() * local_), threads_(ranks_ * local_), n2_(net.n2),
        exchange_rng_(chain_seed(options.seed, 0xfffff)), barrier_(local_) {
    for (int t = 0; t < local_; t++)
      replicas_.push_back(
          std::make_unique<replica>(net, start, chain_seed(options.seed, base_ + t)));
    for (int t = 0; t < threads_; t++) slot_of_.push_back(t), at_slot_.push_back(t);
    temperature_.assign(threads_, 0);
    tried_.assign(threads_, 0);
    taken_.assign(threads_, 0);
    figures_.assign((size_t)threads_ * kFigures + (size_t)ranks_ * kHeader, 0);
    fitness_.assign(threads_, 0);
    best_.assign(threads_, 0);
    worth_.assign(threads_, 0);
    moves_.assign(threads_, 0);
  }

  void run() {
    started_ = steady::now();
    if (options_.resume) {
      restore(*options_.resume);
    } else {
      plan();
      if (options_.iterations > 0) rounds_ = (options_.iterations + per_round_ - 1) / per_round_;
      std::fill(worth_.begin(), worth_.end(), unit_);
      set_temperatures(0);
      report_.start_cold = temperature_[0];
      report_.start_hot = temperature_[threads_ - 1];
    }
    report_.end_cold = temperature_[0];
    report_.end_hot = temperature_[threads_ - 1];
    last_save_ = elapsed();
    run_workers(local_, [&](int t) {
      try {
        replica& r = *replicas_[t];
        for (;;) {
          r.run(round_moves_, temperature_[slot_of_[base_ + t]], bar_,
                options_.iterations > 0 ? nullptr : &deadline_);
          barrier_.arrive_and_wait([&] {
            try {
              between_rounds();
            } catch (...) {
              done_ = true;  // the other threads leave too
              throw;
            }
          });
          if (done_) break;
        }
      } catch (const std::bad_alloc&) {
        out_of_memory();
      }
    });
    report_.rounds = round_;
    report_.run_seconds = std::chrono::duration<double>(steady::now() - started_).count();
    report_.exchange_seconds = exchange_seconds_;
  }

  // The best state over all replicas (the first of equals), on every rank.
  best_state winner() {
    int w = 0;
    for (int g = 1; g < threads_; g++)
      if (best_[g] > best_[w]) w = g;
    const int owner = w / local_;
    best_state b;
    if (owner == link_.rank()) b = replicas_[w - base_]->best();
    b.perm.resize(n2_);
    double counts[4] = {b.fitness, (double)b.conserved, (double)b.induced, b.node_sum};
    link_.broadcast(b.perm.data(), sizeof(int) * (size_t)n2_, owner);
    link_.broadcast(counts, sizeof counts, owner);
    b.fitness = counts[0];
    b.conserved = (long long)counts[1];
    b.induced = (long long)counts[2];
    b.node_sum = counts[3];
    return b;
  }
  long long moves() const {
    long long sum = 0;
    for (long long m : moves_) sum += m;
    return sum;
  }

 private:
  // Per round, each rank sends kHeader figures of its own and kFigures of
  // each of its replicas: the counts fit a double exactly.
  // stop reason, elapsed seconds, checkpoint due (rank 0's count), the ladder's fingerprint
  static constexpr int kHeader = 4;
  static constexpr int kFigures = 6;  // fitness, best, pair worth, worsening tried, taken, moves

  double elapsed() const {
    return std::chrono::duration<double>(steady::now() - started_).count();
  }

  // The cooling in units of what one conserved pair is worth at the input,
  // from the acceptance of worsening moves measured there by replica 0
  // (whose rank sends what it found to the others).
  void plan() {
    double found[3] = {0, 0, 0};  // temperature at the input, typical loss, pair worth
    if (base_ == 0) {
      chain& c = replicas_[0]->state();
      found[0] = calibrate(c, found[1], options_.trust_start);
      found[2] = c.pair_worth();
    }
    link_.broadcast(found, sizeof found, 0);
    const double t_input = found[0], typical = found[1];
    unit_ = found[2];
    rescale_ = unit_ > 0;
    if (!(unit_ > 0)) unit_ = typical;  // no edge part: the typical move sets the scale
    // A move budget gets at least about a hundred rounds of exchanges.
    per_round_ = kRoundMoves;
    if (options_.iterations > 0)
      per_round_ = std::min(kRoundMoves, std::max(kMinRoundMoves, options_.iterations / 100));
    round_moves_ = std::min(per_round_, options_.iterations > 0 ? options_.iterations : per_round_);
    // A time budget has rounds of equal time instead: a replica whose thread
    // the machine holds back makes fewer moves instead of stalling the rest.
    if (options_.iterations <= 0) {
      round_moves_ = 100 * kRoundMoves;
      round_seconds_ = std::min(kRoundSeconds, options_.seconds / 30);
      next_deadline();
    }
    if (!(unit_ > 0)) {
      greedy_ = true;
      return;
    }
    // No move loses anything at the input (nothing conserved yet): start
    // where losing one pair is accepted with kAcceptHot.
    polish_ladder ladder = polish_plan_ladder(t_input, unit_, threads_);
    // A trusted input with nothing left to gain nearby stays cold.
    if (options_.trust_start) {
      ladder.tau_start = std::max(t_input / unit_, kTauEnd);
      ladder.tau_end = std::min(ladder.tau_start, kTauEnd);
    }
    tau_start_ = ladder.tau_start, tau_end_ = ladder.tau_end, span_ = ladder.span;
  }

  void next_deadline() {
    deadline_ = steady::now() + std::chrono::duration_cast<steady::duration>(
                                    std::chrono::duration<double>(round_seconds_));
  }

  // Temperatures of the ladder at `progress` (0..1) through the budget.
  void set_temperatures(double progress) {
    if (greedy_) {
      std::fill(temperature_.begin(), temperature_.end(), 0.0);
      return;
    }
    const polish_ladder ladder{tau_start_, tau_end_, span_};
    polish_ladder_temperatures(ladder, progress, unit_, rescale_, worth_[at_slot_[0]],
                               &temperature_);
  }

  // Every replica's figures of this round, on every rank.
  void gather_figures() {
    std::vector<double> mine((size_t)kHeader + (size_t)local_ * kFigures);
    mine[0] = tv_stop_requested() ? tv_stop_reason() : -1;
    const double now = elapsed();
    mine[1] = now;
    mine[2] = options_.checkpoint_seconds > 0 && now - last_save_ >= options_.checkpoint_seconds;
    mine[3] = fingerprint();
    for (int t = 0; t < local_; t++) {
      replica& r = *replicas_[t];
      long long tried, taken;
      r.take_counts(tried, taken);
      double* f = &mine[kHeader + (size_t)t * kFigures];
      f[0] = r.fitness();
      f[1] = r.best_fitness();
      f[2] = r.state().pair_worth();
      f[3] = (double)tried;
      f[4] = (double)taken;
      f[5] = (double)r.moves();
    }
    link_.all_gather(mine.data(), (int)mine.size(), figures_.data());
    const size_t block = mine.size();
    stop_reason_ = -1;
    for (int k = 1; k < ranks_; k++)
      if (figures_[k * block + 3] != figures_[3]) disagree(k);
    for (int k = 0; k < ranks_; k++) {
      const double* h = &figures_[k * block];
      if (stop_reason_ < 0 && h[0] >= 0) stop_reason_ = (int)h[0];
      for (int t = 0; t < local_; t++) {
        const double* f = h + kHeader + (size_t)t * kFigures;
        const int g = k * local_ + t;
        fitness_[g] = f[0];
        best_[g] = f[1];
        worth_[g] = f[2];
        tried_now_[g] = (long long)f[3];
        taken_now_[g] = (long long)f[4];
        moves_[g] = (long long)f[5];
      }
    }
    // Rank 0's clock rules the budget and the checkpoints.
    rank0_elapsed_ = figures_[1];
    save_due_ = figures_[2] != 0;
  }

  // The ladder as this rank decided it: every rank must hold the same, or
  // their replicas no longer make one search (builds or processors whose
  // arithmetic differs).
  double fingerprint() const {
    uint64_t h = 0xcbf29ce484222325ull;
    auto mix = [&h](uint64_t x) {
      for (int b = 0; b < 8; b++, x >>= 8) h = (h ^ (x & 0xff)) * 0x100000001b3ull;
    };
    for (int g : at_slot_) mix((uint64_t)g);
    for (double t : temperature_) {
      uint64_t bits;
      std::memcpy(&bits, &t, sizeof bits);
      mix(bits);
    }
    mix((uint64_t)report_.exchanges_taken);
    return (double)(h >> 12);  // exact in a double
  }

  // Every rank sees the same figures, so all end here together.
  [[noreturn]] void disagree(int rank) {
    link_.started = false;
    if (link_.rank() == 0)
      tv_error("Rank %d and rank 0 no longer hold the same ladder: their programs or processors "
               "compute differently; run one build on processors of one kind.",
               rank);
    tv_quit(1);
  }

  void between_rounds() {
    const steady::time_point entered = steady::now();
    round_++;
    tried_now_.resize(threads_);
    taken_now_.resize(threads_);
    gather_figures();
    double best = bar_;
    for (double b : best_) best = std::max(best, b);
    bar_ = best;
    for (int k = 0; k < threads_; k++) {
      const int g = at_slot_[k];
      tried_[k] += tried_now_[g];
      taken_[k] += taken_now_[g];
      if (k == threads_ - 1) hot_tried_ += tried_now_[g], hot_taken_ += taken_now_[g];
    }
    const double elapsed = rank0_elapsed_;
    double progress;
    if (options_.iterations > 0) {
      progress = (double)round_ / (double)rounds_;
      long long left = options_.iterations - round_ * per_round_;
      round_moves_ = std::min(per_round_, left);
      done_ = left <= 0;
    } else {
      progress = elapsed / options_.seconds;
      done_ = progress >= 1;
    }
    // A stop asked of any rank ends the run on all of them.
    const bool stopped = stop_reason_ >= 0;
    if (stopped) {
      if (!tv_stop_requested()) tv_request_stop(stop_reason_);
      done_ = true;
    }
    // No report after a stop request: whoever asked already knows.
    if (options_.progress && !stopped && elapsed >= next_report_ && progress > 0) {
      next_report_ = elapsed + 0.25;
      options_.progress(elapsed, options_.iterations > 0 ? elapsed / progress : options_.seconds,
                        best);
    }
    // A run whose budget is spent has nothing left to resume.
    const bool save = options_.checkpoint_seconds > 0 && (stopped || (save_due_ && !done_));
    if (done_) finish();
    if (!done_ || save) {
      adapt_ladder();
      set_temperatures(std::min(1.0, progress));
      if (!greedy_) exchange();
      if (options_.iterations <= 0) next_deadline();
    }
    if (save) {
      save_state(elapsed);
      last_save_ = this->elapsed();
    }
    exchange_seconds_ += std::chrono::duration<double>(steady::now() - entered).count();
  }

  void exchange() {
    long long tried = 0, taken = 0;
    polish_exchange_sweep(round_, fitness_, temperature_, &at_slot_, &slot_of_, &tried, &taken,
                          [&] { return exchange_rng_.unit(); });
    report_.exchanges_tried += tried, window_tried_ += tried;
    report_.exchanges_taken += taken, window_taken_ += taken;
  }

  // Neighbours that rarely trade mean the rungs are too far apart; that
  // nearly always trade, that the ladder could reach hotter.
  // A hottest replica that accepts nearly every worsening move only wanders:
  // the span stops growing there.
  void adapt_ladder() {
    if (window_tried_ < 4LL * (threads_ - 1)) return;
    span_ = polish_adapt_span(span_, window_tried_, window_taken_, hot_tried_, hot_taken_);
    window_tried_ = window_taken_ = hot_tried_ = hot_taken_ = 0;
  }

  void finish() {
    report_.end_cold = temperature_[0];
    report_.end_hot = temperature_[threads_ - 1];
    report_.accept_cold = tried_[0] ? (double)taken_[0] / tried_[0] : 0;
    report_.accept_hot = tried_[threads_ - 1] ? (double)taken_[threads_ - 1] / tried_[threads_ - 1] : 0;
  }

  // Every rank's replicas go to rank 0, which hands the whole state on.
  void save_state(double elapsed) {
    const size_t one = state_bytes::size(n2_);
    std::vector<unsigned char> mine(one * local_);
    for (int t = 0; t < local_; t++) state_bytes::pack(replicas_[t]->save(), &mine[one * t]);
    std::vector<unsigned char> all(link_.rank() == 0 ? one * threads_ : 0);
    link_.gather(mine.data(), mine.size(), all.data(), 0);
    if (link_.rank() != 0) return;
    polish_state s;
    s.round = round_, s.rounds = rounds_, s.per_round = per_round_, s.round_moves = round_moves_;
    s.elapsed = elapsed;
    s.unit = unit_, s.tau_start = tau_start_, s.tau_end = tau_end_, s.span = span_, s.bar = bar_;
    s.round_seconds = round_seconds_, s.next_report = next_report_;
    s.rescale = rescale_, s.greedy = greedy_;
    s.window_tried = window_tried_, s.window_taken = window_taken_;
    s.hot_tried = hot_tried_, s.hot_taken = hot_taken_;
    s.exchanges_tried = report_.exchanges_tried, s.exchanges_taken = report_.exchanges_taken;
    s.start_cold = report_.start_cold, s.start_hot = report_.start_hot;
    std::copy(exchange_rng_.s, exchange_rng_.s + 4, s.exchange_rng);
    s.at_slot = at_slot_;
    s.temperature = temperature_;
    s.tried = tried_;
    s.taken = taken_;
    for (int g = 0; g < threads_; g++) s.replicas.push_back(state_bytes::unpack(&all[one * g], n2_));
    if (options_.save) options_.save(s);
  }

  void restore(const polish_state& s) {
    if ((int)s.replicas.size() != threads_ || (int)s.at_slot.size() != threads_ ||
        (int)s.temperature.size() != threads_ || (int)s.tried.size() != threads_ ||
        (int)s.taken.size() != threads_) {
      tv_error("The saved polish has %zu replicas; this run has %d.", s.replicas.size(), threads_);
      tv_quit(1);
    }
    round_ = s.round, rounds_ = s.rounds, per_round_ = s.per_round, round_moves_ = s.round_moves;
    started_ -= std::chrono::duration_cast<steady::duration>(std::chrono::duration<double>(s.elapsed));
    unit_ = s.unit, tau_start_ = s.tau_start, tau_end_ = s.tau_end, span_ = s.span, bar_ = s.bar;
    round_seconds_ = s.round_seconds, next_report_ = s.next_report;
    rescale_ = s.rescale, greedy_ = s.greedy;
    window_tried_ = s.window_tried, window_taken_ = s.window_taken;
    hot_tried_ = s.hot_tried, hot_taken_ = s.hot_taken;
    report_.exchanges_tried = s.exchanges_tried, report_.exchanges_taken = s.exchanges_taken;
    report_.start_cold = s.start_cold, report_.start_hot = s.start_hot;
    std::copy(s.exchange_rng, s.exchange_rng + 4, exchange_rng_.s);
    at_slot_ = s.at_slot;
    for (int k = 0; k < threads_; k++) slot_of_[at_slot_[k]] = k;
    temperature_ = s.temperature;
    tried_ = s.tried;
    taken_ = s.taken;
    for (int g = 0; g < threads_; g++) {
      const polish_replica_state& r = s.replicas[g];
      fitness_[g] = r.fitness, best_[g] = r.best_fitness, moves_[g] = r.moves;
      if ((int)r.perm.size() != n2_ || (int)r.best_perm.size() != n2_) {
        tv_error("The saved polish does not fit Network 2 (%zu nodes saved, %d here).",
                 r.perm.size(), n2_);
        tv_quit(1);
      }
    }
    for (int t = 0; t < local_; t++) replicas_[t]->restore(s.replicas[base_ + t]);
    if (options_.iterations <= 0) next_deadline();
  }

  const polish_options& options_;
  polish_result& report_;
  solo_link solo_;
  polish_link& link_;
  const int local_, ranks_, base_;  // replicas of this rank, ranks, first replica here
  const int threads_;               // replicas of the whole ladder
  const int n2_;
  std::vector<std::unique_ptr<replica>> replicas_;  // this rank's
  std::vector<int> slot_of_, at_slot_;  // replica -> temperature slot and back (0 coldest)
  std::vector<double> temperature_;     // of each slot
  std::vector<long long> tried_, taken_;  // worsening moves at each slot
  // The last round's figures of every replica, and the gathered blocks.
  std::vector<double> figures_, fitness_, best_, worth_;
  std::vector<long long> moves_, tried_now_, taken_now_;
  int stop_reason_ = -1;
  double rank0_elapsed_ = 0, last_save_ = 0, exchange_seconds_ = 0;
  bool save_due_ = false;
  fast_rng exchange_rng_;
  round_barrier barrier_;
  steady::time_point started_, deadline_;
  double round_seconds_ = 0;
  double next_report_ = 0.25;
  double unit_ = 0, tau_start_ = 0, tau_end_ = 0, span_ = 1, bar_ = -1e300;
  bool rescale_ = false, greedy_ = false, done_ = false;
  long long window_tried_ = 0, window_taken_ = 0, hot_tried_ = 0, hot_taken_ = 0;
  long long round_ = 0, rounds_ = 0, per_round_ = kRoundMoves, round_moves_ = kRoundMoves;
};

void check_alignment(const alignment* a, const carrier* context) {
  if (!a || !a->perm || !a->domain || !a->range || !context) {
    tv_error("Nothing to polish: no alignment or no run context.");
    tv_quit(1);
  }
  int n1 = a->domain->n_vertices, n2 = a->range->n_vertices;
  const permutation* p = a->perm;
  bool ok = n1 <= n2 && p->degree == n2 && (int)p->values.size() == n2;
  if (ok) {
    std::vector<unsigned char> seen(n2, 0);
    for (int v : p->values) {
      if (v < 0 || v >= n2 || seen[v]) {
        ok = false;
        break;
      }
      seen[v] = 1;
    }
  }
  if (!ok) {
    tv_error("The alignment to polish does not map Network 1 one-to-one into Network 2.");
    tv_quit(1);
  }
}

struct space_deleter {
  void operator()(compute_aux_space* s) const { compute_aux_space_delete(s); }
};

}  // namespace

polish_result polish_alignment(alignment* a, const carrier* context, const polish_options& options) {
  check_alignment(a, context);
  polish_result result;
  try {
    std::unique_ptr<compute_aux_space, space_deleter> space(
        compute_aux_space_malloc(a->domain, a->range));
    alignment_compute(a, context, space.get());
    result.fitness_before = a->score;

    networks net;
    net.build(a, context);
    const std::vector<int> original = a->perm->values;
    chain start(net, original, 0);
    result.conserved_edges = start.conserved();
    result.induced_edges = start.induced();
    result.node_score_sum = start.node_sum();
    result.fitness_after = result.fitness_before;

    bool budget = options.iterations > 0 || options.seconds > 0;
    if (!budget || !chain::has_moves(net) || tv_stop_requested()) return result;

    exchange_run search(net, original, options, result);
    search.run();
    result.moves = search.moves();
    const best_state best = search.winner();
    a->perm->values = best.perm;
    alignment_compute(a, context, space.get());
    if (a->score < result.fitness_before) {
      // Possible where a network repeats pairs, which the full scoring
      // counts and the chains do not, or by a hair from the float node-score
      // sum: keep what we were given.
      a->perm->values = original;
      alignment_compute(a, context, space.get());
    } else {
      result.conserved_edges = best.conserved;
      result.induced_edges = best.induced;
      result.node_score_sum = best.node_sum;
    }
    result.fitness_after = a->score;
  } catch (const std::bad_alloc&) {
    out_of_memory();
  }
  return result;
}

bool polish_exchange_accepts(double f_cold, double f_hot, double t_cold, double t_hot,
                             const std::function<double()>& draw) {
  const double x = (f_hot - f_cold) * (1 / t_cold - 1 / t_hot);
  return x >= 0 || draw() < std::exp(x);
}

void polish_exchange_sweep(long long round, const std::vector<double>& fitness,
                           const std::vector<double>& temperature, std::vector<int>* at_slot,
                           std::vector<int>* slot_of, long long* tried, long long* taken,
                           const std::function<double()>& draw) {
  std::vector<int>& at = *at_slot;
  const int slots = (int)at.size();
  for (int k = (int)(round & 1); k + 1 < slots; k += 2) {
    ++*tried;
    if (polish_exchange_accepts(fitness[at[k]], fitness[at[k + 1]], temperature[k],
                                temperature[k + 1], draw)) {
      ++*taken;
      std::swap(at[k], at[k + 1]);
      (*slot_of)[at[k]] = k;
      (*slot_of)[at[k + 1]] = k + 1;
    }
  }
}

namespace {
// The temperature within e^12 of `typical` at which the increasing
// `measure` reaches `goal`, by bisection on its logarithm.
template <class F>
double temperature_where(double typical, double goal, F&& measure) {
  double lo = std::log(typical) - 12, hi = std::log(typical) + 12;
  for (int k = 0; k < 60; k++) {
    double mid = (lo + hi) / 2;
    (measure(std::exp(mid)) < goal ? lo : hi) = mid;
  }
  return std::exp((lo + hi) / 2);
}
}  // namespace

double polish_acceptance_temperature(const std::vector<double>& worse, double typical,
                                     double share) {
  return temperature_where(typical, share, [&](double t) {
    double sum = 0;
    for (double d : worse) sum += std::exp(-d / t);
    return sum / (double)worse.size();
  });
}

double polish_start_temperature(std::vector<double> worse, double gain, double* typical_loss,
                                bool trusted) {
  double& typical = *typical_loss;
  typical = 0;
  if (worse.empty()) return 0;
  std::nth_element(worse.begin(), worse.begin() + worse.size() / 2, worse.end());
  typical = worse[worse.size() / 2];
  auto lost = [&](double t) {
    double sum = 0;
    for (double d : worse) sum += d * std::exp(-d / t);
    return sum;
  };
  double t_low = trusted ? 0.0 : polish_acceptance_temperature(worse, typical, kAcceptAtInput);
  double t_high = polish_acceptance_temperature(worse, typical, kAcceptHot);
  double t_drift = temperature_where(typical, gain, lost);
  return std::max(t_low, std::min(t_drift, t_high));
}

polish_ladder polish_plan_ladder(double t_input, double unit, int replicas) {
  polish_ladder ladder;
  ladder.tau_start = t_input > 0 ? t_input / unit : 1 / std::log(1 / kAcceptHot);
  ladder.tau_end = std::min(ladder.tau_start, kTauEnd);
  ladder.span = replicas > 1 ? kLadderSpan : 1;
  return ladder;
}

void polish_ladder_temperatures(const polish_ladder& ladder, double progress, double unit,
                                bool rescale, double worth, std::vector<double>* temperature) {
  double scale = unit;
  if (rescale) {
    // S3 and ICS are ratios: a conserved pair is worth more as the
    // alignment improves. The coldest replica's worth scales all.
    scale *= std::min(4.0, std::max(0.25, worth / unit));
  }
  const double cold =
      ladder.tau_start * std::pow(ladder.tau_end / ladder.tau_start, progress) * scale;
  const int n = (int)temperature->size();
  for (int k = 0; k < n; k++)
    (*temperature)[k] = n > 1 ? cold * std::pow(ladder.span, (double)k / (n - 1)) : cold;
}

double polish_adapt_span(double span, long long tried, long long taken, long long hot_tried,
                         long long hot_taken) {
  const double rate = (double)taken / (double)tried;
  const double hot = hot_tried ? (double)hot_taken / (double)hot_tried : 0;
  if (rate < kExchangeLow || hot > kHotCap) return std::max(kMinSpan, span / 1.1);
  if (rate > kExchangeHigh) return std::min(1024.0, span * 1.1);
  return span;
}

std::string polish_schedule_line(const polish_result& r, int threads) {
  char text[512];
  int replicas = std::max(1, threads);
  double exchanges = r.exchanges_tried ? 100.0 * r.exchanges_taken / r.exchanges_tried : 0.0;
  snprintf(text, sizeof text,
           "Polish: %d replica%s, %lld moves, temperatures %.3g to %.3g at the start, %.3g to "
           "%.3g at the end; worsening moves accepted %.2g%% (coldest) to %.2g%% (hottest); "
           "exchanges accepted %.0f%%\n",
           replicas, replicas == 1 ? "" : "s", r.moves, r.start_cold, r.start_hot, r.end_cold,
           r.end_hot, 100 * r.accept_cold, 100 * r.accept_hot, exchanges);
  return text;
}

polish_counts polish_random_walk(alignment* a, const carrier* context, long long moves,
                                 unsigned int seed, bool hashed_pairs) {
  check_alignment(a, context);
  polish_counts counts;
  try {
    networks net;
    net.build(a, context, hashed_pairs);
    chain c(net, a->perm->values, chain_seed(seed, 0));
    long long dp, di;
    double dn;
    if (chain::has_moves(net)) {
      for (long long i = 0; i < moves; i++) {
        move m = c.propose();
        c.delta(m, dp, di, dn);
        c.apply(m, dp, di, dn);
      }
    }
    a->perm->values = c.perm();
    a->computed = 0;
    counts.conserved_edges = c.conserved();
    counts.induced_edges = c.induced();
    counts.node_score_sum = c.node_sum();
  } catch (const std::bad_alloc&) {
    out_of_memory();
  }
  return counts;
}
