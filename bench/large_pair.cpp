#include "large_pair.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <utility>
#include <vector>

#include "graph.h"
#include "simple_graph.h"

namespace {

// Adds an edge that closes a triangle a-b-c, a found through a random edge so
// that well-connected nodes gain most; false when the draw gives none.
bool close_triangle(simple_graph& g, rng& r) {
  const auto [x, y] = g.edges[r.below(static_cast<int>(g.edges.size()))];
  const int a = r.chance(0.5) ? x : y, b = a == x ? y : x;
  const int c = g.adjacent[b][r.below(g.degree(b))];
  return g.add(a, c);
}

// Settles the edge count exactly: extra edges are removed (never a node's
// last one), missing ones added by closing triangles.
void settle(simple_graph& g, int target, rng& r) {
  const int n = static_cast<int>(g.adjacent.size());
  long long attempts = 0;
  const long long limit = 200LL * (target + n) + 1000000;
  while (static_cast<int>(g.edges.size()) > target) {
    if (++attempts > limit) throw std::runtime_error("large pair: cannot remove edges");
    const size_t e = static_cast<size_t>(r.below(static_cast<int>(g.edges.size())));
    if (g.degree(g.edges[e].first) > 1 && g.degree(g.edges[e].second) > 1) g.remove_at(e);
  }
  while (static_cast<int>(g.edges.size()) < target) {
    if (++attempts > limit) throw std::runtime_error("large pair: cannot add edges");
    close_triangle(g, r);
  }
}

// Duplication and divergence from a 4-cycle: each new node copies the edges
// of a random older node, each with a chance set so that the count heads
// for `target`, and links to that node itself now and then (always when it
// copied nothing, so no node is left alone).
simple_graph duplication_divergence(int n, int target, rng& r) {
  simple_graph g(n);
  const int start = std::min(n, 4);
  for (int v = 0; v + 1 < start; ++v) g.add(v, v + 1);
  if (start == 4) g.add(3, 0);
  constexpr double link_parent = 0.3;
  for (int v = start; v < n; ++v) {
    const int u = r.below(v);
    const double needed = static_cast<double>(target - static_cast<int>(g.edges.size())) / (n - v);
    const double keep = std::clamp((needed - link_parent) / std::max(1, g.degree(u)), 0.05, 0.9);
    const std::vector<int> parent_edges = g.adjacent[u];
    for (int w : parent_edges)
      if (r.chance(keep)) g.add(v, w);
    if (r.chance(link_parent) || g.degree(v) == 0) g.add(v, u);
  }
  settle(g, target, r);
  return g;
}

// The subgraph induced by `nodes` (numbered by their place in it), every
// node given an edge, then grown to `target` edges: mostly closed
// triangles, some links from a well-connected node to any node.
simple_graph densified_sample(const simple_graph& g2, const std::vector<int>& nodes, int target,
                              rng& r) {
  const int n = static_cast<int>(nodes.size());
  std::vector<int> place(g2.adjacent.size(), -1);
  for (int i = 0; i < n; ++i) place[nodes[i]] = i;
  simple_graph g(n);
  for (const auto& [a, b] : g2.edges)
    if (place[a] >= 0 && place[b] >= 0) g.add(place[a], place[b]);
  if (g.edges.empty() && n > 1) g.add(0, 1);
  for (int v = 0; v < n; ++v) {
    while (g.degree(v) == 0) {
      const auto [x, y] = g.edges[r.below(static_cast<int>(g.edges.size()))];
      g.add(v, r.chance(0.5) ? x : y);
    }
  }
  long long attempts = 0;
  const long long limit = 200LL * target + 1000000;
  while (static_cast<int>(g.edges.size()) < target) {
    if (++attempts > limit) throw std::runtime_error("large pair: cannot add edges");
    if (r.chance(0.75)) {
      close_triangle(g, r);
    } else {
      const auto [x, y] = g.edges[r.below(static_cast<int>(g.edges.size()))];
      g.add(r.chance(0.5) ? x : y, r.below(n));
    }
  }
  settle(g, target, r);
  return g;
}

void write_edges(const std::string& path, const simple_graph& g, const std::vector<int>& names,
                 rng& r) {
  std::vector<std::pair<int, int>> lines = g.edges;
  for (size_t k = lines.size(); k > 1; --k)
    std::swap(lines[k - 1], lines[static_cast<size_t>(r.below(static_cast<int>(k)))]);
  std::ofstream out(path, std::ios::binary);
  char line[64];
  for (const auto& [a, b] : lines) {
    const int length = snprintf(line, sizeof line, "p%05d\tp%05d\n", names[a], names[b]);
    out.write(line, length);
  }
  out.close();
  if (!out) throw std::runtime_error("large pair: cannot write " + path);
}

}  // namespace

large_pair_files large_pair_write(const std::string& dir, const large_pair_sizes& sizes,
                                  std::uint64_t seed) {
  if (sizes.n1 < 2 || sizes.n1 > sizes.n2 || sizes.e1 < sizes.n1 / 2 || sizes.e2 < sizes.n2 / 2)
    throw std::runtime_error("large pair: sizes out of range");
  rng r(seed);
  const simple_graph g2 = duplication_divergence(sizes.n2, sizes.e2, r);

  std::vector<int> order(sizes.n2);
  for (int v = 0; v < sizes.n2; ++v) order[v] = v;
  for (int k = sizes.n2; k > 1; --k) std::swap(order[k - 1], order[r.below(k)]);
  std::vector<int> sample(order.begin(), order.begin() + sizes.n1);
  std::sort(sample.begin(), sample.end());
  const simple_graph g1 = densified_sample(g2, sample, sizes.e1, r);

  // Network 1's nodes keep the names of the Network 2 nodes they came from.
  std::vector<int> names2(sizes.n2);
  for (int v = 0; v < sizes.n2; ++v) names2[v] = v + 1;
  std::vector<int> names1(sizes.n1);
  for (int i = 0; i < sizes.n1; ++i) names1[i] = sample[i] + 1;

  large_pair_files files{dir + "/large1.el", dir + "/large2.el"};
  write_edges(files.network1, g1, names1, r);
  write_edges(files.network2, g2, names2, r);
  return files;
}

std::pair<graph*, graph*> large_pair_read() {
  char pattern[] = "/tmp/tavro-large-XXXXXX";
  const char* dir = mkdtemp(pattern);
  if (!dir) throw std::runtime_error("large pair: no temporary directory");
  std::error_code ignored;
  try {
    const large_pair_files files = large_pair_write(dir);
    graph* g1 = graph_read(files.network1.c_str());
    graph* g2 = graph_read(files.network2.c_str());
    std::filesystem::remove_all(dir, ignored);
    return {g1, g2};
  } catch (...) {
    std::filesystem::remove_all(dir, ignored);
    throw;
  }
}
