// The multiple-network search. A chain holds, for every network, the
// permutation of the slots (its nodes' slots first, then its free slots) and
// its inverse; a move swaps two entries of one network's permutation (a node
// to a free slot, or two nodes trading slots). Only slot pairs that touch one
// of the two slots change, so a move is scored by summing their terms before
// and after it: time proportional to the degrees of the nodes on those slots.
#include "multi_align.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <new>
#include <numeric>
#include <unordered_map>

#include "carrier.h"
#include "graph.h"
#include "measure.h"
#include "polish.h"
#include "replica_exchange.h"
#include "tavrouimain.h"
#include "utils.h"

namespace {

constexpr long long kRoundMoves = 100000, kMinRoundMoves = 1000;
constexpr double kRoundSeconds = 0.1;
constexpr int kGuidedPercent = 50;
// Moves (out of 65536) that send a node to the slot its neighbours vote for,
// from at most kVoters neighbours each counting at most kVoteScan of the
// edges of every other network there: a hub costs what any node costs.
constexpr uint32_t kVoteShare = 655;
constexpr int kVoters = 32, kVoteScan = 256;
// Mean acceptance of worsening moves at a trusted start (see calibrate_start()):
// at 1% the search gave up more of a start's hard pairs than it won back.
constexpr double kTrustedAccept = 0.002;
// Edges a move may read before it is drawn less often (see propose()).
constexpr int kCostCap = 64;

[[noreturn]] void out_of_memory() {
  tv_error("Error allocating multiple-alignment space. Not enough memory?");
  tv_quit(1);
}

// Inline: the builtin is a library call on a baseline x86-64 build.
int bit_count(uint64_t x) {
  x -= (x >> 1) & 0x5555555555555555ull;
  x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
  x = (x + (x >> 4)) & 0x0f0f0f0f0f0f0f0full;
  return (int)((x * 0x0101010101010101ull) >> 56);
}

double ratio(long long a, long long b) { return b > 0 ? (double)a / (double)b : 0.0; }

// The pairs of networks of the pairs objective, in the order (0,1), (0,2),
// ..., (1,2), ...: which is the smaller (the first of two of equal size)
// and its edges.
struct network_pairs {
  int k = 0;
  std::vector<int> index;  // k x k -> pair, -1 on the diagonal
  std::vector<int> small, large;
  std::vector<long long> edges;
  explicit network_pairs(const multi_problem& p) : k((int)p.networks.size()) {
    index.assign((size_t)k * k, -1);
    for (int i = 0; i < k; i++)
      for (int j = i + 1; j < k; j++) {
        const bool swap = p.networks[j]->n_vertices < p.networks[i]->n_vertices;
        index[(size_t)i * k + j] = index[(size_t)j * k + i] = (int)small.size();
        small.push_back(swap ? j : i);
        large.push_back(swap ? i : j);
        edges.push_back((long long)graph_view_of(p.networks[small.back()], "Network").pairs.size());
      }
  }
  int of(int i, int j) const { return index[(size_t)i * k + j]; }
  int size() const { return (int)small.size(); }
};

// The pairwise measure of an implied alignment.
double pair_measure(int measure, long long conserved, long long edges, long long induced) {
  if (measure == measure_int(measure_kind::ec)) return ratio(conserved, edges);
  if (measure == measure_int(measure_kind::ics)) return ratio(conserved, induced);
  return ratio(conserved, edges + induced - conserved);
}

double with_nodes(const multi_problem& p, double edge, double node_sum) {
  if (p.similarities.empty()) return edge;
  return measure_blend(p.alpha, edge, node_sum / (double)p.similarities.size());
}

// A pair at 0 still lets the others count in the balanced objective.
constexpr double kBalancedFloor = 0.001;

// A pair's part of the pairs or balanced objective's edge part, its counts
// being c and i: its measure, or for balanced the logarithm of it plus the
// floor.
double pair_term(const multi_problem& p, const network_pairs& np, int q, long long c, long long i) {
  const double m = pair_measure(p.measure, c, np.edges[q], i);
  return p.objective == multi_objective::balanced ? std::log(m + kBalancedFloor) : m;
}

// The edge part from the sum of the pairs' terms: their mean, or the
// geometric mean of the measures.
double pairs_combine(const multi_problem& p, const network_pairs& np, double sum) {
  if (np.size() == 0) return 0;
  const double mean = sum / np.size();
  return p.objective == multi_objective::balanced ? std::exp(mean) - kBalancedFloor : mean;
}

// The pairs and balanced objectives' edge part from the pairs' C and I.
double pairs_edge(const multi_problem& p, const network_pairs& np, const long long* c,
                  const long long* in) {
  double sum = 0;
  for (int q = 0; q < np.size(); q++) sum += pair_term(p, np, q, c[q], in[q]);
  return pairs_combine(p, np, sum);
}

// The measure of the counts, EC over `ec_base`, blended with the
// mean node score of the similarity lists.
double fitness_value(const multi_problem& p, const network_pairs& np, long long ec_base,
                     const multi_counts& c) {
  if (p.objective != multi_objective::shared)
    return with_nodes(p, pairs_edge(p, np, c.pair_conserved.data(), c.pair_induced.data()),
                      c.node_sum);
  double edge;
  if (p.measure == measure_int(measure_kind::ec)) edge = ratio(c.conserved, ec_base);
  else if (p.measure == measure_int(measure_kind::ics)) edge = ratio(c.conserved, c.covered_largest);
  else edge = ratio(c.conserved, c.covered);
  return with_nodes(p, edge, c.node_sum);
}

long long ec_denominator(const multi_problem& p) {
  long long edges = 0;
  for (const graph* g : p.networks) edges += (long long)graph_view_of(g, "Network").pairs.size();
  return edges - (long long)graph_view_of(p.networks[multi_largest(p)], "Network").pairs.size();
}

// Slot pair -> the networks with an edge there (bit i), for the pairs that
// hold one: a move asks "does another network have this edge" and "how many
// cover this pair" in one look-up and a bit count, whatever k. Open
// addressing with linear probing, the pair packed in a word (28 bits a
// slot), 0 being empty.
class pair_networks {
 public:
  static constexpr int kSlotBits = 28;
  void reserve(size_t pairs) {
    size_t size = 16;
    while (size < pairs + pairs / 2 + 16) size *= 2;
    keys_.assign(size, 0);
    nets_.assign(size, 0);
    mask_ = size - 1;
  }
  static uint64_t key(int x, int y) {
    if (x > y) std::swap(x, y);
    return ((uint64_t)x << kSlotBits) | (uint64_t)y;
  }
  uint64_t get(uint64_t k) const {
    for (size_t s = home(k);; s = (s + 1) & mask_) {
      const uint64_t e = keys_[s];
      if (e == k) return nets_[s];
      if (e == 0) return 0;
    }
  }
  // Network i's edge on the pair appears or goes.
  void toggle(uint64_t k, int i) {
    size_t s = home(k);
    while (keys_[s] != 0 && keys_[s] != k) s = (s + 1) & mask_;
    keys_[s] = k;
    nets_[s] ^= 1ull << i;
    if (nets_[s] == 0) erase(s);
  }

