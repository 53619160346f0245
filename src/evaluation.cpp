// Measures of a finished alignment.
#include "evaluation.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "carrier.h"
#include "graph.h"
#include "measure.h"
#include "tavrouimain.h"
#include "utils.h"

// Reads alignments and known pairs as node indices and measures a map from Network 1 to Network 2.
// An image vector, with -1 for an unaligned node, links the steps: alignment_map_read builds it,
// measure_map counts edges over it, and map_scores turns those counts into scores. measure_map has
// to run first on the same image, since map_scores uses its unaligned count to choose between
// complete and partial scoring.
alignment_map alignment_map_read(const char* path, const graph* network1,
                                 const graph* network2) {
  named_pairs list = named_pairs_read(path, network1, network2, false, "alignment file", true);
  alignment_map map;
  map.swapped = list.swapped;
  alignment_image_check check(network1, network2, path);
  for (const named_pairs::pair& p : list.pairs) check.add(p.u, p.v);
  map.image = check.image();
  map.unaligned = static_cast<int>(std::count(map.image.begin(), map.image.end(), -1));
  return map;
}

std::vector<int> alignment_image(const alignment* a) {
  const int n1 = a->domain->n_vertices;
  // The first N1 entries of the permutation are the images; the later ones are Network 2 nodes
  // that no Network 1 node maps to.
  return std::vector<int>(a->perm->values.begin(), a->perm->values.begin() + n1);
}

double map_measures::ec() const {
  return measure_value(measure_int(measure_kind::ec), conserved, edges1, induced);
}
double map_measures::ics() const {
  return measure_value(measure_int(measure_kind::ics), conserved, edges1, induced);
}
double map_measures::s3() const {
  return measure_value(measure_int(measure_kind::s3), conserved, edges1, induced);
}

map_measures measure_map(const graph* network1, const graph* network2,
                         const std::vector<int>& image) {
  const int n1 = network1->n_vertices;
  map_measures m;
  const graph_view& view1 = graph_view_of(network1, "Network 1");
  const graph_view& view2 = graph_view_of(network2, "Network 2");
  const std::vector<uint64_t>& p2 = view2.pairs;
  m.edges1 = static_cast<long long>(view1.pairs.size());
  m.edges2 = static_cast<long long>(p2.size());
  std::vector<unsigned char> is_image(static_cast<size_t>(network2->n_vertices), 0);
  for (int u = 0; u < n1; ++u) {
    if (image[u] < 0)
      ++m.unaligned;
    else
      is_image[image[u]] = 1;
    if (image[u] >= 0 &&
        std::string(graph_find_vertex_name(network1, u)) == graph_find_vertex_name(network2, image[u]))
      ++m.same_name;
  }
  // A pair key holds one node in its upper 32 bits and the other in its lower 32: (2 << 32) | 5 is
  // the pair 2, 5. An edge counts as induced when both ends are images.
  for (uint64_t k : p2)
    m.induced += is_image[k >> 32] && is_image[k & 0xffffffffu];
  m.degree1.assign(static_cast<size_t>(n1), 0);
  m.degree2.assign(static_cast<size_t>(n1), 0);
  m.conserved_degree.assign(static_cast<size_t>(n1), 0);
  disjoint_sets parts(n1);
  std::vector<std::pair<int, int>> kept;
  for (int u = 0; u < n1; ++u) m.degree1[u] = view1.degree(u);
  for (uint64_t k : view1.pairs) {
    const int a = static_cast<int>(k >> 32), b = static_cast<int>(k & 0xffffffffu);
    if (image[a] < 0 || image[b] < 0) continue;
    // The search needs p2 in ascending order. The key goes through graph_pair_key because image[a]
    // can be larger than image[b] whatever the order of a and b.
    if (!std::binary_search(p2.begin(), p2.end(), graph_pair_key(image[a], image[b]))) continue;
    ++m.conserved;
    ++m.conserved_degree[a];
    ++m.conserved_degree[b];
    parts.join(a, b);
    kept.emplace_back(a, b);
  }
  for (int u = 0; u < n1; ++u)
    if (image[u] >= 0) m.degree2[u] = view2.degree(image[u]);
  std::vector<int> nodes(static_cast<size_t>(n1), 0);
  std::vector<long long> edges(static_cast<size_t>(n1), 0);
  // Nodes without a conserved edge are skipped. Otherwise each would count as a component of one
  // node, and a map that conserves nothing would report lccs_nodes 1 instead of 0.
  for (int u = 0; u < n1; ++u)
    if (m.conserved_degree[u] > 0) ++nodes[parts.find(u)];
  // Both ends of a kept edge were joined, so looking up a alone finds its component.
  for (const auto& [a, b] : kept) ++edges[parts.find(a)];
  for (int r = 0; r < n1; ++r) {
    if (nodes[r] > m.lccs_nodes || (nodes[r] == m.lccs_nodes && edges[r] > m.lccs_edges)) {
      m.lccs_nodes = nodes[r];
      m.lccs_edges = edges[r];
    }
  }
  return m;
}

