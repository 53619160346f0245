// Multilevel search: both networks coarsened level by level (the lighter
// nodes merged into their heaviest neighbours), the coarsest pair aligned by
// the polish from a random start, the alignment projected down a level and
// polished again from there, down to the networks themselves.
#ifndef TAVRO_MULTILEVEL_H
#define TAVRO_MULTILEVEL_H

#include <string>
#include <vector>

#include "graph.h"
#include "polish.h"

struct carrier;

// One level of a network: groups of nodes of the level below (of the
// network itself at the first), with what a coarse level needs to stay
// faithful to the network: the fine edges between two groups and the fine
// nodes in each.
struct multilevel_network {
  int n = 0;
  std::vector<int> start, adj;  // neighbours of v: adj[start[v]] .. adj[start[v+1]-1], ascending
  std::vector<long long> weight;  // fine edges between v and adj[k], beside adj
  std::vector<int> size;          // fine nodes in each group
  long long inside = 0;           // fine edges within groups
  int degree(int v) const { return start[v + 1] - start[v]; }
};

// The network itself as level 0: every node a group of one, every edge of weight 1.
multilevel_network multilevel_from_view(const graph_view& view, int n_vertices);

// The next level up: *group_of (one entry per node of `fine`) gets the
// group of each node. The heavier half of the nodes (by the weight of their
// edges) stay as the centres of groups, and every other node joins the
// centre it shares the most weight with; a node without a centre beside it
// stays alone, and the heaviest of the joined nodes stay alone too while
// fewer than `floor` groups are left (Network 2 needs at least as many as
// Network 1). Heaviest first, so that the networks' levels follow their
// structure rather than their node numbers. Every fine edge between two
// groups adds to their weight, every other to `inside`. Deterministic.
multilevel_network multilevel_coarsen(const multilevel_network& fine, int floor,
                                      std::vector<int>* group_of);

// The network the polish aligns at a level: its `keep` heaviest pairs (ties
// by weight over the product of the groups' sizes, then by the pair's
// numbers), all of them when there are no more. Nodes are named by their
// numbers.
graph* multilevel_graph(const multilevel_network& level, long long keep);

// Projects an alignment of two levels down to the level below: node u of
// the fine Network 1 (group group1[u]) goes to a distinct fine node of
// Network 2 in the group coarse_image[group1[u]] maps to (heavier nodes
// first): each group's heaviest node to the heaviest of its image group,
// and the others, heavier first, to the free node beside the most images of
// their neighbours, else to the lowest-numbered free node. The
// result is a permutation of n2 (free nodes after the first n1 entries).
// fine1 and fine2 are the fine levels (their adjacency guides the choice).
std::vector<int> multilevel_project(const std::vector<int>& coarse_image,
                                    const std::vector<int>& group1, const std::vector<int>& group2,
                                    const multilevel_network& fine1,
                                    const multilevel_network& fine2);

// "auto", "flat" and "multilevel"; auto is multilevel where it wins: from
// 10,000 nodes of Network 1 on, without node similarities.
const std::vector<std::string>& polish_search_names();
// What "auto" picks for these networks and run context.
bool multilevel_wins(const graph* network1, const graph* network2, const carrier* context);

struct multilevel_result {
  polish_result polish;       // of the last level, with the moves and seconds of all levels
  int levels = 0;             // coarse levels polished before the networks themselves
  std::vector<int> sizes1, sizes2;  // node counts of each level, coarsest first, the networks last
  std::vector<double> fitness_before, fitness_after;  // of each level's polish, in that order
};

// Improves `a` as polish_alignment does, starting from a random alignment of
// the coarsest level instead of a's own (which it never ends below). The
// budget (seconds or moves per replica) is shared between the levels by
// their sizes; progress and link are passed on (every level is collective),
// a checkpoint is written only by the polish of the networks themselves.
multilevel_result multilevel_polish(alignment* a, const carrier* context,
                                    const polish_options& options);

// The console line that says which levels ran.
std::string multilevel_line(const multilevel_result& r);

#endif