 private:
  size_t home(uint64_t k) const { return (size_t)pair_set::slot_of(k) & mask_; }
  // Backward-shift deletion: no tombstones, so look-ups stay short.
  void erase(size_t hole) {
    for (size_t j = (hole + 1) & mask_; keys_[j] != 0; j = (j + 1) & mask_) {
      const size_t h = home(keys_[j]);
      const bool stays = hole < j ? (h > hole && h <= j) : (h > hole || h <= j);
      if (!stays) keys_[hole] = keys_[j], nets_[hole] = nets_[j], hole = j;
    }
    keys_[hole] = 0, nets_[hole] = 0;
  }
  std::vector<uint64_t> keys_, nets_;
  size_t mask_ = 0;
};

// The read-only part shared by all chains.
struct shared {
  const multi_problem& p;
  int k = 0, slots = 0, largest = 0;
  long long edges = 0, edges_largest = 0;
  std::vector<int> n;                     // nodes of each network
  std::vector<const graph_view*> view;    // adjacency
  std::vector<pair_set> in;               // membership, hashed: no N x N table
  std::vector<long long> first;           // first global node index of each network
  std::vector<std::vector<int>> lists_of;  // similarity lists naming each network
  std::vector<double> list_norm;           // 1 / the smaller node count of each list
  network_pairs pairs;
  bool by_pairs = false;  // the pairs or balanced objective

  explicit shared(const multi_problem& problem)
      : p(problem), pairs(problem), by_pairs(problem.objective != multi_objective::shared) {
    k = (int)p.networks.size();
    if (k > kMultiMaxNetworks) {
      tv_error("At most %d networks can be aligned at once, not %d.", kMultiMaxNetworks, k);
      tv_quit(1);
    }
    if (p.slots >= (1 << pair_networks::kSlotBits)) {
      tv_error("At most %d slots, not %d.", (1 << pair_networks::kSlotBits) - 1, p.slots);
      tv_quit(1);
    }
    slots = p.slots;
    largest = multi_largest(p);
    view.resize(k);
    in.resize(k);
    first.assign(k + 1, 0);
    lists_of.resize(k);
    for (int i = 0; i < k; i++) {
      const std::string which = "Network " + std::to_string(i + 1);
      view[i] = &graph_view_of(p.networks[i], which.c_str());
      n.push_back(p.networks[i]->n_vertices);
      in[i].build(view[i]->pairs, n[i], true);
      edges += (long long)view[i]->pairs.size();
      first[i + 1] = first[i] + n[i];
    }
    edges_largest = (long long)view[largest]->pairs.size();
    for (size_t l = 0; l < p.similarities.size(); l++) {
      const multi_similarity& s = p.similarities[l];
      lists_of[s.first].push_back((int)l);
      if (s.second != s.first) lists_of[s.second].push_back((int)l);
      const int smaller = std::min(n[s.first], n[s.second]);
      list_norm.push_back(smaller > 0 ? 1.0 / smaller : 0.0);
    }
  }
  double fitness(const multi_counts& c) const {
    return fitness_value(p, pairs, edges - edges_largest, c);
  }
};

// The terms of the slot pairs near a move.
struct terms {
  long long conserved = 0, covered = 0, covered_largest = 0;
  double node = 0;
};

struct move {
  int net, p, q;  // positions p < q... of network net's permutation to swap
};

// The multiple-network chain for exchange_replica: a tried move is made at
// once (its change is counted on the moved slots), then kept or undone.
class chain {
 public:
  using move = ::move;
  using change = terms;
  using best_state = multi_assignment;

  chain(const shared& s, const multi_assignment& start, uint64_t seed) : s_(s), rng_(seed) {
    total_nodes_ = s.first[s.k];
    mark_.assign(s.slots, 0);
    votes_.assign(s.slots, 0.0f);
    reset(start);
  }

  void reset(const multi_assignment& start) {
    perm_.assign(s_.k, {});
    inv_.assign(s_.k, {});
    for (int i = 0; i < s_.k; i++) {
      std::vector<int>& perm = perm_[i];
      std::vector<int>& inv = inv_[i];
      perm.assign(s_.slots, -1);
      inv.assign(s_.slots, -1);
      // A whole permutation is taken as it is: its free slots' order matters
      // to the draws that follow.
      const int given = (int)start[i].size();
      for (int u = 0; u < given; u++) perm[u] = start[i][u], inv[start[i][u]] = u;
      int at = given;
      for (int x = 0; x < s_.slots; x++)
        if (inv[x] < 0) perm[at] = x, inv[x] = at++;
    }
    occ_.assign(s_.slots, 0);
    for (int i = 0; i < s_.k; i++)
      for (int u = 0; u < s_.n[i]; u++) occ_[perm_[i][u]] |= 1ull << i;
    shared_by_.reserve((size_t)s_.edges);
    for (int i = 0; i < s_.k; i++)
      for (uint64_t key : s_.view[i]->pairs)
        shared_by_.toggle(
            pair_networks::key(perm_[i][(int)(key >> 32)], perm_[i][(int)(key & 0xffffffffu)]), i);
    pending_.clear();
    applied_ = false;
    const multi_counts c = multi_count(s_.p, slots());
    conserved_ = c.conserved, covered_ = c.covered, covered_largest_ = c.covered_largest;
    node_sum_ = c.node_sum;
    const size_t pairs = (size_t)s_.pairs.size();
    pc_ = c.pair_conserved, pi_ = c.pair_induced;
    pc_.resize(pairs, 0), pi_.resize(pairs, 0);
    dpc_.assign(pairs, 0), dpi_.assign(pairs, 0), bpc_.assign(pairs, 0), bpi_.assign(pairs, 0);
    term_.assign(pairs, 0);
    if (s_.by_pairs)
      for (int q = 0; q < s_.pairs.size(); q++)
        term_[q] = pair_term(s_.p, s_.pairs, q, pc_[q], pi_[q]);
  }

