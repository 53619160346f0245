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
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <utility>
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
// Fewest replicas of a ladder: with fewer threads they take turns.
#ifndef TAVRO_POLISH_LEAST_REPLICAS
#define TAVRO_POLISH_LEAST_REPLICAS 8
#endif
#ifndef TAVRO_POLISH_ROUND_MOVES
#define TAVRO_POLISH_ROUND_MOVES 100000
#endif
// Block moves: every how many moves one, on networks whose Network 1 has
// at least this mean degree (near-cliques are where single moves stall),
// rarer in proportion above it;
// neighbours each of the two seeds brings into the block, ranked by the
// neighbours they share with it.
#ifndef TAVRO_POLISH_BLOCK_EVERY
#define TAVRO_POLISH_BLOCK_EVERY 1024
#endif
#ifndef TAVRO_POLISH_BLOCK_MIN_DEGREE
#define TAVRO_POLISH_BLOCK_MIN_DEGREE 8
#endif
#ifndef TAVRO_POLISH_BLOCK_HALF
#define TAVRO_POLISH_BLOCK_HALF 12
#endif
constexpr long long kBlockEvery = TAVRO_POLISH_BLOCK_EVERY;
constexpr double kBlockMinDegree = TAVRO_POLISH_BLOCK_MIN_DEGREE;
constexpr int kBlockHalf = TAVRO_POLISH_BLOCK_HALF;
constexpr int kBlockScan = 64;
constexpr int kBlockRounds = 3;
constexpr double kAcceptAtInput = TAVRO_POLISH_ACCEPT_AT_INPUT;
constexpr double kAcceptHot = TAVRO_POLISH_ACCEPT_HOT;
constexpr double kTauEnd = TAVRO_POLISH_TAU_END;
constexpr double kLadderSpan = TAVRO_POLISH_LADDER_SPAN;
constexpr long long kRoundMoves = TAVRO_POLISH_ROUND_MOVES;
constexpr long long kMinRoundMoves = 1000;
constexpr double kRoundSeconds = TAVRO_POLISH_ROUND_SECONDS;
constexpr int kLeastReplicas = TAVRO_POLISH_LEAST_REPLICAS;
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

[[noreturn]] void out_of_memory() {
  tv_error("Error allocating polish space. Not enough memory?");
  tv_quit(1);
}

// Whether two nodes are neighbours is read from the shorter list when it is
// this short: the lists of the moved nodes are read anyway, a bit row at a
// random pair is a miss.
constexpr int kShortList = 12;
inline bool listed(const int* list, int n, int x) {
  for (int k = 0; k < n; k++)
    if (list[k] == x) return true;
  return false;
}

// A network renumbered for the search: a breadth-first order from the best
// connected node of each component, neighbours by falling degree, puts
// neighbours (their lists, bit rows and counts) near each other in memory.
// The search sees only these numbers; the boundary maps them back.
struct renumbered {
  std::vector<int> start, adj;
  std::vector<uint64_t> pairs;
  std::vector<int> outer;  // the user's number of each node
  std::vector<int> inner;  // and back

