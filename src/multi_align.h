// Aligning k networks at once: every network maps one-to-one into a shared
// set of cluster slots, and a replica-exchange search over those maps
// raises a multiple-network S3 (or EC, ICS), optionally blended with node
// similarities of chosen pairs of networks.
//
// For a pair of slots {s, t} let c be the networks that have a node on both
// slots (that could hold an edge there) and w those whose nodes there are
// joined by an edge (w <= c). Over the slot pairs with w >= 1:
//   conserved N = sum (w - 1)            (the edges beyond the first),
//   S3 = N / sum (c - 1),
//   EC = N / (all edges - edges of the largest network),
//   ICS = N / sum over pairs holding an edge of the largest network of (c - 1),
// the largest network being the last of those with the most nodes. With two
// networks and as many slots as the larger has nodes these are the pairwise
// measures exactly.
#ifndef TAVRO_MULTI_ALIGN_H
#define TAVRO_MULTI_ALIGN_H

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "polish.h"

struct graph;
struct sparse_similarity;

// The most networks one multiple alignment takes (a slot's networks are the
// bits of a word).
constexpr int kMultiMaxNetworks = 64;

// Similarities between the nodes of networks `first` and `second`
// (lookup(node of first, node of second)), not owned.
struct multi_similarity {
  int first = 0, second = 1;
  const sparse_similarity* values = nullptr;
};

// What the search raises.
//  shared: the measure above, over the slot pairs.
//  pairs: the mean, over every pair of networks, of the pairwise measure of
//    the alignment their clusters imply: the smaller network's nodes (the
//    first of two of equal size) mapped to the larger one's on the same
//    slots, C the slot pairs joined in both, E the smaller one's edges, I the
//    larger one's edges on slot pairs where the smaller has both nodes;
//    S3 = C / (E + I - C), EC = C / E, ICS = C / I (score-multi's "pair"
//    lines). Every pair weighs alike, however many edges its networks have.
//  balanced: the geometric mean of those pairwise measures, each raised by
//    0.001 (so that a pair at 0 leaves the others their weight), less 0.001:
//    a pair gaining 1% of its measure counts alike whatever its measure, so
//    a poorly conserved pair of large networks is not given up for pairs
//    near 1 whose every edge weighs far more in their measure.
// All three are the pairwise measure for two networks on the larger one's
// slots.
enum class multi_objective { shared, pairs, balanced };

// The objectives by name, the default first: "balanced", "pairs", "shared".
const std::vector<std::string>& multi_objective_names();
// The objective named `name`, one of those.
multi_objective multi_objective_named(const std::string& name);

struct multi_problem {
  std::vector<const graph*> networks;  // finished networks, not owned
  int slots = 0;                       // at least the largest network's nodes
  int measure = 2;                     // a measure_kind
  double alpha = 1;                    // weight of the edge measure when similarities are given
  std::vector<multi_similarity> similarities;
  multi_objective objective = multi_objective::shared;
};

// slot[i][u]: the slot of node u of network i; distinct within a network.
using multi_assignment = std::vector<std::vector<int>>;

struct multi_counts {
  long long conserved = 0;  // N
  long long covered = 0;    // the S3 denominator
  long long covered_largest = 0;  // the ICS denominator
  // Sum over the similarity lists of their mapped pairs' similarity divided
  // by the smaller network's node count.
  double node_sum = 0;
  // For the pairs objective, per pair of networks in the order (1,2), (1,3),
  // ..., (2,3), ...: C and I of the implied pairwise alignment.
  std::vector<long long> pair_conserved, pair_induced;
};

// The index of the largest network (the last of those with the most nodes).
int multi_largest(const multi_problem& p);
// The fitness of the counts: the measure, blended with the mean of the
// lists' node scores when there are similarities. A zero denominator gives 0.
double multi_fitness(const multi_problem& p, const multi_counts& c);
// The three edge measures of the counts.
double multi_measure(const multi_problem& p, const multi_counts& c, int measure);
// Counts from scratch (a hash of slot pairs): O(sum of edges x k).
multi_counts multi_count(const multi_problem& p, const multi_assignment& a);
// Ends the run unless `a` maps every network one-to-one into the slots.
void multi_check(const multi_problem& p, const multi_assignment& a);
// A uniformly random assignment from `seed`.
multi_assignment multi_random_assignment(const multi_problem& p, unsigned int seed);