  const std::vector<std::vector<int>>& permutations() const { return perm_; }
  multi_assignment slots() const {
    multi_assignment a(s_.k);
    for (int i = 0; i < s_.k; i++) a[i].assign(perm_[i].begin(), perm_[i].begin() + s_.n[i]);
    return a;
  }

  static bool has_moves(const shared& s) {
    for (int i = 0; i < s.k; i++)
      if (s.n[i] >= 2 || (s.n[i] == 1 && s.slots > 1)) return true;
    return false;
  }

  // A move drawn as draw() draws them, kept with probability kCostCap / its
  // cost when it would read more edges than that: hubs are moved less often
  // (their moves are nearly always refused once they are placed), so that a
  // move costs about what a move of ordinary nodes costs.
  move propose() {
    for (;;) {
      const move m = draw();
      int cost;
      if (m.q < s_.n[m.net]) {
        cost = s_.view[m.net]->degree(m.p) + s_.view[m.net]->degree(m.q);
      } else {
        cost = 0;
        for (int j = 0; j < s_.k; j++)
          for (const int x : {perm_[m.net][m.p], perm_[m.net][m.q]}) {
            const int z = occupant(j, x);
            if (z >= 0) cost += s_.view[j]->degree(z);
          }
      }
      if (cost <= kCostCap || rng_.unit() * cost < kCostCap) return m;
    }
  }

  move draw() {
    for (;;) {
      const uint64_t r1 = rng_.next(), r2 = rng_.next();
      const long long g = (long long)(((r1 >> 32) * (uint64_t)total_nodes_) >> 32);
      int i = 0;
      while (s_.first[i + 1] <= g) i++;
      const int u = (int)(g - s_.first[i]), n = s_.n[i];
      if (n == s_.slots && n < 2) continue;
      if ((uint32_t)(r1 & 0xffff) < kVoteShare) {
        const int t = voted_slot(i, u);
        if (t >= 0) return move{i, u, inv_[i][t]};
      }
      if ((uint32_t)(r1 & 0xffff) < (uint32_t)(kGuidedPercent * 65536 / 100)) {
        const int t = guided_slot(i, u, r2);
        if (t >= 0) return move{i, u, inv_[i][t]};
      }
      const int free_slots = s_.slots - n;
      const double p_change = free_slots == 0 ? 0.0
                              : n < 2         ? 1.0
                                              : std::min(0.5, 4.0 * free_slots / s_.slots + 0.1);
      const uint32_t lo = (uint32_t)r2, hi = (uint32_t)(r2 >> 32);
      if ((double)((r1 >> 16) & 0xffff) < p_change * 65536)
        return move{i, u, n + (int)fast_rng::scale(lo, (uint32_t)free_slots)};
      int v = (int)fast_rng::scale(hi, (uint32_t)(n - 1));
      if (v >= u) v++;
      return move{i, u, v};
    }
  }

  // A slot that makes one edge of u shared: next to the slot of one of u's
  // neighbours, where another network has an edge. -1 when there is none.
  int guided_slot(int i, int u, uint64_t r) const {
    const graph_view& vi = *s_.view[i];
    const int d = vi.degree(u);
    if (d == 0 || s_.k < 2) return -1;
    const int w = vi.adj[vi.start[u] + fast_rng::scale((uint32_t)r, (uint32_t)d)];
    const int x = perm_[i][w];
    int j = (int)fast_rng::scale((uint32_t)(r >> 32) & 0xffff0000u, (uint32_t)(s_.k - 1));
    if (j >= i) j++;
    const int z = occupant(j, x);
    if (z < 0) return -1;
    const graph_view& vj = *s_.view[j];
    const int dz = vj.degree(z);
    if (dz == 0) return -1;
    const int y = vj.adj[vj.start[z] + (int)(((r >> 32) & 0xffff) * (uint64_t)dz >> 16)];
    const int t = perm_[j][y];
    return t == perm_[i][u] ? -1 : t;
  }