std::string truth_measure::summary() const {
  return count_text(recovered) + " of " + count_text(known) + " known pairs recovered";
}

truth_measure truth_measure_read(const char* path, const graph* network1, const graph* network2,
                                 const std::vector<int>& image) {
  named_pairs list = named_pairs_read(path, network1, network2, false, "truth file");
  if (list.pairs.empty()) {
    tv_error("No pair of the truth file names a node of Network 1 and a node of Network 2 (%s "
             "lines read): %s",
             count_text(list.lines).c_str(), path);
    tv_quit(1);
  }
  truth_measure t;
  t.lines = list.lines;
  t.skipped = list.unknown;
  t.skipped_names = list.unknown_names;
  t.swapped = list.swapped;
  t.wider = wider_lines_note("truth file", list, "two names");
  std::vector<uint64_t> keys;
  keys.reserve(list.pairs.size());
  // The Network 1 node is in the upper half and the Network 2 node in the lower, so 3 to 7 and 7
  // to 3 stay different pairs. Repeated pairs collapse in the unique step and count once.
  for (const named_pairs::pair& p : list.pairs)
    keys.push_back((static_cast<uint64_t>(p.u) << 32) | static_cast<uint32_t>(p.v));
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  t.known = static_cast<long long>(keys.size());
  // The -1 of an unaligned node matches no key, as v is a node index. A node listed with several
  // partners adds one to known for each but can recover at most one.
  for (uint64_t k : keys)
    t.recovered += image[static_cast<size_t>(k >> 32)] == static_cast<int>(k & 0xffffffffu);
  return t;
}

stats_values map_scores(const carrier* context, const std::vector<int>& image,
                        const map_measures& m, alignment* complete, compute_aux_space* space) {
  const graph* g1 = complete->domain;
  const graph* g2 = complete->range;
  stats_values v;
  v.ec = m.ec();
  v.ics = m.ics();
  v.s3 = m.s3();
  if (m.unaligned == 0) {
    std::vector<unsigned char> used(static_cast<size_t>(g2->n_vertices), 0);
    for (int u = 0; u < g1->n_vertices; ++u) {
      complete->perm->values[u] = image[u];
      used[image[u]] = 1;
    }
    int k = g1->n_vertices;
    // With 3 and 5 nodes and the image 4, 0, 2, the free nodes 1 and 3 are appended, giving 4, 0,
    // 2, 1, 3.
    for (int w = 0; w < g2->n_vertices; ++w)
      if (!used[w]) complete->perm->values[k++] = w;
    alignment_compute(complete, context, space);
    return alignment_stats(complete);
  }
  // Only partial maps get here, and the permutation in complete is not written for them.
  const double edge = measure_value(context->edge_measure, m.conserved, m.edges1, m.induced);
  float node_score_kept = 0.0f;
  const double node_score =
      context->has_node_scores ? node_score_mean(context, image, g2->n_vertices, &node_score_kept)
                               : 0.0;
  v.node_score = node_score_kept;
  v.score = context->has_node_scores
                ? static_cast<float>(measure_blend(context->alpha, edge, node_score))
                : static_cast<float>(edge);
  // The denominator is the whole of Network 1, so unaligned nodes lower the value.
  v.node_correctness = measure_ratio(m.same_name, g1->n_vertices);
  return v;
}
