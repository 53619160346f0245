// Pairs with a known answer: Network 2 is Network 1 with nodes renamed and
// some edges added (and removed), the true mapping written beside them, so
// that `tavro-cli score --truth` can tell how much of it a search recovers.
// Every file is the same bytes on every machine for a given seed.
#ifndef TAVRO_BENCH_PLANTED_PAIR_H
#define TAVRO_BENCH_PLANTED_PAIR_H

#include <cstdint>
#include <string>
#include <vector>

#include "simple_graph.h"

struct graph_view;

struct planted_noise {
  double added = 0.10;    // extra edges, as a share of Network 1's edges
  double removed = 0.0;   // Network 1's edges left out of the copy, as a share
  bool near = false;      // extra edges join nodes at distance 2 in Network 1
  // With groups (complexes), this share of the extra edges joins two
  // members of one group that Network 1 leaves apart.
  const std::vector<std::vector<int>>* groups = nullptr;
  double in_groups = 0;
};

struct planted_counts {
  int nodes = 0, edges = 0, added = 0, removed = 0;
};

// Writes g as an edge list with the given names, lines shuffled and each pair
// in a random direction.
void planted_write_network(const std::string& path, const simple_graph& g,
                           const std::vector<std::string>& names, std::uint64_t seed);

// Writes the noisy copy of g1 to `network2` (nodes named PREFIX00001 ... in
// a random order) and the true mapping to `truth` ('name1<TAB>name2' lines).
// Removal never takes a node's last edge, so both networks have every node;
// added edges are pairs absent from g1. Throws std::runtime_error when the
// shares cannot be met or a file cannot be written.
planted_counts planted_copy_write(const simple_graph& g1, const std::vector<std::string>& names1,
                                  const planted_noise& noise, const std::string& network2,
                                  const std::string& truth, const std::string& prefix,
                                  std::uint64_t seed);

// A network of n nodes and exactly e edges whose expected degrees follow a
// power law with the given tail exponent (P(k) ~ k^-exponent, above 2), the
// largest expected degree capped at max_degree; edges are drawn between
// endpoints chosen in proportion to those degrees, and a node left without
// one is given one. Throws std::runtime_error for sizes out of range.
simple_graph planted_heavy_tailed(int n, int e, double exponent, int max_degree,
                                  std::uint64_t seed);

// A protein-network-like graph of n nodes and mean degree about
// mean_degree: complexes of 5-30 members (mostly small; members drawn in
// proportion to heavy-tailed node weights, so that the hubs join many and
// complexes overlap), each pair of a complex joined with probability
// `inside`, until about complex_share of the edges lie in complexes; then
// edges between endpoints drawn by the same weights (a heavy-tailed degree
// tail) up to the mean degree. A node left without an edge gets one. The
// complexes (node lists) go to *complexes. Throws std::runtime_error for
// sizes out of range.
simple_graph planted_complexes(int n, double mean_degree, double inside, double complex_share,
                               std::uint64_t seed, std::vector<std::vector<int>>* complexes);

// The nodes of the densest part of about `size` nodes: the nodes left when
// nodes of least degree are peeled off one at a time until `size` remain
// (the order of k-core peeling), then the largest connected piece of them.
// Ascending node numbers.
std::vector<int> planted_densest_part(const graph_view& view, int size);

#endif
