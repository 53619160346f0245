// Simulated annealing over an alignment's permutation. Each chain keeps the
// conserved-pair count P, the induced count I (edges of Network 2 among the
// image nodes) and the node-score sum up to date per move, so a move costs
// time proportional to the degrees of the nodes it touches instead of a full
// rescoring.
#include "polish.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "carrier.h"
#include "tavrouimain.h"
#include "utils.h"

namespace {

// Tuning of the search, measured on the real networks of the quality script
// (compile-time so that experiments can override them).
#ifndef TAVRO_POLISH_GUIDED_PERCENT
#define TAVRO_POLISH_GUIDED_PERCENT 25
#endif
#ifndef TAVRO_POLISH_ACCEPT_START
#define TAVRO_POLISH_ACCEPT_START 0.5
#endif
#ifndef TAVRO_POLISH_ACCEPT_END
#define TAVRO_POLISH_ACCEPT_END 1e-5
#endif
// Membership in Network 2 as bit rows while N2 x N2 bits stay within this.
constexpr uint64_t kBitRowBudgetBytes = 64ull << 20;

uint64_t splitmix64(uint64_t& x) {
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

[[noreturn]] void out_of_memory() {
  tv_error("Error allocating polish space. Not enough memory?");
  tv_quit(1);
}

// Distinct pairs {lo, hi}, lo < hi, of a network; self-loops left out.
std::vector<uint64_t> distinct_pairs(const graph* g, const char* which) {
  std::vector<uint64_t> pairs;
  pairs.reserve(g->edges.size());
  int n = g->n_vertices;
  for (int i = 0; i < g->n_edges; i++) {
    const edge* e = g->edges[i];
    int a = e->vertex1, b = e->vertex2;
    if (a < 0 || b < 0 || a >= n || b >= n) {
      tv_error("Edge %d of %s joins a node that does not exist.", i, which);
      tv_quit(1);
    }
    if (a == b) continue;
    if (a > b) std::swap(a, b);
    pairs.push_back(((uint64_t)a << 32) | (uint64_t)b);
  }
  std::sort(pairs.begin(), pairs.end());
  pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
  return pairs;
}

void build_adjacency(const std::vector<uint64_t>& pairs, int n, std::vector<int>& start,
                     std::vector<int>& adj) {
  start.assign(n + 1, 0);
  for (uint64_t p : pairs) {
    start[(p >> 32) + 1]++;
    start[(p & 0xffffffffu) + 1]++;
  }
  for (int v = 0; v < n; v++) start[v + 1] += start[v];
  adj.resize(start[n]);
  std::vector<int> fill(start.begin(), start.end() - 1);
  for (uint64_t p : pairs) {
    int a = (int)(p >> 32), b = (int)(p & 0xffffffffu);
    adj[fill[a]++] = b;
    adj[fill[b]++] = a;
  }
}

// Constant-time membership of node pairs: bit rows while N x N bits fit the
// budget, otherwise an open-addressing hash of the pairs.
struct pair_set {
  bool use_bits = false;
  size_t row_words = 0;
  std::vector<uint64_t> bits;
  std::vector<uint64_t> table;  // 0 = empty slot (no pair has key 0: a < b)
  uint64_t mask = 0;

  static uint64_t key(int a, int b) {
    if (a > b) std::swap(a, b);
    return ((uint64_t)a << 32) | (uint64_t)b;
  }
  static uint64_t slot_of(uint64_t k) { return (k * 0x9e3779b97f4a7c15ull) >> 20; }

  bool has(int a, int b) const {
    if (use_bits) return (bits[(size_t)a * row_words + ((unsigned)b >> 6)] >> (b & 63)) & 1;
    if (a == b) return false;
    uint64_t k = key(a, b);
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

// The read-only part shared by all chains.
struct networks {
  int n1 = 0, n2 = 0;
  long long e1 = 0;  // distinct pairs of Network 1
  std::vector<int> start1, adj1, start2, adj2;
  std::vector<int> active1;  // nodes of Network 1 with at least one neighbour
  pair_set in1, in2;
  int measure = 2;
  bool has_sim = false;
  double alpha = 1;
  const float* sim = nullptr;

  bool edge1(int a, int b) const { return in1.has(a, b); }
  bool edge2(int a, int b) const { return in2.has(a, b); }
  int degree1(int u) const { return start1[u + 1] - start1[u]; }
  int degree2(int v) const { return start2[v + 1] - start2[v]; }

  void build(const alignment* a, const carrier* context, bool hashed_pairs = false) {
    n1 = a->domain->n_vertices;
    n2 = a->range->n_vertices;
    std::vector<uint64_t> p1 = distinct_pairs(a->domain, "Network 1");
    std::vector<uint64_t> p2 = distinct_pairs(a->range, "Network 2");
    e1 = (long long)p1.size();
    build_adjacency(p1, n1, start1, adj1);
    build_adjacency(p2, n2, start2, adj2);
    for (int u = 0; u < n1; u++)
      if (start1[u + 1] > start1[u]) active1.push_back(u);
    in1.build(p1, n1, hashed_pairs);
    in2.build(p2, n2, hashed_pairs);
    measure = context->edge_measure;
    has_sim = context->has_node_scores && context->node_scores;
    alpha = context->alpha;
    sim = context->node_scores;
  }

  // The run's fitness from the counts; a zero denominator gives 0.
  double fitness(long long p, long long induced, double node_sum) const {
    double edge_part;
    if (measure == 0) {
      edge_part = e1 ? (double)p / (double)e1 : 0.0;
    } else if (measure == 1) {
      edge_part = induced ? (double)p / (double)induced : 0.0;
    } else {
      long long u = e1 + induced - p;
      edge_part = u ? (double)p / (double)u : 0.0;
    }
    if (!has_sim) return edge_part;
    return alpha * edge_part + (1 - alpha) * (n1 ? node_sum / n1 : 0.0);
  }

  float similarity(int u, int v) const { return sim[(size_t)u * n2 + v]; }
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
    guided_ = !net.active1.empty() && !net.adj2.empty();
    // Change moves in proportion to the free nodes there are to move to.
    int free_nodes = net.n2 - net.n1;
    p_change_ = free_nodes == 0 ? 0.0 : net.n1 < 2 ? 1.0
                                                  : std::min(0.5, 4.0 * free_nodes / net.n2 + 0.1);
    change_cut_ = (uint32_t)(p_change_ * 65536);
    guided_cut_ = (uint32_t)(TAVRO_POLISH_GUIDED_PERCENT * 65536 / 100);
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
};

struct chain_result {
  std::vector<int> perm;
  double fitness = 0;
  long long conserved = 0, induced = 0;
  double node_sum = 0;
  long long moves = 0;
};


// Temperatures from the spread of the fitness changes of moves drawn at the
// start: the scale is the median size of the changes of the moves that
// change the conserved count or the node score (moves that only change the
// induced count change an S3 with few conserved pairs by next to nothing and
// must not set it; a few moves of hubs must not either). A move that costs
// that much is accepted with probability kAcceptStart at first and
// kAcceptEnd at the end. No change at all leaves a greedy search (0, 0).
void calibrate(chain& c, double& t_start, double& t_end) {
  const int samples = 20000;
  std::vector<double> spread, any;
  spread.reserve(samples);
  long long dp, di;
  double dn;
  double current = c.fitness();
  for (int s = 0; s < samples; s++) {
    move m = c.propose();
    c.delta(m, dp, di, dn);
    double d = std::fabs(c.fitness_after(dp, di, dn) - current);
    if (d == 0) continue;
    if (dp != 0 || dn != 0)
      spread.push_back(d);
    else
      any.push_back(d);
  }
  if (spread.empty()) spread.swap(any);
  t_start = t_end = 0;
  if (spread.empty()) return;
  std::nth_element(spread.begin(), spread.begin() + spread.size() / 2, spread.end());
  double scale = spread[spread.size() / 2];
  t_start = scale / std::log(1 / TAVRO_POLISH_ACCEPT_START);
  t_end = scale / std::log(1 / TAVRO_POLISH_ACCEPT_END);
}

using steady = std::chrono::steady_clock;

// What the chains share while they run: each one's best fitness, for the
// progress report that chain 0 makes.
struct run_board {
  std::vector<std::atomic<double>> best;
  const std::function<void(double, double, double)>* progress = nullptr;
  explicit run_board(int chains) : best(chains) {}
  double overall() const {
    double b = best[0].load(std::memory_order_relaxed);
    for (const auto& x : best) b = std::max(b, x.load(std::memory_order_relaxed));
    return b;
  }
};

// Geometric cooling from t_start to t_end over the budget. S3 and ICS are
// ratios, so what one conserved pair is worth grows as the alignment gets
// better: the temperature follows that worth, measured against the start.
chain_result run_chain(chain& c, long long iterations, double seconds, run_board& board,
                       int index) {
  steady::time_point started = steady::now();
  const bool reports = index == 0 && board.progress && *board.progress;
  double next_report = 0.25;
  double t_start, t_end;
  calibrate(c, t_start, t_end);
  double log_ratio = t_start > 0 && t_end > 0 ? std::log(t_end / t_start) : 0.0;
  const double unit_start = c.pair_worth();

  chain_result best;
  auto snapshot = [&] {
    best.perm = c.perm();
    best.conserved = c.conserved();
    best.induced = c.induced();
    best.node_sum = c.node_sum();
  };
  double current = c.fitness();
  best.fitness = current;
  board.best[index].store(current, std::memory_order_relaxed);
  bool at_best = true;  // the chain stands on the best state seen; best.perm is stale
  double temperature = t_start;
  long long it = 0;
  long long dp, di;
  double dn;
  for (;; it++) {
    if (iterations > 0 && it >= iterations) break;
    if ((it & 1023) == 0) {
      if (tv_stop_requested()) break;
      double progress;
      double elapsed = 0;
      if (iterations > 0) {
        progress = (double)it / iterations;
        if (reports) elapsed = std::chrono::duration<double>(steady::now() - started).count();
      } else {
        elapsed = std::chrono::duration<double>(steady::now() - started).count();
        if (elapsed >= seconds) break;
        progress = elapsed / seconds;
      }
      board.best[index].store(best.fitness, std::memory_order_relaxed);
      if (reports && elapsed >= next_report && progress > 0) {
        next_report = elapsed + 0.25;
        (*board.progress)(elapsed, iterations > 0 ? elapsed / progress : seconds,
                          board.overall());
      }
      double worth = 1;
      if (unit_start > 0) worth = std::min(4.0, std::max(0.25, c.pair_worth() / unit_start));
      temperature = t_start * std::exp(log_ratio * progress) * worth;
    }
    move m = c.propose();
    c.delta(m, dp, di, dn);
    double next = c.fitness_after(dp, di, dn);
    double d = next - current;
    if (d >= 0 || (temperature > 0 && d > -40 * temperature &&
                   c.rng().unit() < std::exp(d / temperature))) {
      if (d < 0 && at_best) {
        snapshot();
        at_best = false;
      }
      c.apply(m, dp, di, dn);
      current = next;
      if (current > best.fitness) {
        best.fitness = current;
        at_best = true;
      }
    }
  }
  if (at_best) snapshot();
  best.moves = it;
  return best;
}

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

uint64_t chain_seed(unsigned int seed, int index) {
  uint64_t x = ((uint64_t)seed << 20) ^ (uint64_t)index;
  return splitmix64(x);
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
    if (!budget || !chain::has_moves(net)) return result;

    int threads = std::max(1, options.threads);
    std::vector<chain_result> results(threads);
    run_board board(threads);
    board.progress = &options.progress;
    run_workers(threads, [&](int t) {
      try {
        chain c(net, original, chain_seed(options.seed, t));
        results[t] = run_chain(c, options.iterations, options.seconds, board, t);
      } catch (const std::bad_alloc&) {
        out_of_memory();
      }
    });
    int winner = 0;
    for (int t = 0; t < threads; t++) {
      result.moves += results[t].moves;
      if (results[t].fitness > results[winner].fitness) winner = t;
    }
    const chain_result& best = results[winner];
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
