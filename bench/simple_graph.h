// The plain edge set and the seeded draws the benchmark generators build
// their networks with (large_pair.cpp, planted_pair.cpp).
#ifndef TAVRO_BENCH_SIMPLE_GRAPH_H
#define TAVRO_BENCH_SIMPLE_GRAPH_H

#include <algorithm>
#include <cstdint>
#include <random>
#include <unordered_set>
#include <utility>
#include <vector>

// mt19937_64 is fixed by the standard; the distributions are not, so the
// draws are mapped here.
struct rng {
  std::mt19937_64 engine;
  explicit rng(std::uint64_t seed) : engine(seed) {}
  // n must be above 0. The result is a remainder, from 0 to n - 1.
  int below(int n) { return static_cast<int>(engine() % static_cast<std::uint64_t>(n)); }
  // The top 53 bits scaled by 2^-53 fill a double exactly and give 0 <= x < 1, so chance(0) is
  // never true and chance(1) always is.
  double unit() { return static_cast<double>(engine() >> 11) * 0x1.0p-53; }
  bool chance(double p) { return unit() < p; }
};

// The three containers describe the same edges and must change together, through add and
// remove_at.
struct simple_graph {
  std::vector<std::vector<int>> adjacent;
  std::vector<std::pair<int, int>> edges;
  std::unordered_set<std::uint64_t> present;

  explicit simple_graph(int n) : adjacent(n) { present.reserve(1 << 18); }
  // The smaller node goes in the high half, so (5, 2) and (2, 5) share one key.
  static std::uint64_t key(int a, int b) {
    if (a > b) std::swap(a, b);
    return (static_cast<std::uint64_t>(a) << 32) | static_cast<std::uint32_t>(b);
  }
  int size() const { return static_cast<int>(adjacent.size()); }
  int degree(int v) const { return static_cast<int>(adjacent[v].size()); }
  bool has(int a, int b) const { return present.count(key(a, b)) != 0; }
  bool add(int a, int b) {
    if (a == b || !present.insert(key(a, b)).second) return false;
    adjacent[a].push_back(b);
    adjacent[b].push_back(a);
    edges.emplace_back(a, b);
    return true;
  }
  // Fills each gap with the last element, which avoids shifting but changes the order of edges and
  // neighbours. The lookups succeed because add stores both directions.
  void remove_at(size_t e) {
    const auto [a, b] = edges[e];
    present.erase(key(a, b));
    auto drop = [](std::vector<int>& list, int x) {
      *std::find(list.begin(), list.end(), x) = list.back();
      list.pop_back();
    };
    drop(adjacent[a], b);
    drop(adjacent[b], a);
    edges[e] = edges.back();
    edges.pop_back();
  }
};

#endif