// The cluster file: one line per used slot, "C<slot + 1>", then the node of
// each network or '-', tab-separated, under a header of "cluster" and the
// networks' `names` (their files). O(k x slots).
std::string multi_clusters_text(const multi_problem& p, const multi_assignment& a,
                                const std::vector<std::string>& names);

// Everything the search needs to go on from a round boundary.
// The slot lists here are whole permutations of the slots, a network's
// nodes' slots first, then its free slots in the order the chain keeps them.
struct multi_replica_state {
  uint64_t rng[4] = {0, 0, 0, 0};
  multi_assignment slots, best_slots;
  double fitness = 0, best_fitness = 0, node_sum = 0;
  long long moves = 0;
  bool at_best = false;  // still on its best: best_slots is slots
};
struct multi_state {
  // Set when the search was the pairwise polish (multi_is_pairwise): its
  // state is then `pairwise`, and the rest is unused.
  bool is_pairwise = false;
  polish_state pairwise;
  long long round = 0, rounds = 0, per_round = 0, round_moves = 0;
  double elapsed = 0, unit = 0, tau_start = 0, tau_end = 0, span = 1, bar = 0;
  double round_seconds = 0, next_report = 0;
  bool rescale = false, greedy = false;
  long long window_tried = 0, window_taken = 0, hot_tried = 0, hot_taken = 0;
  long long exchanges_tried = 0, exchanges_taken = 0;
  uint64_t exchange_rng[4] = {0, 0, 0, 0};
  std::vector<int> at_slot;
  std::vector<double> temperature;
  std::vector<long long> tried, taken;
  std::vector<multi_replica_state> replicas;
};

struct multi_options {
  double seconds = 0;
  long long iterations = 0;  // moves per replica; > 0 makes runs repeatable
  int threads = 1;
  unsigned int seed = 0;
  // At most about 4 times a second, as for the polish.
  std::function<void(double elapsed_seconds, double budget_seconds, double best_fitness)>
      progress;
  double checkpoint_seconds = 0;
  std::function<void(const multi_state&)> save;
  const multi_state* resume = nullptr;
  // The start is nearly right (made of pairwise polishes): the coldest
  // replica starts where 0.2% of the worsening moves are accepted.
  bool trust_start = false;
};

struct multi_result {
  double fitness_before = 0, fitness_after = 0;
  long long moves = 0, rounds = 0, exchanges_tried = 0, exchanges_taken = 0;
  double start_cold = 0, start_hot = 0, end_cold = 0, end_hot = 0;
  double run_seconds = 0;
  multi_counts counts;  // of the returned assignment
};

// Cost: the networks' pair tables, O(sum of edges); per replica O(k x slots
// + sum of edges); per move, a trade of two nodes O(their degrees) whatever
// k (the pairs objective: times the networks sharing each changed pair, and
// O(k^2) to score), a move to a free slot O(the degrees of every network's
// nodes on its two slots); moves that would read more than a few dozen edges
// are drawn less often.
// Improves *a in place (never below where it started), keeping the best
// assignment seen. A stop request ends the run as if its budget ran out.
// With a move budget the same seed and thread count give the same result.
multi_result multi_align_search(const multi_problem& p, multi_assignment* a,
                                const multi_options& options);

// Two networks on as many slots as the larger has nodes, with no
// similarities or one list between the two: the pairwise model itself (the
// measures agree exactly), which multi_align_search hands to the pairwise
// polish, the search built and tuned for two networks.
bool multi_is_pairwise(const multi_problem& p);

// For the tests: `moves` random moves, every third one made and taken back
// as a refused move is, the others kept; returns the counts kept
// incrementally and leaves the final assignment in *a. *snapshot_errors
// (when given) counts the taken-back moves whose snapshot of the slots
// before them differed from what the undo restored.
multi_counts multi_random_walk(const multi_problem& p, multi_assignment* a, long long moves,
                               unsigned int seed, long long* snapshot_errors = nullptr);

// A noisy copy of a network with a known answer: its nodes are the base's in
// a random order (node `image[u]` of the copy is node u of the base), with
// a share `removed` of the base's edges left out (never a node's last) and a
// share `added` of new edges between nodes that were not joined.
struct multi_copy {
  std::vector<int> image;
  std::vector<std::pair<int, int>> edges;
};
multi_copy multi_noisy_copy(const graph* base, double added, double removed, uint64_t seed);

#endif