  void build(const graph_view& view, int n) {
    outer.clear();
    outer.reserve(n);
    inner.assign(n, -1);
    auto degree = [&](int v) { return view.start[v + 1] - view.start[v]; };
    std::vector<int> by_degree(n);
    for (int v = 0; v < n; v++) by_degree[v] = v;
    std::stable_sort(by_degree.begin(), by_degree.end(),
                     [&](int x, int y) { return degree(x) > degree(y); });
    std::vector<int> next;
    for (int root : by_degree) {
      if (inner[root] >= 0) continue;
      inner[root] = (int)outer.size();
      outer.push_back(root);
      for (size_t head = outer.size() - 1; head < outer.size(); head++) {
        const int v = outer[head];
        next.clear();
        for (int e = view.start[v]; e < view.start[v + 1]; e++)
          if (inner[view.adj[e]] < 0) next.push_back(view.adj[e]);
        std::stable_sort(next.begin(), next.end(),
                         [&](int x, int y) { return degree(x) > degree(y); });
        for (int w : next) {
          inner[w] = (int)outer.size();
          outer.push_back(w);
        }
      }
    }
    start.assign(n + 1, 0);
    adj.clear();
    adj.reserve(view.adj.size());
    for (int v = 0; v < n; v++) {
      const int old = outer[v];
      const size_t from = adj.size();
      for (int e = view.start[old]; e < view.start[old + 1]; e++) adj.push_back(inner[view.adj[e]]);
      std::sort(adj.begin() + (long)from, adj.end());
      start[v + 1] = (int)adj.size();
    }
    pairs.clear();
    pairs.reserve(view.pairs.size());
    for (uint64_t p : view.pairs)
      pairs.push_back(graph_pair_key(inner[(int)(p >> 32)], inner[(int)(p & 0xffffffffu)]));
  }
};

// The read-only part shared by all chains.
struct networks {
  int n1 = 0, n2 = 0;
  long long e1 = 0;  // distinct pairs of Network 1
  renumbered net1, net2;
  // The renumbered adjacency.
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
    net1.build(view1, n1);
    net2.build(view2, n2);
    start1 = net1.start.data();
    adj1 = net1.adj.data();
    start2 = net2.start.data();
    adj2 = net2.adj.data();
    any_pair2 = !view2.pairs.empty();
    for (int u = 0; u < n1; u++)
      if (start1[u + 1] > start1[u]) active1.push_back(u);
    in1.build(net1.pairs, n1, hashed_pairs);
    in2.build(net2.pairs, n2, hashed_pairs);
    measure = context->edge_measure;
    has_sim = context->has_node_scores && (context->node_scores || context->sparse);
    alpha = context->alpha;
    this->context = context;
  }

  // A permutation in the user's numbers (N1 images, then the free nodes) in
  // the search's, and back: node k of Network 1 keeps its image, each
  // position past N1 its free node.
  std::vector<int> to_inner(const std::vector<int>& perm) const {
    std::vector<int> out(perm.size());
    for (int k = 0; k < (int)perm.size(); k++)
      out[k < n1 ? net1.inner[k] : k] = net2.inner[perm[k]];
    return out;
  }
  std::vector<int> to_outer(const std::vector<int>& perm) const {
    std::vector<int> out(perm.size());
    for (int k = 0; k < (int)perm.size(); k++)
      out[k < n1 ? net1.outer[k] : k] = net2.outer[perm[k]];
    return out;
  }

  // The run's fitness from the counts; a zero denominator gives 0.
  double fitness(long long p, long long induced, double node_sum) const {
    const double edge_part = measure_value(measure, p, e1, induced);
    if (!has_sim) return edge_part;
    return measure_blend(alpha, edge_part, n1 ? node_sum / n1 : 0.0);
  }

  // The one place the polish reads node similarities.
  float similarity(int u, int v) const {
    return context->similarity(net1.outer[u], net2.outer[v]);
  }
};

struct move {
  bool change;  // change: u takes the free node at position j; swap: u and node j trade
  int u;
  int j;
  bool block = false;  // the chain's block move under way (chain::block_propose)
};

// What a replica keeps of its best state.
struct best_state {
  std::vector<int> perm;
  long long conserved = 0, induced = 0;
  double node_sum = 0;
};

