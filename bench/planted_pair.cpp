/*
 * Random networks are built in memory as simple_graph values, then written as edge lists, or
 * copied with noise, renamed and written with the mapping between old and new names. The
 * generating and writing functions start their own rng from the seed they are given, so the order
 * of draws is part of the output: an extra or moved draw changes all that follows. Conditions that
 * cannot be met are refused up front where a formula shows it, and otherwise by a cap on attempts
 * in the copy and the heavy-tailed generator. The peeling at the end uses no randomness and works
 * on a graph_view.
 */
#include "planted_pair.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <set>
#include <stdexcept>
#include <utility>

#include "graph.h"

namespace {

template <typename T>
void shuffle(std::vector<T>& items, rng& r) {
  // Fisher-Yates from the back: slot k-1 swaps with one of slots 0 to k-1. std::shuffle may order
  // items differently between standard libraries, which would break the promise of equal bytes on
  // every machine.
  for (size_t k = items.size(); k > 1; --k)
    std::swap(items[k - 1], items[static_cast<size_t>(r.below(static_cast<int>(k)))]);
}

void check_written(std::ofstream& out, const std::string& path) {
  // Closing flushes the buffer, so a write that fails only then still shows in the stream state; a
  // failed open shows here too.
  out.close();
  if (!out) throw std::runtime_error("planted pair: cannot write " + path);
}

// A node at distance 2 from a in g1, found by two steps from a through a
// neighbour; -1 when the draw gives a neighbour of a or a itself.
int two_steps(const simple_graph& g1, int a, rng& r) {
  // Without a neighbour there is nothing to draw from. The second step needs no such test, since b
  // has at least a as a neighbour.
  if (g1.degree(a) == 0) return -1;
  const int b = g1.adjacent[a][r.below(g1.degree(a))];
  const int c = g1.adjacent[b][r.below(g1.degree(b))];
  return c == a || g1.has(a, c) ? -1 : c;
}

}  // namespace

void planted_write_network(const std::string& path, const simple_graph& g,
                           const std::vector<std::string>& names, std::uint64_t seed) {
  rng r(seed);
  std::vector<std::pair<int, int>> lines = g.edges;
  shuffle(lines, r);
  std::ofstream out(path, std::ios::binary);
  for (auto [a, b] : lines) {
    if (r.chance(0.5)) std::swap(a, b);
    out << names[a] << '\t' << names[b] << '\n';
  }
  check_written(out, path);
}

planted_counts planted_copy_write(const simple_graph& g1, const std::vector<std::string>& names1,
                                  const planted_noise& noise, const std::string& network2,
                                  const std::string& truth, const std::string& prefix,
                                  std::uint64_t seed) {
  const int n = g1.size();
  const long long e1 = static_cast<long long>(g1.edges.size());
  const int to_remove = static_cast<int>(std::llround(e1 * noise.removed));
  const int to_add = static_cast<int>(std::llround(e1 * noise.added));
  // n nodes need at least n / 2 edges for each to keep one, and added edges need free pairs. With
  // 10 nodes and 20 edges, at most 15 can go and 25 can come. Passing does not prove the removal
  // possible; the attempt limit covers the rest.
  if (n < 2 || noise.added < 0 || noise.removed < 0 || to_remove > e1 - n / 2 ||
      static_cast<double>(n) * (n - 1) / 2 - static_cast<double>(e1) < to_add)
    throw std::runtime_error("planted pair: noise shares out of range");
  rng r(seed);
  simple_graph g2(n);
  for (const auto& [a, b] : g1.edges) g2.add(a, b);

  planted_counts counts{n, 0, 0, 0};
  const long long limit = 1000LL * (to_add + to_remove) + 1000000;
  long long attempts = 0;
  while (counts.removed < to_remove) {
    if (++attempts > limit) throw std::runtime_error("planted pair: cannot remove edges");
    const size_t e = static_cast<size_t>(r.below(static_cast<int>(g2.edges.size())));
    // The degrees are those of g2 as it stands now, not of g1, because earlier removals may have
    // left an end with a single edge.
    if (g2.degree(g2.edges[e].first) > 1 && g2.degree(g2.edges[e].second) > 1) {
      g2.remove_at(e);
      ++counts.removed;
    }
  }
  attempts = 0;
  // With 100 edges to add and a share of a third, 33 are drawn inside groups here and the general
  // loop below adds the other 67. Both loops draw on one attempt count.
  const int in_groups = noise.groups && !noise.groups->empty()
                            ? static_cast<int>(std::llround(to_add * noise.in_groups))
                            : 0;
  while (counts.added < in_groups) {
    if (++attempts > limit) throw std::runtime_error("planted pair: cannot add edges in groups");
    const std::vector<int>& g = (*noise.groups)[r.below(static_cast<int>(noise.groups->size()))];
    const int a = g[r.below(static_cast<int>(g.size()))], b = g[r.below(static_cast<int>(g.size()))];
    // Testing g1 as well as g2 keeps a removed edge from coming back as an added one, which would
    // make both counts wrong.
    if (g1.has(a, b) || !g2.add(a, b)) continue;
    ++counts.added;
  }
  while (counts.added < to_add) {
    if (++attempts > limit) throw std::runtime_error("planted pair: cannot add edges");
    const int a = r.below(n);
    // The steps run over g1, so edges added so far do not bring further pairs within distance 2.
    const int b = noise.near ? two_steps(g1, a, r) : r.below(n);
    if (b < 0 || g1.has(a, b) || !g2.add(a, b)) continue;
    ++counts.added;
  }
  counts.edges = static_cast<int>(g2.edges.size());

  // Names in a random order, so that neither names nor line order in
  // Network 2 say which node of Network 1 a node came from.
  std::vector<int> place(n);
  for (int v = 0; v < n; ++v) place[v] = v;
  shuffle(place, r);
  // The width fits the largest number, n, so the subtraction below cannot wrap. For n = 20000
  // place 41 becomes 00042 after the prefix; a million nodes get seven digits.
  const size_t width = std::max<size_t>(5, std::to_string(n).size());
  std::vector<std::string> names2(n);
  for (int v = 0; v < n; ++v) {
    const std::string number = std::to_string(place[v] + 1);
    names2[v] = prefix + std::string(width - number.size(), '0') + number;
  }
  planted_write_network(network2, g2, names2, r.engine());

  std::ofstream out(truth, std::ios::binary);
  for (int v = 0; v < n; ++v) out << names1[v] << '\t' << names2[v] << '\n';
  check_written(out, truth);
  return counts;
}

