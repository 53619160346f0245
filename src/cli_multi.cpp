// tavro-cli multi-align (k networks into shared cluster slots) and
// score-multi (scores any cluster file the same way, against a truth too).
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "atomic_file.h"
#include "carrier.h"
#include "checkpoint.h"
#include "cli.h"
#include "graph.h"
#include "measure.h"
#include "multi_align.h"
#include "multi_start.h"
#include "polish.h"
#include "replica_exchange.h"
#include "run_record.h"
#include "tavro_version.h"
#include "tavrouimain.h"
#include "utils.h"

namespace {

using graph_ptr = std::unique_ptr<graph, void (*)(graph*)>;
using similarity_ptr = std::unique_ptr<sparse_similarity>;

// The networks and similarity lists of a multiple alignment, read.
struct multi_inputs {
  std::vector<std::string> paths;
  std::vector<graph_ptr> graphs;
  std::vector<similarity_ptr> similarities;
  multi_problem problem;
};

void read_networks(const std::vector<std::string>& paths,
                   const std::vector<network_read_options>& options, multi_inputs* in) {
  in->paths = paths;
  for (size_t i = 0; i < paths.size(); i++) {
    in->graphs.emplace_back(graph_read(paths[i].c_str(), options[i]), graph_delete);
    in->problem.networks.push_back(in->graphs.back().get());
  }
}

// "NET_I NET_J FILE" triples, networks numbered from 1 in --net order.
void read_similarities(const std::vector<std::string>& triples, multi_inputs* in) {
  const int k = static_cast<int>(in->graphs.size());
  for (size_t t = 0; t + 2 < triples.size(); t += 3) {
    int index[2];
    for (int side = 0; side < 2; side++) {
      const std::string& text = triples[t + side];
      char* end = nullptr;
      errno = 0;
      const long v = std::strtol(text.c_str(), &end, 10);
      if (errno || end == text.c_str() || *end || v < 1 || v > k) {
        tv_error("--node-sim-pairs names network %s; the networks are numbered 1 to %d in --net "
                 "order",
                 text.c_str(), k);
        tv_quit(1);
      }
      index[side] = static_cast<int>(v) - 1;
    }
    if (index[0] == index[1]) {
      tv_error("--node-sim-pairs needs two different networks, not %d and %d", index[0] + 1,
               index[1] + 1);
      tv_quit(1);
    }
    std::vector<std::string> notes;
    in->similarities.emplace_back(sparse_similarity_read(
        triples[t + 2].c_str(), in->problem.networks[index[0]], in->problem.networks[index[1]],
        true, &notes));
    for (const std::string& note : notes) fprintf(stderr, "Note: %s: %s\n", triples[t + 2].c_str(), note.c_str());
    in->problem.similarities.push_back({index[0], index[1], in->similarities.back().get()});
  }
}

int largest_nodes(const multi_problem& p) {
  int most = 0;
  for (const graph* g : p.networks) most = std::max(most, g->n_vertices);
  return most;
}

// ------------------------------------------------------------ cluster files

// A cluster file read against the networks: the cluster (line) of every
// node, -1 for nodes it does not list, and the clusters' count.
struct cluster_table {
  std::vector<std::vector<int>> cluster_of;
  int clusters = 0;
};

[[noreturn]] void cluster_file_error(const char* what, const std::string& path, long long line,
                                     const std::string& detail) {
  tv_error("%s in cluster file (line = %lld): %s%s%s", what, line, path.c_str(),
           detail.empty() ? "" : ": ", detail.c_str());
  tv_quit(1);
}

std::vector<std::string> tab_fields(const char* line) {
  std::vector<std::string> fields;
  const char* start = line;
  for (const char* c = line;; c++)
    if (*c == '\t' || *c == '\0') {
      std::string f(start, c);
      while (!f.empty() && is_space_char(static_cast<unsigned char>(f.back()))) f.pop_back();
      size_t lead = 0;
      while (lead < f.size() && is_space_char(static_cast<unsigned char>(f[lead]))) lead++;
      fields.push_back(f.substr(lead));
      if (*c == '\0') break;
      start = c + 1;
    }
  return fields;
}

cluster_table cluster_file_read(const std::string& path, const multi_problem& p) {
  const int k = static_cast<int>(p.networks.size());
  FILE* f = tv_open_read(path.c_str());
  if (!f) {
    tv_error("Couldn't open cluster file: %s%s", path.c_str(), errno == EISDIR ? ": is a directory" : "");
    tv_quit(1);
  }
  std::unique_ptr<FILE, int (*)(FILE*)> file(f, fclose);
  cluster_table t;
  t.cluster_of.resize(k);
  std::vector<std::vector<long long>> line_of(k);
  for (int i = 0; i < k; i++) {
    t.cluster_of[i].assign(p.networks[i]->n_vertices, -1);
    line_of[i].assign(p.networks[i]->n_vertices, 0);
  }
  long long line = 0;
  bool header = true;
  for (;;) {
    std::unique_ptr<char, void (*)(void*)> text(read_line(f), free);
    if (!text) {
      if (feof(f) || ferror(f)) break;
      line++;
      continue;
    }
    line++;
    if (text.get()[0] == '#') continue;
    const std::vector<std::string> fields = tab_fields(text.get());
    if (header) {
      header = false;
      if (static_cast<int>(fields.size()) != k + 1)
        cluster_file_error("Wrong number of columns", path, line,
                           "the header names " + std::to_string(fields.size() - 1) +
                               " networks and " + std::to_string(k) + " were given");
      continue;
    }
    if (static_cast<int>(fields.size()) != k + 1)
      cluster_file_error("Wrong number of columns", path, line,
                         std::to_string(fields.size()) + " columns, not " + std::to_string(k + 1));
    for (int i = 0; i < k; i++) {
      const std::string& name = fields[i + 1];
      if (name == "-" || name.empty()) continue;
      const int u = graph_find_vertex_number(p.networks[i], name.c_str());
      if (u < 0)
        cluster_file_error("Unknown node name", path, line,
                           name + " (network " + std::to_string(i + 1) + ")");
      if (t.cluster_of[i][u] >= 0)
        cluster_file_error("Node in two clusters", path, line,
                           name + " (network " + std::to_string(i + 1) + ") is also on line " +
                               std::to_string(line_of[i][u]));
      t.cluster_of[i][u] = t.clusters;
      line_of[i][u] = line;
    }
    t.clusters++;
  }
  if (ferror(f) || !tv_rest_reads(f, path.c_str())) {
    tv_error("Error reading cluster file: %s", path.c_str());
    tv_quit(1);
  }
  if (header) cluster_file_error("No header", path, line, "");
  return t;
}

// "Same name, same protein": a cluster for every name, of the nodes that bear it.
cluster_table same_name_table(const multi_problem& p) {
  cluster_table t;
  std::unordered_map<std::string, int> id;
  for (const graph* g : p.networks) {
    std::vector<int> of(g->n_vertices);
    for (int u = 0; u < g->n_vertices; u++) {
      auto it = id.emplace(graph_find_vertex_name(g, u), t.clusters);
      if (it.second) t.clusters++;
      of[u] = it.first->second;
    }
    t.cluster_of.push_back(std::move(of));
  }
  return t;
}

// The clusters as slots: the file's clusters first, then a slot of its own
// for every node the file leaves out.
multi_assignment assignment_of(const cluster_table& t, multi_problem* p) {
  multi_assignment a(t.cluster_of.size());
  int next = t.clusters;
  for (size_t i = 0; i < a.size(); i++) {
    a[i] = t.cluster_of[i];
    for (int& x : a[i])
      if (x < 0) x = next++;
  }
  p->slots = std::max(largest_nodes(*p), next);
  return a;
}

// ------------------------------------------------------------- statistics

struct pairwise_figures {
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
  std::vector<pairwise_figures> pairs;
  // Slot pairs joined in at least two networks, and in how many.
  std::vector<std::pair<uint64_t, int>> shared_pairs;
  std::vector<std::vector<int>> at;  // the node of each network on each slot, -1
};

multi_figures figures_of(const multi_problem& p, const multi_assignment& a) {
  const int k = static_cast<int>(p.networks.size());
  multi_figures f;
  f.counts = multi_count(p, a);
  f.fitness = multi_fitness(p, f.counts);
  f.s3 = multi_measure(p, f.counts, measure_int(measure_kind::s3));
  f.ec = multi_measure(p, f.counts, measure_int(measure_kind::ec));
  f.ics = multi_measure(p, f.counts, measure_int(measure_kind::ics));
  f.at.assign(k, std::vector<int>(p.slots, -1));
  for (int i = 0; i < k; i++)
    for (size_t u = 0; u < a[i].size(); u++) f.at[i][a[i][u]] = static_cast<int>(u);
  std::vector<pair_set> in(k);
  std::unordered_map<uint64_t, int> joined;
  for (int i = 0; i < k; i++) {
    const graph_view& v = graph_view_of(p.networks[i], "Network");
    in[i].build(v.pairs, p.networks[i]->n_vertices, true);
    for (uint64_t key : v.pairs)
      joined[graph_pair_key(a[i][key >> 32], a[i][key & 0xffffffffu])]++;
  }
  f.conserved_of.assign(k, 0);
  for (int i = 0; i < k; i++)
    for (uint64_t key : graph_view_of(p.networks[i], "Network").pairs)
      f.conserved_of[i] += joined[graph_pair_key(a[i][key >> 32], a[i][key & 0xffffffffu])] >= 2;
  for (const auto& j : joined) {
    if (j.second >= 2) f.shared_pairs.emplace_back(j.first, j.second);
    f.all_k += j.second == k;
  }
  std::sort(f.shared_pairs.begin(), f.shared_pairs.end());
  f.covering.assign(k + 1, 0);
  for (int x = 0; x < p.slots; x++) {
    int c = 0;
    for (int i = 0; i < k; i++) c += f.at[i][x] >= 0;
    if (c > 0) f.covering[c]++;
  }
  for (int i = 0; i < k; i++)
    for (int j = i + 1; j < k; j++) {
      pairwise_figures w;
      const bool swap = p.networks[j]->n_vertices < p.networks[i]->n_vertices;
      w.first = swap ? j : i, w.second = swap ? i : j;
      const graph_view& small = graph_view_of(p.networks[w.first], "Network");
      const graph_view& large = graph_view_of(p.networks[w.second], "Network");
      w.edges = static_cast<long long>(small.pairs.size());
      for (uint64_t key : small.pairs) {
        const int x = f.at[w.second][a[w.first][key >> 32]];
        const int y = f.at[w.second][a[w.first][key & 0xffffffffu]];
        w.conserved += x >= 0 && y >= 0 && in[w.second].has(x, y);
      }
      for (uint64_t key : large.pairs)
        w.induced += f.at[w.first][a[w.second][key >> 32]] >= 0 &&
                     f.at[w.first][a[w.second][key & 0xffffffffu]] >= 0;
      for (int x : a[w.first]) w.mapped += f.at[w.second][x] >= 0;
      f.pairs.push_back(w);
    }
  return f;
}

std::string stats_text(const multi_inputs& in, const multi_figures& f) {
  const multi_problem& p = in.problem;
  const int k = static_cast<int>(p.networks.size());
  std::string out;
  char line[1024];
  auto add = [&out, &line](int) { out += line; };
  snprintf(line, sizeof line, "networks %d\nslots %d\nfitness %f\n", k, p.slots, f.fitness);
  add(0);
  snprintf(line, sizeof line, "S3 %f\nEC %f\nICS %f\nshared_edges %lld\n", f.s3, f.ec, f.ics,
           f.counts.conserved);
  add(0);
  if (!p.similarities.empty()) {
    snprintf(line, sizeof line, "node_score %f\n",
             f.counts.node_sum / static_cast<double>(p.similarities.size()));
    add(0);
  }
  for (int i = 0; i < k; i++) {
    snprintf(line, sizeof line, "network%d %s nodes %d edges %zu conserved %lld\n", i + 1,
             in.paths[i].c_str(), p.networks[i]->n_vertices,
             graph_view_of(p.networks[i], "Network").pairs.size(), f.conserved_of[i]);
    add(0);
  }
  for (int c = k; c >= 1; c--) {
    snprintf(line, sizeof line, "clusters_covering_%d %lld\n", c, f.covering[c]);
    add(0);
  }
  snprintf(line, sizeof line, "edges_conserved_by_all %lld\n", f.all_k);
  add(0);
  for (const pairwise_figures& w : f.pairs) {
    snprintf(line, sizeof line, "pair %d-%d mapped %lld conserved %lld EC %f ICS %f S3 %f\n",
             w.first + 1, w.second + 1, w.mapped, w.conserved, w.ec(), w.ics(), w.s3());
    add(0);
  }
  return out;
}

// How truth_text counts nodes no edge tells apart.
enum class twin_rule {
  none,    // every node stands for itself
  equal,   // a node stands for its network's nodes with the same neighbours
  shared,  // the same, over the edges some other network shares in the truth
};

// Whether network i's edge u-v is in another network between the true
// partners of u and v.
bool truly_shared(const multi_problem& p, const cluster_table& truth,
                  const std::vector<std::vector<int>>& member, int i, int u, int v) {
  const int cu = truth.cluster_of[i][u], cv = truth.cluster_of[i][v];
  if (cu < 0 || cv < 0) return false;
  for (size_t j = 0; j < p.networks.size(); j++) {
    if (static_cast<int>(j) == i) continue;
    const int x = member[cu][j], y = member[cv][j];
    if (x < 0 || y < 0) continue;
    const uint64_t key = (static_cast<uint64_t>(std::min(x, y)) << 32) |
                         static_cast<uint64_t>(std::max(x, y));
    const std::vector<uint64_t>& pairs = graph_view_of(p.networks[j], "Network").pairs;
    if (std::binary_search(pairs.begin(), pairs.end(), key)) return true;
  }
  return false;
}

// The truth's shares: clusters entirely right, nodes in them, and for every
// pair of networks the share of the true pairs the clusters put together,
// with nodes no edge tells apart counted by `rule`.
std::string truth_text(const multi_problem& p, const multi_assignment& a, const cluster_table& truth,
                       twin_rule rule, std::vector<std::pair<std::string, double>>* results) {
  const int k = static_cast<int>(p.networks.size());
  // member[c][i]: the node of network i in true cluster c, or -1.
  std::vector<std::vector<int>> member(truth.clusters, std::vector<int>(k, -1));
  for (int i = 0; i < k; i++)
    for (size_t u = 0; u < truth.cluster_of[i].size(); u++)
      if (truth.cluster_of[i][u] >= 0) member[truth.cluster_of[i][u]][i] = static_cast<int>(u);
  std::vector<std::vector<int>> cls(k);
  for (int i = 0; i < k; i++) {
    const graph_view& v = graph_view_of(p.networks[i], "Network");
    const int n = p.networks[i]->n_vertices;
    cls[i].resize(n);
    std::map<std::vector<int>, int> seen;
    for (int u = 0; u < n; u++) {
      std::vector<int> key;
      if (rule != twin_rule::none)
        for (int e = v.start[u]; e < v.start[u + 1]; e++)
          if (rule == twin_rule::equal || truly_shared(p, truth, member, i, u, v.adj[e]))
            key.push_back(v.adj[e]);
      cls[i][u] = key.empty() ? u : seen.emplace(std::move(key), u).first->second;
    }
  }
  // Each true cluster as its members' classes; each found cluster likewise.
  std::map<std::vector<int>, int> true_set;
  std::vector<std::vector<int>> true_tuple(truth.clusters, std::vector<int>(k, -1));
  for (int i = 0; i < k; i++)
    for (size_t u = 0; u < truth.cluster_of[i].size(); u++)
      if (truth.cluster_of[i][u] >= 0) true_tuple[truth.cluster_of[i][u]][i] = cls[i][u];
  for (const auto& t : true_tuple) true_set[t]++;
  int slots = p.slots;
  std::vector<std::vector<int>> found(slots, std::vector<int>(k, -1));
  std::vector<int> members(slots, 0);
  for (int i = 0; i < k; i++)
    for (size_t u = 0; u < a[i].size(); u++) found[a[i][u]][i] = cls[i][u], members[a[i][u]]++;
  long long clusters = 0, right = 0, nodes = 0, right_nodes = 0;
  for (int x = 0; x < slots; x++) {
    if (!members[x]) continue;
    clusters++;
    nodes += members[x];
    if (true_set.count(found[x])) right++, right_nodes += members[x];
  }
  std::string out;
  char line[512];
  const char* tag = rule == twin_rule::none    ? ""
                    : rule == twin_rule::equal ? "_twins"
                                               : "_shared_twins";
  snprintf(line, sizeof line, "truth_clusters_correct%s %f (%lld of %lld)\n", tag,
           clusters ? static_cast<double>(right) / clusters : 0.0, right, clusters);
  out += line;
  snprintf(line, sizeof line, "truth_nodes_in_correct_clusters%s %f (%lld of %lld)\n", tag,
           nodes ? static_cast<double>(right_nodes) / nodes : 0.0, right_nodes, nodes);
  out += line;
  results->emplace_back(std::string("truth_clusters_correct") + tag,
                        clusters ? static_cast<double>(right) / clusters : 0.0);
  results->emplace_back(std::string("truth_nodes_in_correct_clusters") + tag,
                        nodes ? static_cast<double>(right_nodes) / nodes : 0.0);
  // Pairwise: a true pair (u of i, v of j in one true cluster) is recovered
  // when u's slot holds v, or with twins a node whose class pairs with u's
  // in some true cluster (as a cluster is judged by its classes).
  std::vector<std::vector<int>> at(k, std::vector<int>(slots, -1));
  for (int i = 0; i < k; i++)
    for (size_t u = 0; u < a[i].size(); u++) at[i][a[i][u]] = static_cast<int>(u);
  for (int i = 0; i < k; i++)
    for (int j = i + 1; j < k; j++) {
      std::set<std::pair<int, int>> true_pairs;
      for (const auto& m : member)
        if (m[i] >= 0 && m[j] >= 0) true_pairs.insert({cls[i][m[i]], cls[j][m[j]]});
      long long known = 0, recovered = 0;
      for (const auto& m : member) {
        if (m[i] < 0 || m[j] < 0) continue;
        known++;
        const int v = at[j][a[i][m[i]]];
        recovered += v >= 0 && true_pairs.count({cls[i][m[i]], cls[j][v]});
      }
      const double nc = known ? static_cast<double>(recovered) / known : 0.0;
      snprintf(line, sizeof line, "truth_pair%s %d-%d node_correctness %f (%lld of %lld)\n", tag,
               i + 1, j + 1, nc, recovered, known);
      out += line;
      results->emplace_back("truth_pair" + std::string(tag) + "_" + std::to_string(i + 1) + "_" +
                                std::to_string(j + 1),
                            nc);
    }
  return out;
}

// ------------------------------------------------------------- the outputs

void write_outputs(const multi_inputs& in, const multi_assignment& a, const multi_figures& f,
                   const std::string& base, bool pairwise, std::vector<std::string>* outputs) {
  const multi_problem& p = in.problem;
  const int k = static_cast<int>(p.networks.size());
  auto put = [outputs](const std::string& text, const std::string& path) {
    atomic_file_write(path, text, "multi-align: ", "");
    outputs->push_back(path);
  };
  put(multi_clusters_text(p, a, in.paths), base + "_clusters.tsv");
  put(stats_text(in, f), base + "_stats.txt");
  std::string sif;
  for (const auto& e : f.shared_pairs)
    // Single spaces, as the pairwise conserved subgraph has them.
    sif += "C" + std::to_string((e.first >> 32) + 1) + " shared" + std::to_string(e.second) +
           " C" + std::to_string((e.first & 0xffffffffu) + 1) + "\n";
  put(sif, base + ".sif");
  std::string nodes = "cluster\tnetworks";
  for (const std::string& path : in.paths) nodes += "\t" + tv_base_name(path);
  nodes += "\n";
  for (int x = 0; x < p.slots; x++) {
    int c = 0;
    for (int i = 0; i < k; i++) c += f.at[i][x] >= 0;
    if (!c) continue;
    nodes += "C" + std::to_string(x + 1) + "\t" + std::to_string(c);
    for (int i = 0; i < k; i++)
      nodes += std::string("\t") + (f.at[i][x] < 0 ? "" : graph_find_vertex_name(p.networks[i], f.at[i][x]));
    nodes += "\n";
  }
  put(nodes, base + "_nodes.tsv");
  if (!pairwise) return;
  for (const pairwise_figures& w : f.pairs) {
    std::string text;
    for (size_t u = 0; u < a[w.first].size(); u++) {
      const int v = f.at[w.second][a[w.first][u]];
      if (v < 0) continue;
      text += std::string(graph_find_vertex_name(p.networks[w.first], static_cast<int>(u))) + " " +
              graph_find_vertex_name(p.networks[w.second], v) + "\n";
    }
    put(text, base + "_pair" + std::to_string(w.first + 1) + "-" + std::to_string(w.second + 1) +
                  ".aln");
  }
}

// What the file at `path` (one of write_outputs', or the run record) holds,
// as its "saved to" line says it.
std::string multi_output_label(const std::string& path, const std::string& base) {
  const std::string tail = path.substr(base.size());
  if (tail == "_clusters.tsv") return "Clusters";
  if (tail == "_stats.txt") return "Statistics";
  if (tail == ".sif") return "Shared edges between the clusters (SIF)";
  if (tail == "_nodes.tsv") return "Node table";
  if (tail == "_run.json") return "Run record";
  int i = 0, j = 0;
  if (sscanf(tail.c_str(), "_pair%d-%d.aln", &i, &j) == 2)
    return "Pairwise alignment of networks " + std::to_string(i) + " and " + std::to_string(j);
  return "Output";
}

void fill_record(run_record* record, const multi_inputs& in, const multi_figures& f) {
  const graph* g1 = in.problem.networks[0];
  const graph* g2 = in.problem.networks[1];
  record->nodes1 = g1->n_vertices, record->edges1 = g1->n_edges;
  record->nodes2 = g2->n_vertices, record->edges2 = g2->n_edges;
  record->result("fitness", json_number(f.fitness));
  record->add_edge_measures(f.ec, f.ics, f.s3);
  record->result("shared_edges", std::to_string(f.counts.conserved));
  record->result("edges_conserved_by_all", std::to_string(f.all_k));
  std::string pairs = "[";
  for (const pairwise_figures& w : f.pairs) {
    if (pairs.size() > 1) pairs += ", ";
    pairs += "{\"networks\": [" + std::to_string(w.first + 1) + ", " + std::to_string(w.second + 1) +
             "], \"EC\": " + json_number(w.ec()) + ", \"ICS\": " + json_number(w.ics()) +
             ", \"S3\": " + json_number(w.s3()) + "}";
  }
  record->result("pairwise", pairs + "]");
}

// ------------------------------------------------------------ multi-align

struct multi_request {
  std::vector<std::string> nets, similarity;
  std::string out_dir, prefix, measure = "S3";
  double seconds = 0;
  long long iterations = 0;
  int threads = 1, slots = 0;
  unsigned int seed = 0;
  float alpha = 0.5f;
  bool quiet = false, pairwise = false, seed_given = false;
  double checkpoint_seconds = 0;
  std::string resume, start = "tree", objective = multi_objective_names().front();
  network_flags networks;
};

// ---------------------------------------------------- the saved run state

// What a checkpoint of this run must agree on; the state goes in later.
checkpoint_state multi_checkpoint_header(const multi_request& r) {
  checkpoint_state s;
  auto add = [&s](const char* name, const std::string& value) {
    s.parameters.emplace_back(name, value);
  };
  add("command", "multi-align");
  add("measure", std::to_string(measure_number(r.measure)));
  add("alpha", hex_double(r.alpha));
  add("seconds", hex_double(r.seconds));
  add("iterations", std::to_string(r.iterations));
  add("threads", std::to_string(r.threads));
  add("slots", std::to_string(r.slots));
  add("networks", std::to_string(r.nets.size()));
  add("start", r.start);
  // Not for shared, so that checkpoints of runs made before the objective
  // could be chosen (all shared) still resume with --objective shared.
  if (r.objective != "shared") add("objective", r.objective);
  // Only when chosen, as in the other commands' checkpoints.
  for (const auto& p : network_read_parameters(r.networks.all(r.nets.size()), "network_reading"))
    add(p.first.c_str(), p.second);
  for (size_t i = 0; i < r.nets.size(); i++)
    s.inputs.emplace_back("network" + std::to_string(i + 1),
                          checkpoint_file_checksum(r.nets[i].c_str(), "network file"));
  for (size_t t = 0; t + 2 < r.similarity.size(); t += 3)
    s.inputs.emplace_back("similarity" + r.similarity[t] + "-" + r.similarity[t + 1],
                          checkpoint_file_checksum(r.similarity[t + 2].c_str(),
                                                   "node-similarity file"));
  s.seed = r.seed;
  s.interval = r.checkpoint_seconds;
  return s;
}

void multi_state_to_checkpoint(const multi_state& m, int slots, checkpoint_state* s) {
  if (m.is_pairwise) {
    polish_state_to_checkpoint(m.pairwise, slots, s);
    return;
  }
  auto put = [s](const std::string& name, const std::string& value) {
    s->values.emplace_back(name, value);
  };
  s->values.clear();
  put("round", list_text(std::vector<long long>{m.round, m.rounds, m.per_round, m.round_moves}));
  put("ladder", list_text(std::vector<double>{m.elapsed, m.unit, m.tau_start, m.tau_end, m.span,
                                              m.bar, m.round_seconds, m.next_report}));
  put("counts", list_text(std::vector<long long>{m.rescale, m.greedy, m.window_tried,
                                                 m.window_taken, m.hot_tried, m.hot_taken,
                                                 m.exchanges_tried, m.exchanges_taken}));
  put("exchange_rng", words_text(m.exchange_rng));
  put("at_slot", list_text(m.at_slot));
  put("temperature", list_text(m.temperature));
  put("tried", list_text(m.tried));
  put("taken", list_text(m.taken));
  s->degree = slots;
  s->permutations.clear();
  for (size_t k = 0; k < m.replicas.size(); k++) {
    const multi_replica_state& r = m.replicas[k];
    put("replica" + std::to_string(k),
        words_text(r.rng) + "," + list_text(std::vector<long long>{r.moves, r.at_best}) + "," +
            list_text(std::vector<double>{r.fitness, r.best_fitness, r.node_sum}));
    for (const auto* list : {&r.slots, &r.best_slots})
      for (const std::vector<int>& perm : *list)
        s->permutations.insert(s->permutations.end(), perm.begin(), perm.end());
  }
}

multi_state multi_state_from_checkpoint(const checkpoint_state& s, const std::string& path,
                                        int replicas, int networks, bool pairwise) {
  multi_state m;
  if (pairwise) {
    m.is_pairwise = true;
    // Two networks are the polish's search, with its ladder.
    m.pairwise = polish_state_from_checkpoint(s, path, polish_replicas(0, replicas, 1),
                                              "multi-align");
    return m;
  }
  const value_reader in(s, path, "multi-align");
  const std::vector<long long> round = in.list<long long>("round", 4);
  m.round = round[0], m.rounds = round[1], m.per_round = round[2], m.round_moves = round[3];
  const std::vector<double> ladder = in.list<double>("ladder", 8);
  m.elapsed = ladder[0], m.unit = ladder[1], m.tau_start = ladder[2], m.tau_end = ladder[3];
  m.span = ladder[4], m.bar = ladder[5], m.round_seconds = ladder[6], m.next_report = ladder[7];
  const std::vector<long long> counts = in.list<long long>("counts", 8);
  m.rescale = counts[0] != 0, m.greedy = counts[1] != 0;
  m.window_tried = counts[2], m.window_taken = counts[3];
  m.hot_tried = counts[4], m.hot_taken = counts[5];
  m.exchanges_tried = counts[6], m.exchanges_taken = counts[7];
  in.words(in.fields("exchange_rng", 4), 0, m.exchange_rng, "exchange_rng");
  const size_t n = static_cast<size_t>(replicas);
  m.at_slot = in.list<int>("at_slot", n);
  m.temperature = in.list<double>("temperature", n);
  m.tried = in.list<long long>("tried", n);
  m.taken = in.list<long long>("taken", n);
  const size_t degree = static_cast<size_t>(s.degree);
  if (s.permutations.size() != 2 * n * static_cast<size_t>(networks) * degree)
    in.damaged("permutations");
  auto at = s.permutations.begin();
  for (size_t k = 0; k < n; k++) {
    const std::string name = "replica" + std::to_string(k);
    const std::vector<std::string> f = in.fields(name, 9);
    multi_replica_state r;
    in.words(f, 0, r.rng, name);
    r.moves = in.integer(f[4], name);
    r.at_best = in.integer(f[5], name) != 0;
    r.fitness = in.real(f[6], name);
    r.best_fitness = in.real(f[7], name);
    r.node_sum = in.real(f[8], name);
    for (auto* list : {&r.slots, &r.best_slots})
      for (int i = 0; i < networks; i++) {
        list->emplace_back(at, at + static_cast<std::ptrdiff_t>(degree));
        at += static_cast<std::ptrdiff_t>(degree);
        std::vector<bool> seen(degree, false);
        for (int x : list->back()) {
          if (seen[x]) in.damaged(name);
          seen[x] = true;
        }
      }
    m.replicas.push_back(std::move(r));
  }
  std::vector<bool> seen(n, false);
  for (int g : m.at_slot) {
    if (g < 0 || static_cast<size_t>(g) >= n || seen[g]) in.damaged("at_slot");
    seen[g] = true;
  }
  return m;
}

std::string default_multi_prefix(const std::vector<std::string>& nets) {
  std::string out;
  for (const std::string& path : nets) {
    if (!out.empty()) out += "-";
    out += network_short_name(path).empty() ? "network" : network_short_name(path);
  }
  return out;
}

int run_multi(const multi_request& request) {
  multi_request r = request;
  tv_install_stop_signals();
  const bool resuming = !r.resume.empty();
  checkpoint_state saved;
  if (r.checkpoint_seconds > 0 || resuming) saved = multi_checkpoint_header(r);
  if (resuming) {
    saved = checkpoint_resume(r.resume, saved, r.seed_given ? &r.seed : nullptr,
                              &r.checkpoint_seconds);
    r.seed = saved.seed;
  }
  printf("Seed: %u\n", r.seed);
  fflush(stdout);
  const std::string base = r.out_dir + "/" + (r.prefix.empty() ? default_multi_prefix(r.nets) : r.prefix);
  if (is_dir(r.out_dir.c_str()) != 1) {
    tv_error("Output folder does not exist: %s", r.out_dir.c_str());
    tv_quit(1);
  }
  atomic_file_sweep(base.c_str());
  run_record record;
  multi_inputs in;
  read_networks(r.nets, r.networks.all(r.nets.size()), &in);
  read_similarities(r.similarity, &in);
  multi_problem& p = in.problem;
  p.measure = measure_number(r.measure);
  p.alpha = r.alpha;
  p.objective = multi_objective_named(r.objective);
  const int most = largest_nodes(p);
  if (r.slots > 0 && r.slots < most) {
    tv_error("--slots %d is fewer than the largest network's %d nodes", r.slots, most);
    tv_quit(1);
  }
  p.slots = r.slots > 0 ? r.slots : most;
  std::unique_ptr<progress_display> display;
  bool shown = false;
  if (!r.quiet) display = std::make_unique<progress_display>();
  const auto show = [&](double elapsed, double budget, double best) {
    shown = true;
    show_polish(*display, elapsed, budget, best);
  };
  // A resumed run is past its start: the checkpoint holds the search.
  const multi_start_plan plan = multi_start_budget(p, r.start, r.seconds, r.iterations);
  multi_assignment a;
  if (!resuming) {
    multi_start_options start;
    start.seconds = plan.start_seconds;
    start.iterations = plan.start_iterations;
    start.threads = r.threads;
    start.seed = r.seed;
    // A bar is redrawn over the line above it: after a line of text, a new bar.
    start.polished = [&p, &display](const multi_pair& w) {
      printf("Start: network %d polished onto network %d%s, %s %f\n", w.small + 1, w.large + 1,
             w.again ? " again" : "", measure_name(p.measure), w.fitness);
      fflush(stdout);
      if (display) display = std::make_unique<progress_display>();
    };
    if (display) start.progress = show;
    multi_start_result made = multi_start_make(p, r.start, start);
    if (plan.polishes && r.start == "tree") {
      printf("Start: clusters composed from network %d along", multi_largest(p) + 1);
      const int root = multi_largest(p);
      for (const multi_tree_edge& e : made.tree) {
        printf(" %d->%d (S3 %.4f", e.parent + 1, e.child + 1, made.pairs[e.pair].s3);
        const std::vector<int>& own = made.on_root_pair;
        if (std::find(own.begin(), own.end(), e.child) != own.end())
          printf("; network %d on its pair with network %d", e.child + 1, root + 1);
        printf(")");
      }
      printf("\n");
      fflush(stdout);
      if (display) display = std::make_unique<progress_display>();
    }
    a = std::move(made.slots);
  } else {
    a = multi_random_assignment(p, r.seed);
  }
  std::unique_ptr<multi_state> resume_state;
  if (resuming) {
    if (saved.degree != p.slots) {
      tv_error("Checkpoint %s does not match this run: %d slots here and %d in the checkpoint",
               r.resume.c_str(), p.slots, saved.degree);
      tv_quit(1);
    }
    resume_state = std::make_unique<multi_state>(multi_state_from_checkpoint(
        saved, r.resume, r.threads, static_cast<int>(p.networks.size()), multi_is_pairwise(p)));
  }
  const std::string checkpoint_name = base + "_checkpoint";

  multi_options options;
  options.seconds = plan.search_seconds;
  options.iterations = plan.search_iterations;
  options.threads = r.threads;
  options.seed = r.seed;
  options.resume = resume_state.get();
  options.checkpoint_seconds = r.checkpoint_seconds;
  // A start made of pairwise polishes is nearly right: start the search cold.
  options.trust_start = plan.polishes && !resuming;
  if (r.checkpoint_seconds > 0) {
    const int slots = p.slots;
    options.save = [&saved, &checkpoint_name, slots](const multi_state& state) {
      multi_state_to_checkpoint(state, slots, &saved);
      checkpoint_write(checkpoint_name, saved);
    };
  }
  if (display) options.progress = show;
  const multi_result result = multi_align_search(p, &a, options);
  if (display && shown) show_polish(*display, 1, 1, result.fitness_after);
  display.reset();
  const double exchanges =
      result.exchanges_tried ? 100.0 * result.exchanges_taken / result.exchanges_tried : 0.0;
  printf("Multiple alignment: %d replica%s, %lld moves, temperatures %.3g to %.3g at the start, "
         "%.3g to %.3g at the end; exchanges accepted %.0f%%\n",
         r.threads, r.threads == 1 ? "" : "s", result.moves, result.start_cold, result.start_hot,
         result.end_cold, result.end_hot, exchanges);
  printf("Multiple alignment: fitness %f -> %f\n", result.fitness_before, result.fitness_after);

  const multi_figures f = figures_of(p, a);
  fputs(stats_text(in, f).c_str(), stdout);
  write_outputs(in, a, f, base, r.pairwise, &record.outputs);
  record.begin("multi-align", r.seed, r.threads, in.paths);
  for (size_t i = 0; i < r.nets.size(); i++)
    record.parameter("net" + std::to_string(i + 1), json_string(r.nets[i]));
  record.parameter("out_dir", json_string(r.out_dir));
  record.parameter("prefix", json_string(r.prefix));
  record.parameter("seconds", json_number(r.seconds));
  record.parameter("iterations", std::to_string(r.iterations));
  record.parameter("measure", json_string(r.measure));
  record.parameter("objective", json_string(r.objective));
  add_network_parameters(&record, r.networks.all(r.nets.size()));
  record.parameter("alpha", json_number(r.alpha));
  record.parameter("slots", std::to_string(p.slots));
  record.parameter("start", json_string(r.start));
  record.parameter("threads", std::to_string(r.threads));
  record.parameter("seed", std::to_string(r.seed));
  for (size_t t = 0; t + 2 < r.similarity.size(); t += 3) {
    record.parameter("node_sim_pairs", "[" + r.similarity[t] + ", " + r.similarity[t + 1] + ", " +
                                           json_string(r.similarity[t + 2]) + "]");
    record.inputs.push_back({"node_similarity", r.similarity[t + 2]});
  }
  fill_record(&record, in, f);
  record.result("fitness_before", json_number(result.fitness_before));
  record.result("moves", std::to_string(result.moves));
  record.result("rounds", std::to_string(result.rounds));
  record.result("search_seconds", json_number(result.run_seconds));
  record.result("stopped", tv_stop_requested() ? "true" : "false");
  const std::string json = base + "_run.json";
  record.outputs.push_back(json);
  run_record_write(record, json);
  for (const std::string& path : record.outputs)
    printf("%s saved to %s\n", multi_output_label(path, base).c_str(), path.c_str());
  fflush(stdout);
  if (tv_stop_requested()) {
    fprintf(stderr, "Interrupted by %s after %lld moves; the best clusters so far were written to %s_clusters.tsv.\n",
            tv_stop_reason_name(tv_stop_reason()), result.moves, base.c_str());
    if (r.checkpoint_seconds > 0)
      fprintf(stderr, "The run can go on from %s (--resume).\n", checkpoint_name.c_str());
    return 128 + tv_stop_reason();
  }
  // Only now that the final files are whole is the checkpoint not needed.
  if (r.checkpoint_seconds > 0) unlink(checkpoint_name.c_str());
  return 0;
}

// ------------------------------------------------------------ score-multi

struct score_multi_request {
  std::vector<std::string> nets;
  std::string clusters, truth, measure = "S3";
  network_flags networks;
};

int run_score_multi(const score_multi_request& r) {
  multi_inputs in;
  read_networks(r.nets, r.networks.all(r.nets.size()), &in);
  multi_problem& p = in.problem;
  p.measure = measure_number(r.measure);
  const cluster_table table = cluster_file_read(r.clusters, p);
  const multi_assignment a = assignment_of(table, &p);
  const multi_figures f = figures_of(p, a);
  fputs(stats_text(in, f).c_str(), stdout);
  if (!r.truth.empty()) {
    const cluster_table truth =
        r.truth == "same-name" ? same_name_table(p) : cluster_file_read(r.truth, p);
    std::vector<std::pair<std::string, double>> results;
    for (twin_rule rule : {twin_rule::none, twin_rule::equal, twin_rule::shared})
      fputs(truth_text(p, a, truth, rule, &results).c_str(), stdout);
  }
  return 0;
}

}  // namespace