  // The slot (not u's own) next to the most slots that u's neighbours'
  // counterparts in the other networks are joined to; -1 when none votes.
  // Where the neighbours are right, u's edges are shared there: a step of
  // seed and extend.
  int voted_slot(int i, int u) {
    const graph_view& vi = *s_.view[i];
    const int s1 = vi.start[u], d1 = vi.degree(u);
    const int voters = std::min(d1, kVoters);
    touched_.clear();
    for (int k = 0; k < voters; k++) {
      const int at = d1 == voters ? k : (int)fast_rng::scale((uint32_t)rng_.next(), (uint32_t)d1);
      const int x = perm_[i][vi.adj[s1 + at]];
      for (int j = 0; j < s_.k; j++) {
        const int z = j == i ? -1 : occupant(j, x);
        if (z < 0) continue;
        const graph_view& vj = *s_.view[j];
        const int s2 = vj.start[z], d2 = vj.degree(z);
        if (d2 <= kVoteScan) {
          for (int e = s2; e < s2 + d2; e++) cast(perm_[j][vj.adj[e]], 1.0f);
        } else {
          const float weight = (float)d2 / kVoteScan;
          for (int k2 = 0; k2 < kVoteScan; k2++)
            cast(perm_[j][vj.adj[s2 + fast_rng::scale((uint32_t)rng_.next(), (uint32_t)d2)]], weight);
        }
      }
    }
    int best = -1;
    float most = 0;
    const int own = perm_[i][u];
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

  int occupant(int i, int slot) const {
    const int at = inv_[i][slot];
    return at < s_.n[i] ? at : -1;
  }

  // The terms of every slot pair that touches slot a or slot b, and the
  // similarities of network i's nodes on them.
  terms local(int i, int a, int b, long long* pc, long long* pi) {
    terms t;
    for (int side = 0; side < 2; side++) {
      const int x = side ? b : a;
      next_stamp();
      for (int j = 0; j < s_.k; j++) {
        const int z = occupant(j, x);
        if (z < 0) continue;
        const graph_view& v = *s_.view[j];
        for (int e = v.start[z]; e < v.start[z + 1]; e++) {
          const int y = perm_[j][v.adj[e]];
          if ((side && y == a) || mark_[y] == stamp_) continue;
          mark_[y] = stamp_;
          pair_terms(x, y, t, pc, pi);
        }
      }
    }
    if (!s_.lists_of[i].empty()) t.node = node_terms(i, a) + node_terms(i, b);
    return t;
  }

  // The change of the counts when nodes u (on slot a) and v (on slot b) of
  // network i trade slots. Both slots stay covered, so only the pairs that
  // gain or lose an edge of network i change: (a, y) and (b, y) for the
  // slots y of the neighbours of one of u, v but not of both.
  terms swap_delta(int i, int u, int v, int a, int b) {
    terms d;
    const uint32_t stamp = next_stamp();
    const graph_view& view = *s_.view[i];
    for (int e = view.start[v]; e < view.start[v + 1]; e++) mark_[perm_[i][view.adj[e]]] = stamp;
    const uint32_t both = next_stamp();
    for (int e = view.start[u]; e < view.start[u + 1]; e++) {
      const int y = perm_[i][view.adj[e]];
      if (y == b) continue;
      if (mark_[y] == stamp) {
        mark_[y] = both;  // a neighbour of both: its pairs keep their edge
        continue;
      }
      edge_change(i, a, y, -1, d);
      edge_change(i, b, y, +1, d);
    }
    for (int e = view.start[v]; e < view.start[v + 1]; e++) {
      const int y = perm_[i][view.adj[e]];
      if (y == a || mark_[y] == both) continue;
      edge_change(i, b, y, -1, d);
      edge_change(i, a, y, +1, d);
    }
    return d;
  }

  // Networks with a node on both slots.
  int covering(int x, int y) const { return bit_count(occ_[x] & occ_[y]); }

  // Network i's edge on slots {x, y} appears (+1) or goes (-1); the table
  // is told when the move is kept.
  void edge_change(int i, int x, int y, int sign, terms& d) {
    const uint64_t key = pair_networks::key(x, y);
    const uint64_t bit = 1ull << i, with_edge = shared_by_.get(key) & ~bit;
    pending_.emplace_back(key, i);
    if (s_.by_pairs) {
      // Conserved in every pair with another network joined there; induced
      // in the pairs where network i is the larger and the other covers both.
      for (uint64_t m = with_edge; m; m &= m - 1) dpc_[s_.pairs.of(i, __builtin_ctzll(m))] += sign;
      for (uint64_t m = occ_[x] & occ_[y] & ~bit; m; m &= m - 1) {
        const int q = s_.pairs.of(i, __builtin_ctzll(m));
        if (s_.pairs.large[q] == i) dpi_[q] += sign;
      }
    }
    const bool others = with_edge != 0;
    if (others && i != s_.largest) {
      d.conserved += sign;
      return;
    }
    const int c = covering(x, y);
    if (others) d.conserved += sign;
    else d.covered += static_cast<long long>(sign) * (c - 1);
    if (i == s_.largest) d.covered_largest += static_cast<long long>(sign) * (c - 1);
  }

  uint32_t next_stamp() {
    if (++stamp_ == 0) std::fill(mark_.begin(), mark_.end(), 0), stamp_ = 1;
    return stamp_;
  }

  // Nothing for a pair without an edge.
  void pair_terms(int x, int y, terms& t, long long* pc, long long* pi) const {
    const uint64_t with_edge = shared_by_.get(pair_networks::key(x, y));
    if (with_edge == 0) return;
    const int w = bit_count(with_edge);
    const int c = covering(x, y);
    if (s_.by_pairs) {
      const uint64_t cover = occ_[x] & occ_[y];
      for (uint64_t m1 = with_edge; m1; m1 &= m1 - 1) {
        const int i = __builtin_ctzll(m1);
        for (uint64_t m2 = m1 & (m1 - 1); m2; m2 &= m2 - 1) pc[s_.pairs.of(i, __builtin_ctzll(m2))]++;
        for (uint64_t m2 = cover & ~(1ull << i); m2; m2 &= m2 - 1) {
          const int q = s_.pairs.of(i, __builtin_ctzll(m2));
          if (s_.pairs.large[q] == i) pi[q]++;
        }
      }
    }
    const int zx = occupant(s_.largest, x), zy = occupant(s_.largest, y);
    const bool largest = zx >= 0 && zy >= 0 && s_.in[s_.largest].has(zx, zy);
    t.conserved += w - 1;
    t.covered += c - 1;
    if (largest) t.covered_largest += c - 1;
  }

  double node_terms(int i, int x) const {
    double sum = 0;
    for (int l : s_.lists_of[i]) {
      const multi_similarity& m = s_.p.similarities[l];
      const int u = occupant(m.first, x), v = occupant(m.second, x);
      if (u >= 0 && v >= 0) sum += m.values->lookup(u, v) * s_.list_norm[l];
    }
    return sum;
  }

  // Tells the table the last move's edge changes, or (again) takes them back.
  void toggle_pending() {
    for (const auto& change : pending_) shared_by_.toggle(change.first, change.second);
  }

  void swap_positions(const move& m) {
    std::vector<int>& perm = perm_[m.net];
    std::vector<int>& inv = inv_[m.net];
    std::swap(perm[m.p], perm[m.q]);
    inv[perm[m.p]] = m.p;
    inv[perm[m.q]] = m.q;
  }

  // Makes the move and returns the change of the counts.
  terms make(const move& m) {
    const int a = perm_[m.net][m.p], b = perm_[m.net][m.q];
    pending_.clear();
    applied_ = false;
    std::fill(dpc_.begin(), dpc_.end(), 0);
    std::fill(dpi_.begin(), dpi_.end(), 0);
    if (m.p < s_.n[m.net] && m.q < s_.n[m.net]) {
      terms d = swap_delta(m.net, m.p, m.q, a, b);
      const bool similar = !s_.lists_of[m.net].empty();
      const double node_before = similar ? node_terms(m.net, a) + node_terms(m.net, b) : 0;
      swap_positions(m);
      if (similar) d.node = node_terms(m.net, a) + node_terms(m.net, b) - node_before;
      return d;
    }
    std::fill(bpc_.begin(), bpc_.end(), 0);
    std::fill(bpi_.begin(), bpi_.end(), 0);
    const terms before = local(m.net, a, b, bpc_.data(), bpi_.data());
    swap_positions(m);
    // The node's edges follow it to its new slot before the pairs are
    // counted again.
    occ_[a] ^= 1ull << m.net, occ_[b] ^= 1ull << m.net;
    const int u = m.p < s_.n[m.net] ? m.p : m.q;
    const int from = u == m.p ? a : b, to = u == m.p ? b : a;
    const graph_view& view = *s_.view[m.net];
    for (int e = view.start[u]; e < view.start[u + 1]; e++) {
      const int y = perm_[m.net][view.adj[e]];
      pending_.emplace_back(pair_networks::key(from, y), m.net);
      pending_.emplace_back(pair_networks::key(to, y), m.net);
    }
    toggle_pending();
    applied_ = true;
    const terms after = local(m.net, a, b, dpc_.data(), dpi_.data());
    for (size_t q = 0; q < dpc_.size(); q++) dpc_[q] -= bpc_[q], dpi_[q] -= bpi_[q];
    terms d;
    d.conserved = after.conserved - before.conserved;
    d.covered = after.covered - before.covered;
    d.covered_largest = after.covered_largest - before.covered_largest;
    d.node = after.node - before.node;
    return d;
  }
  void keep(const terms& d) {
    if (!applied_) toggle_pending();
    pending_.clear();
    applied_ = false;
    for (int q = 0; q < (int)pc_.size(); q++)
      if (dpc_[q] != 0 || dpi_[q] != 0) {
        pc_[q] += dpc_[q], pi_[q] += dpi_[q];
        term_[q] = pair_term(s_.p, s_.pairs, q, pc_[q], pi_[q]);
      }
    std::fill(dpc_.begin(), dpc_.end(), 0);
    std::fill(dpi_.begin(), dpi_.end(), 0);
    conserved_ += d.conserved;
    covered_ += d.covered;
    covered_largest_ += d.covered_largest;
    node_sum_ += d.node;
  }
  void undo(const move& m) {
    if (applied_) {
      toggle_pending();
      occ_[perm_[m.net][m.p]] ^= 1ull << m.net, occ_[perm_[m.net][m.q]] ^= 1ull << m.net;
    }
    pending_.clear();
    applied_ = false;
    std::fill(dpc_.begin(), dpc_.end(), 0);
    std::fill(dpi_.begin(), dpi_.end(), 0);
    swap_positions(m);
  }
  terms tried(const move& m) { return make(m); }
  void keep(const move& /*m*/, const terms& d) { keep(d); }
  void drop(const move& m, const terms& /*d*/) { undo(m); }
  void snapshot(multi_assignment* into) const { *into = slots(); }
  void snapshot_before(const move& m, const terms& /*d*/, multi_assignment* into) const {
    *into = slots_before(m);
  }
  // The slots as they were before move m, which has been made.
  multi_assignment slots_before(const move& m) const {
    multi_assignment a = slots();
    std::vector<int>& s = a[m.net];
    const int n = s_.n[m.net];
    if (m.p < n) s[m.p] = perm_[m.net][m.q];
    if (m.q < n) s[m.q] = perm_[m.net][m.p];
    return a;
  }

  multi_counts counts() const {
    multi_counts c;
    c.conserved = conserved_, c.covered = covered_, c.covered_largest = covered_largest_;
    c.node_sum = node_sum_;
    if (s_.by_pairs) c.pair_conserved = pc_, c.pair_induced = pi_;
    return c;
  }
  multi_counts counts_after(const terms& d) const {
    multi_counts c = counts();
    c.conserved += d.conserved, c.covered += d.covered, c.covered_largest += d.covered_largest;
    c.node_sum += d.node;
    return c;
  }
  double fitness() const { return s_.fitness(counts()); }
  double fitness_after(const terms& d) const {
    if (s_.by_pairs) {
      // The unchanged pairs' terms as kept: the same sum, in the same order,
      // as a recount's, without a logarithm for each.
      double sum = 0;
      for (int q = 0; q < (int)pc_.size(); q++)
        sum += dpc_[q] != 0 || dpi_[q] != 0
                   ? pair_term(s_.p, s_.pairs, q, pc_[q] + dpc_[q], pi_[q] + dpi_[q])
                   : term_[q];
      return with_nodes(s_.p, pairs_combine(s_.p, s_.pairs, sum), node_sum_ + d.node);
    }
    multi_counts c;
    c.conserved = conserved_ + d.conserved, c.covered = covered_ + d.covered;
    c.covered_largest = covered_largest_ + d.covered_largest, c.node_sum = node_sum_ + d.node;
    return s_.fitness(c);
  }
  // Whether the move made by make() changes a conserved count or the node
  // score (moves that change only a denominator are left out of the
  // calibration).
  bool changes_conserved(const terms& d) const {
    if (d.node != 0) return true;
    if (!s_.by_pairs) return d.conserved != 0;
    return std::any_of(dpc_.begin(), dpc_.end(), [](long long x) { return x != 0; });
  }
  // What one more shared pair adds. For the pairs objective, from one more
  // conserved edge in the pair where it is worth least (the largest
  // networks'): the temperatures are set on that scale, or the search would
  // melt the large pairs to raise the small ones, whose edges weigh more.
  double pair_worth() const {
    multi_counts c = counts();
    const double now = fitness();
    if (!s_.by_pairs) {
      c.conserved++;
      return s_.fitness(c) - now;
    }
    double least = 0;
    for (size_t q = 0; q < c.pair_conserved.size(); q++) {
      c.pair_conserved[q]++;
      const double gain = s_.fitness(c) - now;
      c.pair_conserved[q]--;
      if (gain > 0 && (least == 0 || gain < least)) least = gain;
    }
    // An edge placed where the other k - 1 networks have theirs is conserved
    // in k - 1 pairs at once, as it is one shared pair more to the shared
    // objective: that is the unit.
    return least;
  }
  fast_rng& rng() { return rng_; }
  void restore(const multi_assignment& a, double node_sum, const uint64_t rng[4]) {
    reset(a);
    node_sum_ = node_sum;
    std::copy(rng, rng + 4, rng_.s);
  }
  double node_sum() const { return node_sum_; }
  int nodes(int i) const { return s_.n[i]; }
  int slot_count() const { return s_.slots; }

 private:
  const shared& s_;
  fast_rng rng_;
  long long total_nodes_ = 0;
  std::vector<std::vector<int>> perm_, inv_;
  std::vector<uint32_t> mark_;
  uint32_t stamp_ = 0;
  std::vector<float> votes_;  // scratch of voted_slot, all 0 between calls
  std::vector<int> touched_;
  std::vector<uint64_t> occ_;  // per slot, the networks with a node there (bit i)
  pair_networks shared_by_;
  // The pairs objective's C and I of every pair of networks, the last move's
  // changes of them, and scratch for the counts before a move.
  std::vector<long long> pc_, pi_, dpc_, dpi_, bpc_, bpi_;
  std::vector<double> term_;                       // pair_term of pc_, pi_
  std::vector<std::pair<uint64_t, int>> pending_;  // the table's changes of the last move: pair, network
  bool applied_ = false;                            // already in the table
  long long conserved_ = 0, covered_ = 0, covered_largest_ = 0;
  double node_sum_ = 0;
};

using replica = exchange_replica<chain>;

multi_replica_state save_replica(replica& r) {
  const chain& c = r.state();
  multi_replica_state s;
  r.save_figures(&s);
  s.slots = c.permutations();
  s.best_slots = s.at_best ? s.slots : r.kept_best();
  // The best's free slots in ascending order: their order no longer matters.
  for (std::vector<int>& slots : s.best_slots) {
    std::vector<unsigned char> used(c.slot_count(), 0);
    for (int x : slots) used[x] = 1;
    for (int x = 0; x < c.slot_count(); x++)
      if (!used[x]) slots.push_back(x);
  }
  s.node_sum = c.node_sum();
  return s;
}

void restore_replica(replica& r, const multi_replica_state& s) {
  chain& c = r.state();
  c.restore(s.slots, s.node_sum, s.rng);
  multi_assignment best = s.best_slots;
  for (size_t i = 0; i < best.size(); i++) best[i].resize(c.nodes((int)i));
  r.resume(s, std::move(best));
}

}  // namespace

const std::vector<std::string>& multi_objective_names() {
  static const std::vector<std::string> names = {"balanced", "pairs", "shared"};
  return names;
}

multi_objective multi_objective_named(const std::string& name) {
  if (name == "balanced") return multi_objective::balanced;
  return name == "pairs" ? multi_objective::pairs : multi_objective::shared;
}

int multi_largest(const multi_problem& p) {
  int best = 0;
  for (int i = 1; i < (int)p.networks.size(); i++)
    if (p.networks[i]->n_vertices >= p.networks[best]->n_vertices) best = i;
  return best;
}

double multi_measure(const multi_problem& p, const multi_counts& c, int measure) {
  if (measure == measure_int(measure_kind::ec)) return ratio(c.conserved, ec_denominator(p));
  if (measure == measure_int(measure_kind::ics)) return ratio(c.conserved, c.covered_largest);
  return ratio(c.conserved, c.covered);
}

double multi_fitness(const multi_problem& p, const multi_counts& c) {
  return fitness_value(p, network_pairs(p), ec_denominator(p), c);
}

multi_counts multi_count(const multi_problem& p, const multi_assignment& a) {
  const int k = (int)p.networks.size();
  const int largest = multi_largest(p);
  std::vector<std::vector<int>> at(k, std::vector<int>(p.slots, -1));
  for (int i = 0; i < k; i++)
    for (size_t u = 0; u < a[i].size(); u++) at[i][a[i][u]] = (int)u;
  // Slot pair -> the networks with an edge there, in order.
  std::unordered_map<uint64_t, std::vector<int>> shared_by;
  for (int i = 0; i < k; i++)
    for (uint64_t key : graph_view_of(p.networks[i], "Network").pairs) {
      const int u = (int)(key >> 32), v = (int)(key & 0xffffffffu);
      shared_by[graph_pair_key(a[i][u], a[i][v])].push_back(i);
    }
  multi_counts c;
  const bool by_pairs = p.objective != multi_objective::shared;
  const network_pairs np(p);
  if (by_pairs) c.pair_conserved.assign(np.size(), 0), c.pair_induced.assign(np.size(), 0);
  for (const auto& entry : shared_by) {
    const int x = (int)(entry.first >> 32), y = (int)(entry.first & 0xffffffffu);
    const std::vector<int>& joined = entry.second;
    int covering = 0;
    for (int i = 0; i < k; i++) covering += at[i][x] >= 0 && at[i][y] >= 0;
    c.conserved += (long long)joined.size() - 1;
    c.covered += covering - 1;
    if (std::find(joined.begin(), joined.end(), largest) != joined.end())
      c.covered_largest += covering - 1;
    if (!by_pairs) continue;
    for (size_t e = 0; e < joined.size(); e++)
      for (size_t f = e + 1; f < joined.size(); f++) c.pair_conserved[np.of(joined[e], joined[f])]++;
    for (const int l : joined)
      for (int j = 0; j < k; j++) {
        if (j == l || at[j][x] < 0 || at[j][y] < 0) continue;
        const int q = np.of(l, j);
        if (np.large[q] == l) c.pair_induced[q]++;
      }
  }
  for (const multi_similarity& m : p.similarities) {
    const int smaller = std::min(p.networks[m.first]->n_vertices, p.networks[m.second]->n_vertices);
    double sum = 0;
    for (size_t u = 0; u < a[m.first].size(); u++) {
      const int v = at[m.second][a[m.first][u]];
      if (v >= 0) sum += m.values->lookup((int)u, v);
    }
    if (smaller > 0) c.node_sum += sum / smaller;
  }
  return c;
}

void multi_check(const multi_problem& p, const multi_assignment& a) {
  bool ok = a.size() == p.networks.size();
  for (size_t i = 0; ok && i < a.size(); i++) {
    ok = (int)a[i].size() == p.networks[i]->n_vertices;
    std::vector<unsigned char> seen(p.slots, 0);
    for (size_t u = 0; ok && u < a[i].size(); u++) {
      const int x = a[i][u];
      ok = x >= 0 && x < p.slots && !seen[x];
      if (ok) seen[x] = 1;
    }
  }
  if (!ok) {
    tv_error("The multiple alignment does not map every network one-to-one into the slots.");
    tv_quit(1);
  }
}

multi_assignment multi_random_assignment(const multi_problem& p, unsigned int seed) {
  fast_rng rng(chain_seed(seed, 0x7ffff));
  multi_assignment a(p.networks.size());
  std::vector<int> order(p.slots);
  for (size_t i = 0; i < a.size(); i++) {
    std::iota(order.begin(), order.end(), 0);
    for (int x = p.slots - 1; x > 0; x--)
      std::swap(order[x], order[fast_rng::scale((uint32_t)(rng.next() >> 32), (uint32_t)x + 1)]);
    a[i].assign(order.begin(), order.begin() + p.networks[i]->n_vertices);
  }
  return a;
}

namespace {

// The start temperature from moves sampled (and undone) at the input, as
// the polish calibrates it.
double calibrate_start(chain& c, double& typical, bool trusted) {
  std::vector<double> worse;
  double gain = 0;
  const double current = c.fitness();
  for (int s = 0; s < 20000; s++) {
    const move m = c.propose();
    const terms d = c.make(m);
    const double change = c.fitness_after(d) - current;
    const bool counted = c.changes_conserved(d);
    c.undo(m);
    if (!counted) continue;
    if (change < 0) worse.push_back(-change);
    else gain += change;
  }
  const double t = polish_start_temperature(worse, gain, &typical, trusted);
  if (!trusted || worse.empty()) return t;
  // A start made of pairwise polishes still has many improving moves, which
  // would set it hot enough to undo most of what it holds: it starts where
  // a worsening move is accepted with probability kTrustedAccept on average.
  return std::min(t, polish_acceptance_temperature(worse, typical, kTrustedAccept));
}

// The multiple-network search's part of the replica exchange
// (exchange_driver), in one process.
class multi_search final : public exchange_replicas<replica> {
 public:
  multi_search(const shared& s, const multi_assignment& start, const multi_options& options)
      : exchange_replicas(options.trust_start), options_(options),
        run_(exchange_config_of(options, kRoundMoves, kMinRoundMoves, kRoundSeconds), *this) {
    for (int t = 0; t < run_.local(); t++)
      replicas_.push_back(std::make_unique<replica>(s, start, chain_seed(options.seed, t)));
  }

