// Seed and extend: a start for the polish that maps whole neighbourhoods
// consistently, where a random start leaves a large pair with nothing right
// to extend from. One pair of well-connected nodes with like neighbourhoods
// is matched first; then, again and again, the unmapped node of Network 1
// with the most mapped neighbours goes to the free node of Network 2
// adjacent to the most of their images (the edges it conserves at once).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <queue>
#include <string>
#include <utility>
#include <vector>

#include "graph.h"
#include "permutation.h"
#include "polish.h"
#include "tavrouimain.h"

namespace {

// Mapped neighbours that vote for one node's image, the ones of least image
// degree first: they say the most and cost the least, so a hub costs what
// any node costs.
constexpr int kVoters = 64;
// Bins of the neighbour-degree signature (powers of two).
constexpr int kBins = 12;
// Free nodes of Network 2, the best connected first, a new seed is chosen among.
constexpr int kSeedCandidates = 64;

struct side {
  const int* start;
  const int* adj;
  int n;
  int degree(int v) const { return start[v + 1] - start[v]; }
};

// Where a node's neighbours sit by degree, as shares: two nodes with like
// neighbourhoods have like signatures whatever their names.
std::vector<float> signatures(const side& g) {
  std::vector<float> sig((size_t)g.n * kBins, 0.0f);
  for (int v = 0; v < g.n; v++) {
    const int d = g.degree(v);
    if (d == 0) continue;
    float* s = &sig[(size_t)v * kBins];
    for (int e = g.start[v]; e < g.start[v + 1]; e++) {
      const int b = std::min(kBins - 1, (int)std::log2((double)g.degree(g.adj[e])));
      s[b] += 1.0f / (float)d;
    }
  }
  return sig;
}

double log_degree_gap(int d1, int d2) { return std::fabs(std::log((d1 + 1.0) / (d2 + 1.0))); }

class extender {
 public:
  extender(const side& g1, const side& g2) : g1_(g1), g2_(g2) {
    image_.assign(g1.n, -1);
    owner_.assign(g2.n, -1);
    mapped_around_.assign(g1.n, 0);
    votes_.assign(g2.n, 0);
    sig1_ = signatures(g1);
    sig2_ = signatures(g2);
    by_degree2_.resize(g2.n);
    for (int v = 0; v < g2.n; v++) by_degree2_[v] = v;
    std::stable_sort(by_degree2_.begin(), by_degree2_.end(),
                     [&](int a, int b) { return g2.degree(a) > g2.degree(b); });
    by_degree1_.resize(g1.n);
    for (int u = 0; u < g1.n; u++) by_degree1_[u] = u;
    std::stable_sort(by_degree1_.begin(), by_degree1_.end(),
                     [&](int a, int b) { return g1.degree(a) > g1.degree(b); });
  }

  // Image of every node of Network 1 (all distinct).
  std::vector<int> run() {
    size_t next_seed = 0;
    for (;;) {
      while (next_seed < by_degree1_.size() && image_[by_degree1_[next_seed]] >= 0) next_seed++;
      if (next_seed == by_degree1_.size()) break;
      const int u = by_degree1_[next_seed];
      if (g1_.degree(u) == 0) break;  // the rest have no neighbours to extend along
      const int y = seed_image(u);
      if (y < 0) break;
      map(u, y);
      extend();
    }
    // What no neighbour placed: by degree, the best connected first.
    size_t cursor = 0;
    for (int u : by_degree1_) {
      if (image_[u] >= 0) continue;
      while (owner_[by_degree2_[cursor]] >= 0) cursor++;
      map(u, by_degree2_[cursor]);
    }
    return image_;
  }

 private:
  void map(int u, int y) {
    image_[u] = y;
    owner_[y] = u;
    for (int e = g1_.start[u]; e < g1_.start[u + 1]; e++) {
      const int w = g1_.adj[e];
      if (image_[w] >= 0) continue;
      mapped_around_[w]++;
      queue_.emplace(key(w), w);
    }
  }

  // Most mapped neighbours first, then the best connected, then the lowest number.
  uint64_t key(int u) const {
    return ((uint64_t)mapped_around_[u] << 40) | ((uint64_t)g1_.degree(u) << 20) |
           (uint64_t)(0xfffff - (u & 0xfffff));
  }

  void extend() {
    while (!queue_.empty()) {
      const auto [k, u] = queue_.top();
      queue_.pop();
      if (image_[u] >= 0 || k != key(u)) continue;  // placed, or an older entry
      const int y = voted_image(u);
      if (y >= 0) map(u, y);
    }
  }