void add_multi_commands(CLI::App& app, cli_action& action) {
  auto r = std::make_shared<multi_request>();
  r->threads = default_threads();
  auto* sub = app.add_subcommand(
      "multi-align",
      "Align two or more networks at once: every network maps one-to-one into shared cluster "
      "slots, searched by replica-exchange annealing for a multiple-network S3 (or EC, ICS). "
      "Writes PREFIX_clusters.tsv, PREFIX_stats.txt, PREFIX.sif, PREFIX_nodes.tsv and "
      "PREFIX_run.json under --out-dir.");
  sub->add_option("--net", r->nets, "A network file (give two or more, in order)")
      ->required()
      ->take_all();
  add_network_options(sub, &r->networks, network_flags::kind::repeated);
  sub->add_option("--out-dir", r->out_dir, "Folder of the output files")->required();
  sub->add_option("--prefix", r->prefix,
                  "Start of the output file names (default: the network names joined by '-')");
  auto* seconds = sub->add_option("--seconds", r->seconds, "Wall-time budget in seconds")
                      ->check(CLI::PositiveNumber);
  auto* iterations =
      sub->add_option("--iterations", r->iterations,
                      "Moves per replica instead of a time budget (repeatable with --seed)")
          ->check(CLI::PositiveNumber);
  seconds->excludes(iterations);
  add_measure_option(sub, &r->measure, "Edge measure: S3, EC or ICS (any case)");
  sub->add_option("--objective", r->objective,
                  "balanced (default): the geometric mean of the measures of the pairwise "
                  "alignments the clusters imply, a pair's relative gain counting alike whatever "
                  "its measure; pairs: their mean, every pair of networks weighing alike; "
                  "shared: the measure over the slot pairs, an edge scoring by how many networks "
                  "share it")
      ->check(CLI::IsMember(multi_objective_names()));
  auto* pairs = sub->add_option("--node-sim-pairs", r->similarity,
                                "NET_I NET_J FILE: similarities between networks I and J "
                                "(numbered from 1 in --net order) as a pair list; repeatable")
                    ->expected(3)
                    ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  auto* alpha = sub->add_option("--alpha", r->alpha,
                                "Weight of the edge measure against the node score (needs "
                                "--node-sim-pairs)")
                    ->check(CLI::Range(0.0, 1.0));
  sub->add_option("--slots", r->slots,
                  "Cluster slots (default and least: the largest network's node count)")
      ->check(CLI::PositiveNumber);
  sub->add_flag("--pairwise", r->pairwise,
                "Also write the pairwise alignment every pair of networks implies, as "
                "PREFIX_pairI-J.aln");
  sub->add_option("--threads", r->threads,
                  "Annealing replicas, one per thread, exchanging states (default: " +
                      threads_default_text() + ")")
      ->check(CLI::Range(1, 1024));
  auto* seed = sub->add_option("--seed", r->seed,
                               "Seed of the random start and moves (default: drawn from the "
                               "clock; printed)");
  sub->add_flag("--quiet", r->quiet, "No progress display on standard error");
  sub->add_option("--start", r->start,
                  "With three networks or more, where the search starts. tree (default): half "
                  "the budget polishes every pair of networks, and the clusters are composed "
                  "from the largest network along the pairs of highest S3 that join them all; "
                  "star: half the budget polishes every network onto the largest; random: the "
                  "whole budget from random clusters")
      ->check(CLI::IsMember(multi_start_names()));
  sub->add_option("--checkpoint", r->checkpoint_seconds,
                  "Write the whole search state to OUT-DIR/PREFIX_checkpoint at most every "
                  "SECONDS (and when the run is stopped early), for --resume")
      ->check(CLI::PositiveNumber);
  sub->add_option("--resume", r->resume,
                  "Go on from a checkpoint of a multi-align with the same inputs and parameters");
  sub->callback([r, seed, seconds, iterations, alpha, pairs, &action] {
    refuse_alpha_without_similarity(alpha, {pairs});
    if (seconds->count() == 0 && iterations->count() == 0)
      throw CLI::RequiredError("--seconds or --iterations");
    if (r->nets.size() < 2) throw CLI::ValidationError("--net", "give at least two networks");
    if (r->nets.size() > static_cast<size_t>(kMultiMaxNetworks))
      throw CLI::ValidationError("--net", "give at most " + std::to_string(kMultiMaxNetworks) + " networks");
    r->networks.all(r->nets.size());  // a --taxon count that fits no --net order is refused here
    r->seed_given = seed->count() > 0;
    if (!r->seed_given) r->seed = tv_clock_seed();
    action = [r] { return run_multi(*r); };
  });

  auto s = std::make_shared<score_multi_request>();
  auto* score = app.add_subcommand(
      "score-multi",
      "Score a cluster file of a multiple alignment (this program's or another's: a header, then "
      "a cluster per line, its first column a name and then the node of each network or '-', "
      "tab-separated) as multi-align does; with --truth, against the true clusters.");
  score->add_option("--clusters", s->clusters, "Cluster file to score")->required();
  score->add_option("--net", s->nets, "The network files, in the cluster file's column order")
      ->required()
      ->take_all();
  add_network_options(score, &s->networks, network_flags::kind::repeated);
  score->add_option("--truth", s->truth,
                    "True clusters, as a cluster file, or \"same-name\": nodes of the same name "
                    "are the same protein");
  add_measure_option(score, &s->measure, "Edge measure of the fitness: S3, EC or ICS (any case)");
  score->callback([s, &action] {
    if (s->nets.size() < 2) throw CLI::ValidationError("--net", "give at least two networks");
    s->networks.all(s->nets.size());
    action = [s] { return run_score_multi(*s); };
  });
}