simple_graph planted_heavy_tailed(int n, int e, double exponent, int max_degree,
                                  std::uint64_t seed) {
  if (n < 2 || e < n / 2 || static_cast<double>(e) > 0.5 * n * (n - 1) * 0.5 ||
      !(exponent > 2) || max_degree < 2 * e / n || max_degree >= n)
    throw std::runtime_error("planted pair: heavy-tailed sizes out of range");
  // Expected degree of the node of rank i is proportional to (i + shift)^-a
  // with a = 1 / (exponent - 1), which gives the tail P(k) ~ k^-exponent;
  // the shift lowers the largest to max_degree.
  const double power = 1.0 / (exponent - 1);
  // Fills w for the given shift and returns the expected degree of rank 0, the largest. Callers
  // rely on both effects.
  auto weights = [&](double shift, std::vector<double>& w) {
    double sum = 0;
    for (int i = 0; i < n; ++i) sum += w[i] = std::pow(i + 1 + shift, -power);
    return 2.0 * e * w[0] / sum;
  };
  std::vector<double> w(n);
  // A larger shift flattens the weights and lowers the largest degree. Doubling finds a shift that
  // meets the cap, then bisection narrows the range, with high always on the side that meets it.
  double low = 0, high = 1;
  while (weights(high, w) > max_degree) high *= 2;
  for (int step = 0; step < 60; ++step) {
    const double middle = (low + high) / 2;
    (weights(middle, w) > max_degree ? low : high) = middle;
  }
  // The last bisection step may have left w filled for a rejected middle, so it is filled again
  // for high.
  weights(high, w);
  std::vector<double> cumulative(n);
  double sum = 0;
  for (int i = 0; i < n; ++i) cumulative[i] = sum += w[i];
  rng r(seed);
  // Picks a node in proportion to its weight: with weights 3 and 1 the sums are 3 and 4, so x =
  // 2.9 gives node 0 and x = 3 gives node 1. The min covers an x that rounds up to the full sum.
  auto draw = [&] {
    const double x = r.unit() * sum;
    return std::min(n - 1, static_cast<int>(std::upper_bound(cumulative.begin(), cumulative.end(), x) -
                                            cumulative.begin()));
  };

  simple_graph g(n);
  const long long limit = 100LL * e + 1000000;
  long long attempts = 0;
  while (static_cast<int>(g.edges.size()) < e) {
    if (++attempts > limit) throw std::runtime_error("planted pair: cannot draw the edges");
    g.add(draw(), draw());
  }
  // A node without an edge gets one, and an edge between two nodes with
  // others gives way, so the count stays e.
  for (int v = 0; v < n; ++v) {
    if (g.degree(v) > 0) continue;
    int u = draw();
    while (u == v) u = draw();
    g.add(v, u);
    // The edge just added cannot be the one taken, because v has degree 1 until another edge
    // reaches it.
    for (;;) {
      if (++attempts > 2 * limit) throw std::runtime_error("planted pair: cannot settle the edges");
      const size_t k = static_cast<size_t>(r.below(static_cast<int>(g.edges.size())));
      if (g.degree(g.edges[k].first) > 1 && g.degree(g.edges[k].second) > 1) {
        g.remove_at(k);
        break;
      }
    }
  }
  return g;
}

