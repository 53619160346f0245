// What a multiple alignment does around its search, for every front end
// (tavro-cli multi-align and score-multi, the Python module): its similarity
// lists, its start and search in one call, cluster files, the figures and
// truth measures of a set of clusters, and the output files.
#ifndef TAVRO_MULTI_RUN_H
#define TAVRO_MULTI_RUN_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "carrier.h"
#include "multi_align.h"
#include "multi_start.h"

struct graph;
class run_record;

// The node count of the largest network: the fewest slots a run may have.
int multi_largest_nodes(const multi_problem& p);

// Reads the pair list `path` between networks i and j of *p (names of i
// first), scaled by its largest value, into *lists, and adds it to p's
// similarities; returns the reader's notes (skipped names, swapped columns).
std::vector<std::string> multi_similarity_read(
    multi_problem* p, int i, int j, const std::string& path,
    std::vector<std::unique_ptr<sparse_similarity>>* lists);

// ------------------------------------------------------------ the search

using multi_progress =
    std::function<void(double elapsed_seconds, double budget_seconds, double best_fitness)>;

struct multi_run_options {
  std::string start = "tree";  // one of multi_start_names()
  double seconds = 0;          // the whole budget, start and search
  long long iterations = 0;
  int threads = 1;
  unsigned int seed = 0;
  multi_progress start_progress, progress;
  // After each of the start's pairwise polishes, and once its clusters are
  // composed (only for a start made of polishes).
  std::function<void(const multi_pair&)> polished;
  std::function<void(const multi_start_result&)> composed;
  // A resumed run is past its start: the state holds the search.
  const multi_state* resume = nullptr;
  double checkpoint_seconds = 0;
  std::function<void(const multi_state&)> save;
};

struct multi_run_result {
  multi_assignment slots;  // the best clusters found
  multi_result search;
};

// The start (the budget shared as multi_start_budget says) and the search
// from it, on p's slots.
multi_run_result multi_run(const multi_problem& p, const multi_run_options& options);

// ------------------------------------------------------------ cluster files

// A cluster file read against the networks: the cluster (line) of every
// node, -1 for nodes it does not list, and the clusters' count.
struct multi_cluster_table {
  std::vector<std::vector<int>> cluster_of;
  int clusters = 0;
};

// A header (a first column, then one per network), then a cluster a line:
// its name, then the node of each network or '-' (or an empty field),
// tab-separated; lines starting with '#' skipped. Refused, naming the file
// and the line: another column count, an unknown name, a node in two
// clusters.
multi_cluster_table multi_cluster_file_read(const std::string& path, const multi_problem& p);

// "Same name, same protein": a cluster for every name, of the nodes that bear it.
multi_cluster_table multi_same_name_table(const multi_problem& p);

// The clusters as slots: the table's clusters first, then a slot of its own
// for every node it leaves out; sets p's slots to fit them.
multi_assignment multi_cluster_assignment(const multi_cluster_table& t, multi_problem* p);

// ------------------------------------------------------------ figures

// The pairwise alignment a set of clusters implies between two networks.
struct multi_pair_figures {
  int first = 0, second = 0;  // the network with fewer nodes first
  long long conserved = 0, induced = 0, edges = 0, mapped = 0;
  double ec() const { return edges ? static_cast<double>(conserved) / edges : 0; }
  double ics() const { return induced ? static_cast<double>(conserved) / induced : 0; }
  double s3() const {
    const long long d = edges + induced - conserved;
    return d > 0 ? static_cast<double>(conserved) / d : 0;
  }
};

struct multi_figures {
  multi_counts counts;
  double fitness = 0, s3 = 0, ec = 0, ics = 0;
  std::vector<long long> conserved_of;   // edges of each network shared with another
  std::vector<long long> covering;       // clusters covering c networks, c = 0..k
  long long all_k = 0;                   // slot pairs joined in every network
  std::vector<multi_pair_figures> pairs;
  // Slot pairs joined in at least two networks, and in how many.
  std::vector<std::pair<uint64_t, int>> shared_pairs;
  std::vector<std::vector<int>> at;  // the node of each network on each slot, -1
};

multi_figures multi_figures_of(const multi_problem& p, const multi_assignment& a);

// The statistics as _stats.txt holds them; `paths` names the networks.
std::string multi_stats_text(const multi_problem& p, const std::vector<std::string>& paths,
                             const multi_figures& f);

// How multi_truth_text counts nodes no edge tells apart.
enum class multi_twin_rule {
  none,    // every node stands for itself
  equal,   // a node stands for its network's nodes with the same neighbours
  shared,  // the same, over the edges some other network shares in the truth
};

// The truth's shares as lines of text: clusters entirely right, nodes in
// them, and for every pair of networks the share of the true pairs the
// clusters put together, with nodes no edge tells apart counted by `rule`;
// each figure also appended to *results by name.
std::string multi_truth_text(const multi_problem& p, const multi_assignment& a,
                             const multi_cluster_table& truth, multi_twin_rule rule,
                             std::vector<std::pair<std::string, double>>* results);

// ------------------------------------------------------------ outputs

// BASE_clusters.tsv, BASE_stats.txt, BASE.sif, BASE_nodes.tsv and, with
// `pairwise`, BASE_pairI-J.aln, each whole or not at all; their names
// appended to *outputs.
void multi_write_outputs(const multi_problem& p, const std::vector<std::string>& paths,
                         const multi_assignment& a, const multi_figures& f,
                         const std::string& base, bool pairwise,
                         std::vector<std::string>* outputs);

// The figures among a run record's results.
void multi_record_results(run_record* record, const multi_problem& p, const multi_figures& f);

#endif