// The polish's chain for exchange_replica: a move's change is computed
// without making it, and only a kept move is applied.
class chain {
 public:
  using move = ::move;
  using best_state = ::best_state;
  struct change {
    long long conserved = 0, induced = 0;
    double node = 0;
  };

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
    // A block costs about as much more as its members have neighbours:
    // rarer on denser networks, so that they take a like share of the time.
    const double mean_degree = net.n1 ? 2.0 * (double)net.e1 / net.n1 : 0;
    const bool dense = guided_ && net.n1 >= 4 && mean_degree >= kBlockMinDegree;
    const double every = (double)kBlockEvery * mean_degree / kBlockMinDegree;
    block_cut_ = dense ? (uint64_t)(18446744073709551615.0 / every) : 0;
    if (block_cut_) block_mark_.assign(net.n1, 0);
  }

  // A block move: a node u and a partner v that holds an image next to the
  // image of one of u's neighbours, with the neighbours sharing the most
  // neighbours with each (a near-clique's members), take the images they
  // hold in the arrangement that conserves the most of their edges to the
  // nodes outside the block (an exact assignment). Writes the swaps that
  // make it into *swaps (empty: nothing to move) and their exact counts'
  // change. The chain is left as it was.
  void block_propose(std::vector<std::pair<int, int>>* swaps, long long& d_conserved,
                     double& d_node) {
    swaps->clear();
    d_conserved = 0;
    d_node = 0;
    const networks& net = net_;
    const uint64_t r = rng_.next();
    const int u = net.active1[fast_rng::scale((uint32_t)r, (uint32_t)net.active1.size())];
    const int s1 = net.start1[u];
    const int w = net.adj1[s1 + fast_rng::scale((uint32_t)(r >> 32), (uint32_t)net.degree1(u))];
    const uint64_t r2 = rng_.next();
    const int x = perm_[w], d2 = net.degree2(x);
    int v = -1;
    if (d2 > 0) {
      const int y = net.adj2[net.start2[x] + fast_rng::scale((uint32_t)r2, (uint32_t)d2)];
      if (inv_[y] < net.n1 && inv_[y] != u) v = inv_[y];
    }
    block_.clear();
    add_with_neighbours(u);
    if (v >= 0 && block_mark_[v] == 0) add_with_neighbours(v);
    const int m = (int)block_.size();
    for (int z : block_) block_mark_[z] = 0;
    if (m < 2) return;
    // gain[i][j]: edges of block_[i] to nodes outside the block conserved
    // if it held the image of block_[j].
    for (int z : block_) block_mark_[z] = 1;
    gain_.assign((size_t)m * m, 0);
    for (int i = 0; i < m; i++) {
      const int a = block_[i];
      for (int e = net.start1[a]; e < net.start1[a + 1]; e++) {
        const int z = net.adj1[e];
        if (block_mark_[z]) continue;
        const int pz = perm_[z];
        for (int j = 0; j < m; j++) gain_[(size_t)i * m + j] += net.edge2(perm_[block_[j]], pz);
      }
    }
    // Then again with the edges inside the block counted against the last
    // arrangement: the first one shows where the block would go, and its
    // members without edges out follow their neighbours there.
    base_ = gain_;
    best_assignment(m);
    for (int i = 0; i < m; i++) block_mark_[block_[i]] = i + 1;
    for (int round = 0; round < kBlockRounds; round++) {
      gain_ = base_;
      for (int i = 0; i < m; i++) {
        const int a = block_[i];
        for (int e = net.start1[a]; e < net.start1[a + 1]; e++) {
          const int k = block_mark_[net.adj1[e]] - 1;
          if (k < 0) continue;
          const int image = perm_[block_[to_[k]]];
          for (int j = 0; j < m; j++) gain_[(size_t)i * m + j] += net.edge2(perm_[block_[j]], image);
        }
      }
      last_ = to_;
      best_assignment(m);
      if (to_ == last_) break;
    }
    for (int z : block_) block_mark_[z] = 0;
    // Node block_[i] takes the image of block_[to_[i]]: each cycle of the
    // arrangement is a chain of swaps along it.
    seen_.assign(m, 0);
    for (int i = 0; i < m; i++) {
      if (seen_[i]) continue;
      seen_[i] = 1;
      for (int k = i; !seen_[to_[k]]; k = to_[k]) {
        seen_[to_[k]] = 1;
        swaps->emplace_back(block_[k], block_[to_[k]]);
      }
    }
    if (swaps->empty()) return;
    // The exact change: the swaps made one by one, then undone.
    const long long conserved = conserved_, induced = induced_;
    const double node_sum = node_sum_;
    long long dp, di;
    double dn;
    for (const auto& [a, b] : *swaps) {
      const move mv{false, a, b};
      delta(mv, dp, di, dn);
      apply(mv, dp, di, dn);
      d_node += dn;
    }
    d_conserved = conserved_ - conserved;
    for (auto it = swaps->rbegin(); it != swaps->rend(); ++it) {
      const move mv{false, it->first, it->second};
      delta(mv, dp, di, dn);
      apply(mv, dp, di, dn);
    }
    conserved_ = conserved, induced_ = induced, node_sum_ = node_sum;
  }

  // Makes the swaps of block_propose, whose change it gave.
  void block_apply(const std::vector<std::pair<int, int>>& swaps, long long d_conserved,
                   double d_node) {
    const long long conserved = conserved_;
    const double node_sum = node_sum_;
    for (const auto& [a, b] : swaps) apply(move{false, a, b}, 0, 0, 0);
    conserved_ = conserved + d_conserved;
    node_sum_ = node_sum + d_node;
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
    // On dense networks only, so that sparse ones draw as they always did.
    if (block_cut_ && rng_.next() < block_cut_) {
      block_propose(&block_swaps_, block_conserved_, block_node_);
      if (!block_swaps_.empty()) return move{false, -1, -1, true};
    }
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

  // Whether u and v of Network 1 (a and b of Network 2) are neighbours.
  bool adjacent1(int u, int v) const { return adjacent(net_.start1, net_.adj1, net_.in1, u, v); }
  bool adjacent2(int a, int b) const { return adjacent(net_.start2, net_.adj2, net_.in2, a, b); }
  static bool adjacent(const int* start, const int* adj, const pair_set& in, int a, int b) {
    int d = start[a + 1] - start[a];
    const int db = start[b + 1] - start[b];
    if (db < d) std::swap(a, b), d = db;
    return d <= kShortList ? listed(adj + start[a], d, b) : in.has(a, b);
  }

  void delta(const move& m, long long& d_conserved, long long& d_induced, double& d_node) const {
    const networks& net = net_;
    if (m.block) {
      d_conserved = block_conserved_, d_induced = 0, d_node = block_node_;
      return;
    }
    int u = m.u, a = perm_[u];
    if (m.change) {
      int b = perm_[m.j];
      d_conserved = conserved_at(u, b, -1) - cons_[u];
      d_induced = img_deg_[b] - (int)adjacent2(a, b) - img_deg_[a];
      d_node = net.has_sim ? (double)net.similarity(u, b) - net.similarity(u, a) : 0.0;
    } else {
      int v = m.j, b = perm_[v];
      // The pair {u, v} maps to {a, b} either way.
      int shared = adjacent1(u, v) && adjacent2(a, b);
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
    if (m.block) {
      block_apply(block_swaps_, d_conserved, d_node);
      return;
    }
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
      int shared = adjacent ? (int)adjacent2(a, b) : 0;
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
  change tried(const move& m) const {
    change d;
    delta(m, d.conserved, d.induced, d.node);
    return d;
  }
  double fitness_after(const change& d) const {
    return fitness_after(d.conserved, d.induced, d.node);
  }
  void keep(const move& m, const change& d) { apply(m, d.conserved, d.induced, d.node); }
  void drop(const move& /*m*/, const change& /*d*/) {}
  void snapshot(best_state* into) const {
    into->perm = perm_;
    into->conserved = conserved_, into->induced = induced_, into->node_sum = node_sum_;
  }
  // Nothing is applied before keep().
  void snapshot_before(const move& /*m*/, const change& /*d*/, best_state* into) const {
    snapshot(into);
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
  uint64_t block_cut_ = 0;  // a block move when a draw is below it (0: never)
  std::vector<std::pair<int, int>> block_swaps_;
  long long block_conserved_ = 0;
  double block_node_ = 0;
  std::vector<int> block_, block_mark_;  // the block; marks by node, all 0 between calls
  std::vector<int> gain_, base_, to_, last_, seen_;
  std::vector<long long> shared_;
  std::vector<long long> row_, column_, slack_;
  std::vector<int> way_, match_;

  // a and up to kBlockHalf of its neighbours, those sharing the most
  // neighbours with it first, onto the block. A hub offers kBlockScan of
  // its neighbours from a random place on, and counts over as many of
  // theirs: bounded, so that a hub costs what any node costs.
  void add_with_neighbours(int a) {
    const networks& net = net_;
    block_mark_[a] = 1;
    block_.push_back(a);
    const int s = net.start1[a], d = net.degree1(a);
    for (int e = s; e < s + d; e++) block_mark_[net.adj1[e]] += 2;
    shared_.clear();
    const int offered = std::min(d, kBlockScan);
    const int from = d == offered ? 0 : (int)fast_rng::scale((uint32_t)rng_.next(), (uint32_t)d);
    for (int k = 0; k < offered; k++) {
      const int at = (from + k) % d, z = net.adj1[s + at];
      if (block_mark_[z] & 1) continue;
      int common = 0;
      const int sz = net.start1[z], scan = std::min(net.degree1(z), kBlockScan);
      for (int q = 0; q < scan; q++) common += block_mark_[net.adj1[sz + q]] >= 2;
      shared_.push_back((long long)common << 32 | at);
    }
    for (int e = s; e < s + d; e++) block_mark_[net.adj1[e]] -= 2;
    const int take = std::min((int)shared_.size(), kBlockHalf);
    std::partial_sort(shared_.begin(), shared_.begin() + take, shared_.end(), std::greater<>());
    for (int k = 0; k < take; k++) {
      const int z = net.adj1[s + (int)(shared_[k] & 0xffffffff)];
      block_mark_[z] = 1;
      block_.push_back(z);
    }
  }

  // to_[i] for i < m: the arrangement of most gain_ (Hungarian method with
  // potentials, O(m^3)); the identity unless that gains on it.
  void best_assignment(int m) {
    const long long inf = 1LL << 60;
    row_.assign(m + 1, 0);
    column_.assign(m + 1, 0);
    match_.assign(m + 1, 0);  // match_[j]: the row on column j (1-based, 0 none)
    way_.assign(m + 1, 0);
    for (int i = 1; i <= m; i++) {
      match_[0] = i;
      int j0 = 0;
      slack_.assign(m + 1, inf);
      seen_.assign(m + 1, 0);
      do {
        seen_[j0] = 1;
        const int i0 = match_[j0];
        long long least = inf;
        int j1 = 0;
        for (int j = 1; j <= m; j++) {
          if (seen_[j]) continue;
          // Cost: the gain given up, so the largest gain is the least cost.
          const long long cost = -(long long)gain_[(size_t)(i0 - 1) * m + (j - 1)] - row_[i0] -
                                 column_[j];
          if (cost < slack_[j]) slack_[j] = cost, way_[j] = j0;
          if (slack_[j] < least) least = slack_[j], j1 = j;
        }
        for (int j = 0; j <= m; j++) {
          if (seen_[j]) {
            row_[match_[j]] += least;
            column_[j] -= least;
          } else {
            slack_[j] -= least;
          }
        }
        j0 = j1;
      } while (match_[j0] != 0);
      do {
        const int j1 = way_[j0];
        match_[j0] = match_[j1];
        j0 = j1;
      } while (j0);
    }
    to_.assign(m, 0);
    for (int j = 1; j <= m; j++) to_[match_[j] - 1] = j - 1;
    // Keep the arrangement only where it gains on the identity.
    long long kept = 0, best = 0;
    for (int i = 0; i < m; i++) {
      kept += gain_[(size_t)i * m + i];
      best += gain_[(size_t)i * m + to_[i]];
    }
    if (best <= kept)
      for (int i = 0; i < m; i++) to_[i] = i;
  }
};

using replica = exchange_replica<chain>;

// At a round boundary (its counts taken). A replica still on its best
// copies nothing: moves that change nothing may follow before the next
// worsening one takes the copy.
polish_replica_state save_replica(replica& r) {
  const chain& c = r.state();
  polish_replica_state s;
  r.save_figures(&s);
  s.perm = c.perm();
  s.conserved = c.conserved();
  s.induced = c.induced();
  s.node_sum = c.node_sum();
  best_state now;
  if (s.at_best) c.snapshot(&now);
  const best_state& best = s.at_best ? now : r.kept_best();
  s.best_perm = best.perm;
  s.best_conserved = best.conserved;
  s.best_induced = best.induced;
  s.best_node_sum = best.node_sum;
  return s;
}

void restore_replica(replica& r, const polish_replica_state& s) {
  r.state().restore(s.perm, s.node_sum, s.rng);
  r.resume(s, best_state{s.best_perm, s.best_conserved, s.best_induced, s.best_node_sum});
}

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
double calibrate_start(chain& c, double& typical, bool trusted) {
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

// The polish's part of the replica exchange (exchange_driver): its chains,
// the calibration, a trusted start kept cold, and its state, whose replicas
// every rank hands to rank 0.
class polish_search final : public exchange_replicas<replica> {
 public:
  polish_search(const networks& net, const std::vector<int>& start, const polish_options& options)
      : exchange_replicas(options.trust_start), net_(net), options_(options), n2_(net.n2),
        run_(config_of(options), *this) {
    for (int t = 0; t < run_.local(); t++)
      replicas_.push_back(
          std::make_unique<replica>(net, start, chain_seed(options.seed, run_.first() + t)));
  }

  void run(polish_result& result) {
    if (options_.resume) {
      restore(*options_.resume);
    } else {
      run_.start();
    }
    run_.run();
    const exchange_report& r = run_.report();
    exchange_report_copy(r, &result);
    result.accept_cold = r.accept_cold, result.accept_hot = r.accept_hot;
    result.exchange_seconds = r.exchange_seconds;
    result.replicas = run_.replicas();
  }

  // The best state over all replicas (the first of equals), on every rank.
  best_state winner() {
    polish_link& link = run_.link();
    const int w = run_.best_replica();
    const int owner = w / run_.local();
    best_state b;
    if (owner == link.rank()) b = replicas_[w - run_.first()]->best();
    b.perm.resize(n2_);  // in the search's numbers until the caller maps it back
    double counts[3] = {(double)b.conserved, (double)b.induced, b.node_sum};
    link.broadcast(b.perm.data(), sizeof(int) * (size_t)n2_, owner);
    link.broadcast(counts, sizeof counts, owner);
    b.conserved = (long long)counts[0];
    b.induced = (long long)counts[1];
    b.node_sum = counts[2];
    return b;
  }

  // A trusted input with nothing left to gain nearby stays cold.
  polish_ladder plan_ladder(double t_input, double unit, int replicas) override {
    polish_ladder ladder = polish_plan_ladder(t_input, unit, replicas);
    if (options_.trust_start) {
      ladder.tau_start = std::max(t_input / unit, kTauEnd);
      ladder.tau_end = std::min(ladder.tau_start, kTauEnd);
    }
    return ladder;
  }

  // Every rank's replicas go to rank 0, which hands the whole state on.
  void save(double elapsed) override {
    polish_link& link = run_.link();
    const int local = run_.local(), all_replicas = run_.replicas();
    const size_t one = state_bytes::size(n2_);
    std::vector<unsigned char> mine(one * local);
    for (int t = 0; t < local; t++) state_bytes::pack(save_replica(*replicas_[t]), &mine[one * t]);
    std::vector<unsigned char> all(link.rank() == 0 ? one * all_replicas : 0);
    link.gather(mine.data(), mine.size(), all.data(), 0);
    if (link.rank() != 0) return;
    polish_state s;
    run_.save_schedule(&s, elapsed);
    s.start_cold = run_.report().start_cold, s.start_hot = run_.report().start_hot;
    for (int g = 0; g < all_replicas; g++) {
      s.replicas.push_back(state_bytes::unpack(&all[one * g], n2_));
      s.replicas.back().perm = net_.to_outer(s.replicas.back().perm);
      s.replicas.back().best_perm = net_.to_outer(s.replicas.back().best_perm);
    }
    if (options_.save) options_.save(s);
  }

  [[noreturn]] void out_of_memory() override { ::out_of_memory(); }

 private:
  static exchange_config config_of(const polish_options& o) {
    exchange_config c = exchange_config_of(o, kRoundMoves, kMinRoundMoves, kRoundSeconds);
    c.link = o.link;
    c.replicas = polish_replicas(o.replicas, o.threads, o.link ? o.link->ranks() : 1);
    return c;
  }

  void restore(const polish_state& s) {
    run_.resume(s, "polish");
    run_.report().start_cold = s.start_cold, run_.report().start_hot = s.start_hot;
    for (const polish_replica_state& r : s.replicas)
      if ((int)r.perm.size() != n2_ || (int)r.best_perm.size() != n2_) {
        tv_error("The saved polish does not fit Network 2 (%zu nodes saved, %d here).",
                 r.perm.size(), n2_);
        tv_quit(1);
      }
    for (int t = 0; t < run_.local(); t++) {
      polish_replica_state r = s.replicas[run_.first() + t];
      r.perm = net_.to_inner(r.perm);
      r.best_perm = net_.to_inner(r.best_perm);
      restore_replica(*replicas_[t], r);
    }
  }

  const networks& net_;
  const polish_options& options_;
  const int n2_;
  exchange_driver run_;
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
    const std::vector<int> inner = net.to_inner(original);
    chain start(net, inner, 0);
    result.conserved_edges = start.conserved();
    result.induced_edges = start.induced();
    result.node_score_sum = start.node_sum();
    result.fitness_after = result.fitness_before;

    bool budget = options.iterations > 0 || options.seconds > 0;
    if (!budget || !chain::has_moves(net) || tv_stop_requested()) return result;

    polish_search search(net, inner, options);
    search.run(result);
    const best_state best = search.winner();
    a->perm->values = net.to_outer(best.perm);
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

int polish_replicas(int replicas, int threads, int processes) {
  if (replicas > 0) return replicas;
  processes = std::max(1, processes);
  const int least = (kLeastReplicas + processes - 1) / processes * processes;
  return std::max(processes * std::max(1, threads), least);
}

std::string polish_schedule_line(const polish_result& r) {
  char text[512];
  const int replicas = std::max(1, r.replicas);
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
    chain c(net, net.to_inner(a->perm->values), chain_seed(seed, 0));
    long long dp, di;
    double dn;
    if (chain::has_moves(net)) {
      for (long long i = 0; i < moves; i++) {
        move m = c.propose();
        c.delta(m, dp, di, dn);
        c.apply(m, dp, di, dn);
      }
    }
    a->perm->values = net.to_outer(c.perm());
    a->computed = 0;
    counts.conserved_edges = c.conserved();
    counts.induced_edges = c.induced();
    counts.node_score_sum = c.node_sum();
  } catch (const std::bad_alloc&) {
    out_of_memory();
  }
  return counts;
}