simple_graph planted_complexes(int n, double mean_degree, double inside, double complex_share,
                               std::uint64_t seed, std::vector<std::vector<int>>* complexes) {
  const long long target = std::llround(n * mean_degree / 2);
  if (n < 60 || !(mean_degree >= 2) || target > static_cast<long long>(n) * (n - 1) / 8 ||
      !(inside > 0 && inside <= 1) || !(complex_share >= 0 && complex_share <= 1))
    throw std::runtime_error("planted pair: complex sizes out of range");
  rng r(seed);
  // Weights of a power law with tail exponent 2.5 over the ranks, the ranks
  // shuffled over the nodes; the largest weight about 40 times the median.
  std::vector<int> rank(n);
  // Shuffled ranks spread the hubs over the node numbers, whereas planted_heavy_tailed gives node
  // 0 the largest weight.
  for (int v = 0; v < n; ++v) rank[v] = v;
  shuffle(rank, r);
  std::vector<double> cumulative(n);
  double sum = 0;
  for (int v = 0; v < n; ++v) cumulative[v] = sum += std::pow(rank[v] + 1 + n / 50.0, -1 / 1.5);
  auto draw = [&] {
    const double x = r.unit() * sum;
    return std::min(n - 1, static_cast<int>(std::upper_bound(cumulative.begin(), cumulative.end(), x) -
                                            cumulative.begin()));
  };
  simple_graph g(n);
  complexes->clear();
  const double in_complexes = complex_share * static_cast<double>(target);
  // Counts distinct edges, so pairs shared by overlapping complexes count once. The last complex
  // is finished even if it passes the share; a share of 0 makes none.
  while (static_cast<double>(g.edges.size()) < in_complexes) {
    const double u = r.unit();
    // The cube favours small sizes: u = 0.5 gives 5 + 3 = 8 members, u = 0.9 gives 5 + 18 = 23.
    const int size = 5 + static_cast<int>(25 * u * u * u);
    std::vector<int> members;
    std::vector<char> in(n, 0);
    while (static_cast<int>(members.size()) < size) {
      // Half the members by weight (hubs in many complexes), half uniform.
      const int v = r.chance(0.5) ? draw() : r.below(n);
      if (!in[v]) in[v] = 1, members.push_back(v);
    }
    for (size_t i = 0; i < members.size(); ++i)
      for (size_t j = i + 1; j < members.size(); ++j)
        if (r.chance(inside)) g.add(members[i], members[j]);
    // Sorting comes after the pairs are drawn; doing it earlier would match the draws to other
    // pairs and change the network.
    std::sort(members.begin(), members.end());
    complexes->push_back(std::move(members));
  }
  while (static_cast<long long>(g.edges.size()) < target) g.add(draw(), draw());
  // Unlike in planted_heavy_tailed no edge gives way here, so the total can end above target.
  for (int v = 0; v < n; ++v) {
    if (g.degree(v) > 0) continue;
    int u = draw();
    while (u == v) u = draw();
    g.add(v, u);
  }
  return g;
}

std::vector<int> planted_densest_part(const graph_view& view, int size) {
  const int n = view.n_vertices;
  std::vector<int> degree(n);
  std::set<std::pair<int, int>> queue;  // (degree, node): ties go by node number
  for (int v = 0; v < n; ++v) queue.emplace(degree[v] = view.degree(v), v);
  std::vector<char> alive(n, 1);
  // A size of n or more peels nothing.
  for (int left = n; left > size && !queue.empty(); --left) {
    const int v = queue.begin()->second;
    queue.erase(queue.begin());
    alive[v] = 0;
    for (int k = view.start[v]; k < view.start[v + 1]; ++k) {
      const int u = view.adj[k];
      if (!alive[u]) continue;
      // The entry must be erased under its old degree before the decrement, or a stale one would
      // stay in the queue and the node could be peeled twice.
      queue.erase({degree[u], u});
      queue.emplace(--degree[u], u);
    }
  }
  // The largest connected piece of what is left (the first found on ties).
  std::vector<int> piece(n, -1), best;
  for (int s = 0; s < n; ++s) {
    if (!alive[s] || piece[s] >= 0) continue;
    std::vector<int> members{s};
    piece[s] = s;
    // members is both the result and the queue of a breadth-first search; it grows while it is
    // read, hence the index instead of iterators.
    for (size_t i = 0; i < members.size(); ++i) {
      const int v = members[i];
      for (int k = view.start[v]; k < view.start[v + 1]; ++k) {
        const int u = view.adj[k];
        if (alive[u] && piece[u] < 0) {
          piece[u] = s;
          members.push_back(u);
        }
      }
    }
    // Only the largest piece is kept, so the result can be smaller than size: 1000 nodes left in
    // pieces of 700 and 300 give 700.
    if (members.size() > best.size()) best = std::move(members);
  }
  std::sort(best.begin(), best.end());
  return best;
}