  void run(multi_result& result) {
    if (options_.resume) {
      run_.resume(*options_.resume, "search");
      for (int t = 0; t < run_.local(); t++) restore_replica(*replicas_[t], options_.resume->replicas[t]);
    } else {
      run_.start();
    }
    run_.run();
    exchange_report_copy(run_.report(), &result);
  }

  const multi_assignment& winner() { return replicas_[run_.best_replica()]->best(); }

  void save(double elapsed) override {
    multi_state s;
    run_.save_schedule(&s, elapsed);
    for (auto& r : replicas_) s.replicas.push_back(save_replica(*r));
    if (options_.save) options_.save(s);
  }

  [[noreturn]] void out_of_memory() override { ::out_of_memory(); }

 private:
  const multi_options& options_;
  exchange_driver run_;
};

// The pairwise polish of the smaller network into the larger from the
// alignment the slots give, its state passed through multi_state.
void pairwise_search(const multi_problem& p, multi_assignment* a, const multi_options& options,
                     multi_result* result) {
  const int large = multi_largest(p), small = 1 - large;
  // The polish reads the networks and never changes them.
  graph* g1 = const_cast<graph*>(p.networks[small]);
  graph* g2 = const_cast<graph*>(p.networks[large]);
  std::unique_ptr<carrier, void (*)(carrier*)> context(
      carrier_create(g1, g2, p.measure, (float)p.alpha, nullptr), carrier_delete);
  if (!p.similarities.empty()) {
    const multi_similarity& m = p.similarities[0];
    const bool flipped = m.first != small;
    std::vector<named_pairs::pair> pairs;
    for (int i = 0; i < m.values->n1; i++)
      for (uint32_t at = m.values->row_start[i]; at < m.values->row_start[i + 1]; at++) {
        const sparse_similarity::slot& e = m.values->slots[at];
        if (e.column < 0) continue;
        pairs.push_back(flipped ? named_pairs::pair{e.column, i, e.value}
                                : named_pairs::pair{i, e.column, e.value});
      }
    long long repeated = 0;
    context->sparse = sparse_similarity_build(g1->n_vertices, g2->n_vertices, pairs, &repeated);
    context->has_node_scores = 1;
  }
  std::vector<int> on_slot(p.slots, -1);
  for (int v = 0; v < g2->n_vertices; v++) on_slot[(*a)[large][v]] = v;
  // The images, then the larger network's other nodes in ascending order
  // (not shuffled: the draws of the run follow from the seed alone).
  std::unique_ptr<alignment, void (*)(alignment*)> pair(alignment_calloc(g1, g2), alignment_delete);
  std::vector<int>& perm = pair->perm->values;
  std::vector<unsigned char> used(g2->n_vertices, 0);
  perm.clear();
  for (int u = 0; u < g1->n_vertices; u++) perm.push_back(on_slot[(*a)[small][u]]), used[perm[u]] = 1;
  for (int v = 0; v < g2->n_vertices; v++)
    if (!used[v]) perm.push_back(v);

  polish_options po;
  po.seconds = options.seconds;
  po.iterations = options.iterations;
  po.threads = options.threads;
  po.seed = options.seed;
  po.progress = options.progress;
  po.checkpoint_seconds = options.checkpoint_seconds;
  if (options.save)
    po.save = [&options](const polish_state& state) {
      multi_state m;
      m.is_pairwise = true;
      m.pairwise = state;
      options.save(m);
    };
  po.resume = options.resume ? &options.resume->pairwise : nullptr;
  po.trust_start = options.trust_start;
  const polish_result r = polish_alignment(pair.get(), context.get(), po);
  for (int u = 0; u < g1->n_vertices; u++) (*a)[small][u] = (*a)[large][pair->perm->values[u]];
  exchange_report_copy(r, result);
  result->counts = multi_count(p, *a);
  result->fitness_after = multi_fitness(p, result->counts);
}

}  // namespace

bool multi_is_pairwise(const multi_problem& p) {
  if (p.networks.size() != 2 || p.slots != p.networks[multi_largest(p)]->n_vertices) return false;
  return p.similarities.empty() ||
         (p.similarities.size() == 1 && p.similarities[0].first != p.similarities[0].second);
}

multi_result multi_align_search(const multi_problem& p, multi_assignment* a,
                                const multi_options& options) {
  multi_check(p, *a);
  multi_result result;
  try {
    const shared s(p);
    result.counts = multi_count(p, *a);
    result.fitness_before = result.fitness_after = s.fitness(result.counts);
    const bool budget = options.iterations > 0 || options.seconds > 0;
    if (!budget || !chain::has_moves(s) || tv_stop_requested()) return result;
    if (multi_is_pairwise(p)) {
      pairwise_search(p, a, options, &result);
      return result;
    }
    multi_search search(s, *a, options);
    search.run(result);
    const multi_assignment& best = search.winner();
    const multi_counts counts = multi_count(p, best);
    const double fitness = s.fitness(counts);
    if (fitness >= result.fitness_before) {
      *a = best;
      result.counts = counts;
      result.fitness_after = fitness;
    }
  } catch (const std::bad_alloc&) {
    out_of_memory();
  }
  return result;
}

multi_counts multi_random_walk(const multi_problem& p, multi_assignment* a, long long moves,
                               unsigned int seed, long long* snapshot_errors) {
  multi_check(p, *a);
  const shared s(p);
  chain c(s, *a, chain_seed(seed, 0));
  long long wrong = 0;
  if (chain::has_moves(s))
    for (long long i = 0; i < moves; i++) {
      const move m = c.propose();
      const terms d = c.make(m);
      if (i % 3 != 2) {
        c.keep(d);
        continue;
      }
      // Every third move is taken back, as a refused one is; the snapshot
      // of the slots before it must be what the undo restores.
      const multi_assignment before = c.slots_before(m);
      c.undo(m);
      wrong += before != c.slots();
    }
  if (snapshot_errors) *snapshot_errors = wrong;
  *a = c.slots();
  return c.counts();
}

multi_copy multi_noisy_copy(const graph* base, double added, double removed, uint64_t seed) {
  const graph_view& view = graph_view_of(base, "the base network");
  const int n = base->n_vertices;
  fast_rng rng(chain_seed((unsigned int)seed, 0x5eed));
  auto below = [&rng](long long m) { return (long long)((rng.next() >> 11) % (uint64_t)m); };
  multi_copy copy;
  copy.image.resize(n);
  std::iota(copy.image.begin(), copy.image.end(), 0);
  for (int x = n - 1; x > 0; x--) std::swap(copy.image[x], copy.image[below(x + 1)]);
  std::vector<int> degree(n);
  for (int u = 0; u < n; u++) degree[u] = view.degree(u);
  std::vector<uint64_t> pairs = view.pairs;
  for (int x = (int)pairs.size() - 1; x > 0; x--) std::swap(pairs[x], pairs[below(x + 1)]);
  std::vector<unsigned char> kept(pairs.size(), 1);
  long long to_remove = std::llround(removed * (double)pairs.size());
  for (size_t e = 0; e < pairs.size() && to_remove > 0; e++) {
    const int u = (int)(pairs[e] >> 32), v = (int)(pairs[e] & 0xffffffffu);
    if (degree[u] < 2 || degree[v] < 2) continue;
    kept[e] = 0, degree[u]--, degree[v]--, to_remove--;
  }
  std::unordered_map<uint64_t, bool> present;
  for (uint64_t key : view.pairs) present[key] = true;
  for (size_t e = 0; e < pairs.size(); e++)
    if (kept[e]) copy.edges.emplace_back((int)(pairs[e] >> 32), (int)(pairs[e] & 0xffffffffu));
  long long to_add = std::llround(added * (double)pairs.size());
  const long long room = (long long)n * (n - 1) / 2 - (long long)pairs.size();
  if (to_add > room) {
    tv_error("The base network has room for %lld more edges, not %lld.", room, to_add);
    tv_quit(1);
  }
  while (to_add > 0) {
    const int u = (int)below(n), v = (int)below(n);
    if (u == v || present.count(graph_pair_key(u, v))) continue;
    present[graph_pair_key(u, v)] = true;
    copy.edges.emplace_back(u, v);
    to_add--;
  }
  for (auto& e : copy.edges) {
    e.first = copy.image[e.first], e.second = copy.image[e.second];
    if (rng.next() & 1) std::swap(e.first, e.second);
  }
  return copy;
}

std::string multi_clusters_text(const multi_problem& p, const multi_assignment& a,
                                const std::vector<std::string>& names) {
  const int k = static_cast<int>(p.networks.size());
  std::vector<std::vector<int>> at(k, std::vector<int>(p.slots, -1));
  for (int i = 0; i < k; i++)
    for (size_t u = 0; u < a[i].size(); u++) at[i][a[i][u]] = static_cast<int>(u);
  std::string out = "cluster";
  for (const std::string& name : names) out += "\t" + name;
  out += "\n";
  for (int x = 0; x < p.slots; x++) {
    bool used = false;
    for (int i = 0; i < k; i++) used |= at[i][x] >= 0;
    if (!used) continue;
    out += "C" + std::to_string(x + 1);
    for (int i = 0; i < k; i++)
      out += std::string("\t") + (at[i][x] < 0 ? "-" : graph_find_vertex_name(p.networks[i], at[i][x]));
    out += "\n";
  }
  return out;
}
