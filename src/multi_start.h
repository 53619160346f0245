// Starts of a multiple alignment of three networks or more from pairwise
// polishes: consistent clusters for the multiple search to begin from
// instead of random ones.
//
// The star start polishes every network onto the largest and reads the
// clusters off the largest network's nodes; every other pair is then only a
// composition through the largest. The tree start polishes every pair,
// keeps a maximum spanning tree of the pairs by their polished S3 and
// composes the clusters along it, so that each network is reached through
// its best partners.
#ifndef TAVRO_MULTI_START_H
#define TAVRO_MULTI_START_H

#include <functional>
#include <string>
#include <vector>

#include "multi_align.h"
#include "polish.h"

// One pairwise polish: network `small` (the polish's Network 1, no more
// nodes than `large`) onto network `large`.
struct multi_pair {
  int small = 0, large = 1;
  std::vector<int> partner;  // partner[u]: the node of `large` aligned to node u of `small`
  double fitness = 0;        // the polish's fitness (the problem's measure, edges only)
  double s3 = 0;             // S3 of the polished alignment: the tree's weight
  bool again = false;        // polished again after the survey of every pair
  std::string start;         // the polish start it was made from (polish_start_names())
};

// A tree edge: `child` reached from `parent` through pairs[pair].
struct multi_tree_edge {
  int parent = 0, child = 0, pair = 0;
};

// The share of the tree start's budget that polishes every pair to choose
// the tree; the rest polishes again, from scratch and longer, the pairs the
// clusters are composed of.
constexpr double kMultiTreeSurveyShare = 0.25;

struct multi_start_options {
  // The start's whole budget, shared by its polishes: seconds, or moves per
  // replica (repeatable with the seed).
  double seconds = 0;
  long long iterations = 0;
  int threads = 1;
  unsigned int seed = 0;
  // Called after each polish (the command line prints a line).
  std::function<void(const multi_pair&)> polished;
  // As the polish's: the start's seconds so far, its whole time as the
  // share of polishing done predicts it, and the current polish's best.
  std::function<void(double elapsed_seconds, double budget_seconds, double best_fitness)>
      progress;
};

struct multi_start_result {
  multi_assignment slots;
  std::vector<multi_pair> pairs;      // the polishes, in the order made
  std::vector<multi_tree_edge> tree;  // the tree start's edges from the root, parents first
  std::vector<int> on_root_pair;      // children placed by their own pair with the root
};

// The starts a multiple alignment takes, the default first: "tree", "star",
// "random".
const std::vector<std::string>& multi_start_names();

// A run's budget between its start and its search. With three networks or
// more a start of pairwise polishes ("tree", "star") takes half the seconds,
// or half the iterations (at least one move), and the search trusts it
// (multi_options::trust_start); "random" and two networks leave the search
// the whole budget.
struct multi_start_plan {
  bool polishes = false;
  double start_seconds = 0, search_seconds = 0;
  long long start_iterations = 0, search_iterations = 0;
};
multi_start_plan multi_start_budget(const multi_problem& p, const std::string& name,
                                    double seconds, long long iterations);

// The start `name` within options' budget (multi_start_plan's start
// share): multi_tree_start, multi_star_start, or random slots from the seed
// (multi_random_assignment) for "random" and for two networks.
multi_start_result multi_start_make(const multi_problem& p, const std::string& name,
                                    const multi_start_options& options);

// Polishes `small` onto `large` (the polish's search, edges only, with
// `options`) from the polish start `start` (one of polish_start_names(),
// drawn from options.seed).
multi_pair multi_polish_pair(const multi_problem& p, int small, int large,
                             const polish_options& options, const std::string& start);

// Goes on polishing `from` (its small and large networks; its partner as
// the start, trusted as nearly right) with `options`; with no partner, as
// multi_polish_pair from the polish start `start`.
multi_pair multi_polish_pair_from(const multi_problem& p, const multi_pair& from,
                                  const polish_options& options, const std::string& start);

// The star start: every other network polished onto the largest, side by
// side on shares of the threads, each with the whole seconds, or with the
// whole `iterations`. A stop request leaves the networks not yet polished
// on random slots.
multi_start_result multi_star_start(const multi_problem& p, const multi_start_options& options);

// The tree start: all k(k-1)/2 pairs polished in turn (i < j; the network
// with fewer nodes as Network 1, the earlier on a tie), each twice, from the
// "extend" and from the "random" start, keeping the higher fitness (extend
// on a tie); the k(k-1) polishes run side by side on equal shares of the
// threads (in turns when there are more polishes than threads), within
// kMultiTreeSurveyShare of the seconds, or with equal shares of that share
// of the iterations (at least one move each). After
// multi_spanning_tree from the largest network picks the tree, the pairs the
// clusters are composed of (the tree's, and the root pair of every child
// larger than its parent) are polished again from scratch, from the start
// that won their survey, side by side for the rest of the seconds, on
// shares of the threads (and of the iterations) proportional to their
// smaller network's edges (plus one), keeping the higher fitness
// (the survey's on a tie). The clusters are then composed along the tree
// (multi_compose_tree). A stop request ends the polishes; the tree then
// spans what was polished and the networks it does not reach stay on random
// slots. Cost: the polishes, then O(k^2 log k + k x slots).
multi_start_result multi_tree_start(const multi_problem& p, const multi_start_options& options);

// A maximum spanning tree of the networks 0..k-1 over `pairs` by their S3
// (Kruskal; among equal S3 the pair listed first wins), rooted at `root`:
// its edges parent first, a parent's children by network index. With pairs
// missing it spans what they connect to the root.
std::vector<multi_tree_edge> multi_spanning_tree(int k, int root,
                                                 const std::vector<multi_pair>& pairs);

// The clusters along `tree` (edges parent first): the root's node v on slot
// v; for an edge parent P -> child C, when C is the pair's smaller network
// each node of C goes to its P-partner's slot; otherwise the C-partners of
// P's nodes take P's slots and C's other nodes take free slots: the slot
// C's own pair with the root gives them (the root's node there) when there
// is one and it is free, else the lowest free slot, in node order; such a
// child whose parent is not the root takes instead the slots of its own
// pair with the root when those join more edges with the networks placed
// before it (listed in `on_root_pair` when given). Networks the tree does
// not reach keep their slots from `start`. One-to-one always.
multi_assignment multi_compose_tree(const multi_problem& p, int root,
                                    const std::vector<multi_pair>& pairs,
                                    const std::vector<multi_tree_edge>& tree,
                                    multi_assignment start,
                                    std::vector<int>* on_root_pair = nullptr);

#endif