  // How far apart two nodes' degrees and neighbour signatures are.
  double distance(int u, int y) const {
    const float* s1 = &sig1_[(size_t)u * kBins];
    const float* s2 = &sig2_[(size_t)y * kBins];
    double d = log_degree_gap(g1_.degree(u), g2_.degree(y));
    for (int b = 0; b < kBins; b++) d += std::fabs((double)s1[b] - s2[b]);
    return d;
  }

  // The free node adjacent to the most images of u's mapped neighbours
  // (of at most kVoters of them); of equals, the one whose degree and
  // neighbour signature are nearest u's. -1 when every such node is taken.
  int voted_image(int u) {
    voters_.clear();
    for (int e = g1_.start[u]; e < g1_.start[u + 1]; e++)
      if (image_[g1_.adj[e]] >= 0) voters_.push_back(image_[g1_.adj[e]]);
    if ((int)voters_.size() > kVoters) {
      std::nth_element(
          voters_.begin(), voters_.begin() + kVoters, voters_.end(), [&](int a, int b) {
            return g2_.degree(a) != g2_.degree(b) ? g2_.degree(a) < g2_.degree(b) : a < b;
          });
      voters_.resize(kVoters);
    }
    touched_.clear();
    for (int x : voters_)
      for (int e = g2_.start[x]; e < g2_.start[x + 1]; e++) {
        const int y = g2_.adj[e];
        if (owner_[y] >= 0) continue;
        if (votes_[y]++ == 0) touched_.push_back(y);
      }
    int best = -1, most = 0, equals = 0;
    for (int y : touched_) {
      if (votes_[y] > most) most = votes_[y], equals = 0;
      if (votes_[y] == most) equals++;
    }
    double nearest = 0;
    for (int y : touched_) {
      if (votes_[y] != most) continue;
      const double g = equals == 1 ? 0 : distance(u, y);
      if (best < 0 || g < nearest) best = y, nearest = g;
    }
    for (int y : touched_) votes_[y] = 0;
    return best;
  }

  // A free node of Network 2 for u to start a new neighbourhood from: of the
  // kSeedCandidates best connected free ones, the one whose degree and
  // neighbour signature are nearest u's.
  int seed_image(int u) {
    int best = -1;
    double nearest = 0;
    int seen = 0;
    for (size_t k = seed_cursor_; k < by_degree2_.size() && seen < kSeedCandidates; k++) {
      const int y = by_degree2_[k];
      if (owner_[y] >= 0) {
        if (k == seed_cursor_) seed_cursor_++;
        continue;
      }
      seen++;
      const double dist = distance(u, y);
      if (best < 0 || dist < nearest) best = y, nearest = dist;
    }
    return best;
  }

  const side g1_, g2_;
  std::vector<int> image_, owner_, mapped_around_, votes_;
  std::vector<float> sig1_, sig2_;
  std::vector<int> by_degree1_, by_degree2_;
  size_t seed_cursor_ = 0;
  std::vector<int> voters_, touched_;
  std::priority_queue<std::pair<uint64_t, int>> queue_;
};

}  // namespace

const std::vector<std::string>& polish_start_names() {
  static const std::vector<std::string> names = {"random", "extend"};
  return names;
}

bool polish_start_make(alignment* a, const std::string& name) {
  if (name == "extend") {
    polish_start_extend(a);
    return true;
  }
  alignment_randomize(a);
  return false;
}

void polish_start_extend(alignment* a) {
  const graph_view& view1 = graph_view_of(a->domain, "Network 1");
  const graph_view& view2 = graph_view_of(a->range, "Network 2");
  const side g1{view1.start.data(), view1.adj.data(), a->domain->n_vertices};
  const side g2{view2.start.data(), view2.adj.data(), a->range->n_vertices};
  if (g1.n > g2.n) {
    tv_error("Network 1 has more nodes than Network 2: nothing to extend.");
    tv_quit(1);
  }
  const std::vector<int> image = extender(g1, g2).run();
  std::vector<int>& values = a->perm->values;
  values.assign(image.begin(), image.end());
  std::vector<unsigned char> used(g2.n, 0);
  for (int y : image) used[y] = 1;
  for (int y = 0; y < g2.n; y++)
    if (!used[y]) values.push_back(y);
  a->perm->degree = g2.n;
  a->computed = 0;
}
