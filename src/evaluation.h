// Measures of a finished alignment for the score command and the run
// records: alignments that may be partial or reversed, conserved edges per
// node, the largest common connected subgraph, and node correctness against
// a list of known pairs.
#ifndef TAVRO_EVALUATION_H
#define TAVRO_EVALUATION_H

#include <string>
#include <vector>

#include "measure.h"

struct alignment;
struct carrier;
struct compute_aux_space;
struct graph;

// The Network 2 image of every Network 1 node, -1 for a node left unaligned.
struct alignment_map {
  std::vector<int> image;  // N1 entries
  int unaligned = 0;
  bool swapped = false;  // the file listed Network 2 names first
};

// Reads "name1 name2" lines (the alignment file format; other tools' files
// may leave nodes out or list Network 2 first). Refuses unknown names, a
// node listed twice and two nodes mapped to one, like alignment_read.
alignment_map alignment_map_read(const char* path, const graph* network1,
                                 const graph* network2);
// The map of a complete alignment.
std::vector<int> alignment_image(const alignment* a);

// Counts over distinct node pairs, self-loops left out.
struct map_measures {
  long long edges1 = 0, edges2 = 0;
  long long conserved = 0;  // edges of Network 1 whose image is an edge of Network 2
  long long induced = 0;    // edges of Network 2 between two images
  int unaligned = 0;
  int same_name = 0;        // nodes mapped to the node of the same name
  // Largest connected subgraph made of conserved edges (most nodes, then most edges).
  int lccs_nodes = 0;
  long long lccs_edges = 0;
  std::vector<int> degree1;           // per Network 1 node
  std::vector<int> degree2;           // of its image in Network 2 (0 when unaligned)
  std::vector<int> conserved_degree;  // conserved edges at the node
  double ec() const;
  double ics() const;
  // Unaligned nodes' edges count as unconserved edges of the composite.
  double s3() const;
};
map_measures measure_map(const graph* network1, const graph* network2,
                         const std::vector<int>& image);

// The scores `score` gives a map (image of measure_map's `m`). A complete
// one is scored exactly as the search scores it: its permutation (free nodes
// ascending) is left in `complete`, an alignment of the context's networks,
// scored with `space`. A partial one is scored from the counts, its
// unaligned nodes conserving nothing.
stats_values map_scores(const carrier* context, const std::vector<int>& image,
                        const map_measures& m, alignment* complete, compute_aux_space* space);

// Node correctness over the known pairs that lie in both networks.
struct truth_measure {
  long long lines = 0;      // pairs the file lists
  long long known = 0;      // distinct pairs with both nodes in the networks
  long long recovered = 0;  // of those, mapped as the file says
  long long skipped = 0;    // pairs naming a node not in the networks
  std::vector<std::string> skipped_names;
  bool swapped = false;
  std::string wider;  // wider_lines_note of the file, empty when none
  double correctness() const { return known ? static_cast<double>(recovered) / known : 0.0; }
  // "268 of 271 known pairs recovered"
  std::string summary() const;
};
truth_measure truth_measure_read(const char* path, const graph* network1, const graph* network2,
                                 const std::vector<int>& image);

#endif
