// What a multiple alignment does around its search (see multi_run.h).
#include "multi_run.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <unordered_map>

#include "atomic_file.h"
#include "graph.h"
#include "measure.h"
#include "replica_exchange.h"
#include "run_record.h"
#include "tavrouimain.h"
#include "utils.h"

// Takes a multiple alignment from its inputs to its written results. A run makes a start, or
// resumes a saved search, and hands it to the search; a cluster file or shared node names give
// instead a table of clusters, which becomes the same kind of slot assignment. The figures are
// derived from an assignment in one go, together with its inverse (the node on each slot), and the
// reports, output files and run record read them from there. The slot count must be settled before
// that, since tables are sized by it and indexed by slot. A bad cluster file ends the program
// instead of returning an error.
int multi_largest_nodes(const multi_problem& p) {
  int most = 0;
  for (const graph* g : p.networks) most = std::max(most, g->n_vertices);
  return most;
}

// Networks i and j are counted from 0. *lists owns what is read while the problem keeps a bare
// pointer to it, so *lists must live as long as *p is used.
std::vector<std::string> multi_similarity_read(
    multi_problem* p, int i, int j, const std::string& path,
    std::vector<std::unique_ptr<sparse_similarity>>* lists) {
  std::vector<std::string> notes;
  lists->emplace_back(
      sparse_similarity_read(path.c_str(), p->networks[i], p->networks[j], true, &notes));
  // Later growth of *lists moves the unique_ptrs, not the similarities they own, so this pointer
  // stays valid when more lists are read.
  p->similarities.push_back({i, j, lists->back().get()});
  return notes;
}

// ------------------------------------------------------------ the search

multi_run_result multi_run(const multi_problem& p, const multi_run_options& o) {
  // The plan divides the budget between making the start and searching. It is needed on a resumed
  // run too, because the search's share is taken from it below.
  const multi_start_plan plan = multi_start_budget(p, o.start, o.seconds, o.iterations);
  multi_run_result r;
  if (!o.resume) {
    multi_start_options start;
    start.seconds = plan.start_seconds;
    start.iterations = plan.start_iterations;
    start.threads = o.threads;
    start.seed = o.seed;
    start.polished = o.polished;
    start.progress = o.start_progress;
    multi_start_result made = multi_start_make(p, o.start, start);
    // The callback has to come before the move on the next line, which empties made.slots; it runs
    // only for starts made of polishes.
    if (plan.polishes && o.composed) o.composed(made);
    r.slots = std::move(made.slots);
  } else {
    // On a resume no time goes into a start; this still gives the search a one-to-one assignment
    // of the right shape to work in.
    r.slots = multi_random_assignment(p, o.seed);
  }
  multi_options options;
  options.seconds = plan.search_seconds;
  options.iterations = plan.search_iterations;
  options.threads = o.threads;
  options.seed = o.seed;
  options.resume = o.resume;
  options.checkpoint_seconds = o.checkpoint_seconds;
  options.save = o.save;
  // A start made of pairwise polishes is nearly right: start the search cold.
  options.trust_start = plan.polishes && !o.resume;
  options.progress = o.progress;
  // The search works in place, so r.slots holds the start before this call and the best assignment
  // found after it.
  r.search = multi_align_search(p, &r.slots, options);
  return r;
}

// ------------------------------------------------------------ cluster files

namespace {

// Callers rely on this not returning: after an unknown name, for example, the next statement would
// index a table with a negative node number.
[[noreturn]] void cluster_file_error(const char* what, const std::string& path, long long line,
                                     const std::string& detail) {
  tv_error("%s in cluster file (line = %lld): %s%s%s", what, line, path.c_str(),
           detail.empty() ? "" : ": ", detail.c_str());
  tv_quit(1);
}

// Splits at tabs and trims white space around the fields. Empty fields are kept so that the
// columns stay in place: "A\t\tB" gives "A", "" and "B", and an empty line gives one empty field.
std::vector<std::string> tab_fields(const char* line) {
  std::vector<std::string> fields;
  const char* start = line;
  // The terminating zero counts as a separator, so the last field is stored before the loop ends.
  for (const char* c = line;; c++)
    if (*c == '\t' || *c == '\0') {
      std::string f(start, c);
      while (!f.empty() && is_space_char(static_cast<unsigned char>(f.back()))) f.pop_back();
      // For a field of nothing but spaces the trim above has already emptied f, so lead stays 0
      // and substr returns an empty string.
      size_t lead = 0;
      while (lead < f.size() && is_space_char(static_cast<unsigned char>(f[lead]))) lead++;
      fields.push_back(f.substr(lead));
      if (*c == '\0') break;
      start = c + 1;
    }
  return fields;
}

}  // namespace

// Clusters are numbered from 0 in the order of their lines, and a node the file does not name
// keeps -1. A line with no node in any column still takes a number.
multi_cluster_table multi_cluster_file_read(const std::string& path, const multi_problem& p) {
  const int k = static_cast<int>(p.networks.size());
  FILE* f = tv_open_read(path.c_str());
  if (!f) {
    tv_error("Couldn't open cluster file: %s%s", path.c_str(), errno == EISDIR ? ": is a directory" : "");
    tv_quit(1);
  }
  std::unique_ptr<FILE, int (*)(FILE*)> file(f, fclose);
  multi_cluster_table t;
  t.cluster_of.resize(k);
  std::vector<std::vector<long long>> line_of(k);
  for (int i = 0; i < k; i++) {
    t.cluster_of[i].assign(p.networks[i]->n_vertices, -1);
    // The line on which a node was placed, kept for the duplicate message; it is read only once
    // cluster_of shows the node as placed.
    line_of[i].assign(p.networks[i]->n_vertices, 0);
  }
  long long line = 0;
  bool header = true;
  for (;;) {
    std::unique_ptr<char, void (*)(void*)> text(read_line(f), free);
    if (!text) {
      // A null ends the loop only when the stream reports its end or an error. Otherwise the line
      // is counted and skipped, which keeps later messages on the right line number.
      if (feof(f) || ferror(f)) break;
      line++;
      continue;
    }
    line++;
    if (text.get()[0] == '#') continue;
    const std::vector<std::string> fields = tab_fields(text.get());
    // The first line that is not a comment is the header. Its column count is checked, but its
    // names are not compared with the networks: the columns are taken in the order of p.networks.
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
      // Column 0 is the cluster's label, which is not used, so network i is in column i + 1.
      const std::string& name = fields[i + 1];
      if (name == "-" || name.empty()) continue;
      const int u = graph_find_vertex_number(p.networks[i], name.c_str());
      if (u < 0)
        cluster_file_error("Unknown node name", path, line,
                           name + " (network " + std::to_string(i + 1) + ")");
      // A line has one column per network, so a node already placed must have come from an earlier
      // line. Letting it through would overwrite its first cluster.
      if (t.cluster_of[i][u] >= 0)
        cluster_file_error("Node in two clusters", path, line,
                           name + " (network " + std::to_string(i + 1) + ") is also on line " +
                               std::to_string(line_of[i][u]));
      t.cluster_of[i][u] = t.clusters;
      line_of[i][u] = line;
    }
    t.clusters++;
  }
  // The loop also leaves on a read error, so this check must come before the table is returned;
  // without it a failed read would pass for a shorter file.
  if (ferror(f) || !tv_rest_reads(f, path.c_str())) {
    tv_error("Error reading cluster file: %s", path.c_str());
    tv_quit(1);
  }
  // Still waiting for the header here means the file held nothing but comments or was empty.
  if (header) cluster_file_error("No header", path, line, "");
  return t;
}

// "Same name, same protein": a cluster for every name, of the nodes that bear it.
multi_cluster_table multi_same_name_table(const multi_problem& p) {
  multi_cluster_table t;
  std::unordered_map<std::string, int> id;
  for (const graph* g : p.networks) {
    std::vector<int> of(g->n_vertices);
    for (int u = 0; u < g->n_vertices; u++) {
      // emplace leaves a known name's number alone and uses t.clusters for a new one, so the count
      // grows only on insertion. Networks with nodes {A, B} and {B, C} get {0, 1} and {1, 2}, 3
      // clusters in all. The clusters are one-to-one as long as names are distinct within a
      // network.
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
multi_assignment multi_cluster_assignment(const multi_cluster_table& t, multi_problem* p) {
  multi_assignment a(t.cluster_of.size());
  // Fresh slots start after the table's own and run on across the networks. With 3 clusters, one
  // unplaced node in the first network and two in the second, they get slots 3, 4 and 5, and next
  // ends at 6.
  int next = t.clusters;
  for (size_t i = 0; i < a.size(); i++) {
    a[i] = t.cluster_of[i];
    for (int& x : a[i])
      if (x < 0) x = next++;
  }
  // Changes the problem as well as returning the assignment: whatever is sized by p->slots must be
  // made after this call.
  p->slots = std::max(multi_largest_nodes(*p), next);
  return a;
}

// ------------------------------------------------------------ figures

multi_figures multi_figures_of(const multi_problem& p, const multi_assignment& a) {
  // Expects an assignment that is one-to-one within a network and stays below p.slots; the inverse
  // built here would otherwise lose nodes or be indexed out of range.
  const int k = static_cast<int>(p.networks.size());
  multi_figures f;
  f.counts = multi_count(p, a);
  f.fitness = multi_fitness(p, f.counts);
  f.s3 = multi_measure(p, f.counts, measure_int(measure_kind::s3));
  f.ec = multi_measure(p, f.counts, measure_int(measure_kind::ec));
  f.ics = multi_measure(p, f.counts, measure_int(measure_kind::ics));
  // The inverse of a: f.at[i][x] is network i's node on slot x, or -1 where it has none.
  f.at.assign(k, std::vector<int>(p.slots, -1));
  for (int i = 0; i < k; i++)
    for (size_t u = 0; u < a[i].size(); u++) f.at[i][a[i][u]] = static_cast<int>(u);
  std::vector<pair_set> in(k);
  // For a pair of slots, the number of networks with an edge there. Nodes of one network sit on
  // distinct slots, so a network adds at most 1 to a pair.
  std::unordered_map<uint64_t, int> joined;
  for (int i = 0; i < k; i++) {
    const graph_view& v = graph_view_of(p.networks[i], "Network");
    in[i].build(v.pairs, p.networks[i]->n_vertices, true);
    for (uint64_t key : v.pairs)
      joined[graph_pair_key(a[i][key >> 32], a[i][key & 0xffffffffu])]++;
  }
  // This needs a second pass because joined is complete only after the last network. The edge
  // itself counts for 1, so a total of 2 means some other network has it as well.
  f.conserved_of.assign(k, 0);
  for (int i = 0; i < k; i++)
    for (uint64_t key : graph_view_of(p.networks[i], "Network").pairs)
      f.conserved_of[i] += joined[graph_pair_key(a[i][key >> 32], a[i][key & 0xffffffffu])] >= 2;
  for (const auto& j : joined) {
    if (j.second >= 2) f.shared_pairs.emplace_back(j.first, j.second);
    f.all_k += j.second == k;
  }
  // The hash map gives its pairs in no fixed order; sorting by key makes the lists written from
  // them repeatable.
  std::sort(f.shared_pairs.begin(), f.shared_pairs.end());
  // Indexed directly by the number of networks on a slot, hence k + 1 entries; entry 0 stays 0
  // because empty slots are not counted.
  f.covering.assign(k + 1, 0);
  for (int x = 0; x < p.slots; x++) {
    int c = 0;
    for (int i = 0; i < k; i++) c += f.at[i][x] >= 0;
    if (c > 0) f.covering[c]++;
  }
  for (int i = 0; i < k; i++)
    for (int j = i + 1; j < k; j++) {
      multi_pair_figures w;
      // Swaps only when the later network is strictly smaller, so of two equal ones the earlier is
      // first. If network 2 has fewer nodes than network 1, the pair is recorded as 2-1.
      const bool swap = p.networks[j]->n_vertices < p.networks[i]->n_vertices;
      w.first = swap ? j : i, w.second = swap ? i : j;
      const graph_view& small = graph_view_of(p.networks[w.first], "Network");
      const graph_view& large = graph_view_of(p.networks[w.second], "Network");
      w.edges = static_cast<long long>(small.pairs.size());
      // Carries the smaller network's edge through the slots to the larger one's nodes. A -1 means
      // the larger has no node on that slot, and has() must not be asked about it.
      for (uint64_t key : small.pairs) {
        const int x = f.at[w.second][a[w.first][key >> 32]];
        const int y = f.at[w.second][a[w.first][key & 0xffffffffu]];
        w.conserved += x >= 0 && y >= 0 && in[w.second].has(x, y);
      }
      // The reverse direction: edges of the larger network whose two slots both hold a node of the
      // smaller. In the terms of multi_align.h, edges is E, conserved C and induced I: with E = 4,
      // C = 3 and I = 5, EC is 0.75, ICS 0.6 and S3 3 / (4 + 5 - 3) = 0.5.
      for (uint64_t key : large.pairs)
        w.induced += f.at[w.first][a[w.second][key >> 32]] >= 0 &&
                     f.at[w.first][a[w.second][key & 0xffffffffu]] >= 0;
      for (int x : a[w.first]) w.mapped += f.at[w.second][x] >= 0;
      f.pairs.push_back(w);
    }
  return f;
}

std::string multi_stats_text(const multi_problem& p, const std::vector<std::string>& paths,
                             const multi_figures& f) {
  const int k = static_cast<int>(p.networks.size());
  std::string out;
  char line[1024];
  // Appends whatever the last snprintf left in line, so it must follow that call before the buffer
  // is written again.
  auto add = [&out, &line](int) { out += line; };
  snprintf(line, sizeof line, "networks %d\nslots %d\nfitness %f\n", k, p.slots, f.fitness);
  add(0);
  snprintf(line, sizeof line, "S3 %f\nEC %f\nICS %f\nshared_edges %lld\n", f.s3, f.ec, f.ics,
           f.counts.conserved);
  add(0);
  // node_sum adds up over the similarity lists, so dividing by their number gives the mean;
  // without lists that would be a division by zero.
  if (!p.similarities.empty()) {
    snprintf(line, sizeof line, "node_score %f\n",
             f.counts.node_sum / static_cast<double>(p.similarities.size()));
    add(0);
  }
  for (int i = 0; i < k; i++) {
    snprintf(line, sizeof line, "network%d %s nodes %d edges %zu conserved %lld\n", i + 1,
             paths[i].c_str(), p.networks[i]->n_vertices,
             graph_view_of(p.networks[i], "Network").pairs.size(), f.conserved_of[i]);
    add(0);
  }
  for (int c = k; c >= 1; c--) {
    snprintf(line, sizeof line, "clusters_covering_%d %lld\n", c, f.covering[c]);
    add(0);
  }
  snprintf(line, sizeof line, "edges_conserved_by_all %lld\n", f.all_k);
  add(0);
  // Networks are printed counted from 1 with the smaller first, so a line can read "pair 2-1".
  for (const multi_pair_figures& w : f.pairs) {
    snprintf(line, sizeof line, "pair %d-%d mapped %lld conserved %lld EC %f ICS %f S3 %f\n",
             w.first + 1, w.second + 1, w.mapped, w.conserved, w.ec(), w.ics(), w.s3());
    add(0);
  }
  return out;
}

namespace {

// Whether network i's edge u-v is in another network between the true
// partners of u and v.
bool truly_shared(const multi_problem& p, const multi_cluster_table& truth,
                  const std::vector<std::vector<int>>& member, int i, int u, int v) {
  // A node outside the truth has no known partners, so its edges cannot be shown to be shared.
  const int cu = truth.cluster_of[i][u], cv = truth.cluster_of[i][v];
  if (cu < 0 || cv < 0) return false;
  for (size_t j = 0; j < p.networks.size(); j++) {
    if (static_cast<int>(j) == i) continue;
    const int x = member[cu][j], y = member[cv][j];
    if (x < 0 || y < 0) continue;
    // Must have the form of the keys in pairs, lower node number in the high half, since the
    // binary search compares whole keys.
    const uint64_t key = (static_cast<uint64_t>(std::min(x, y)) << 32) |
                         static_cast<uint64_t>(std::max(x, y));
    const std::vector<uint64_t>& pairs = graph_view_of(p.networks[j], "Network").pairs;
    if (std::binary_search(pairs.begin(), pairs.end(), key)) return true;
  }
  return false;
}

}  // namespace

// The truth's shares: clusters entirely right, nodes in them, and for every
// pair of networks the share of the true pairs the clusters put together,
// with nodes no edge tells apart counted by `rule`.
std::string multi_truth_text(const multi_problem& p, const multi_assignment& a, const multi_cluster_table& truth,
                       multi_twin_rule rule, std::vector<std::pair<std::string, double>>* results) {
  const int k = static_cast<int>(p.networks.size());
  // member[c][i]: the node of network i in true cluster c, or -1.
  std::vector<std::vector<int>> member(truth.clusters, std::vector<int>(k, -1));
  for (int i = 0; i < k; i++)
    for (size_t u = 0; u < truth.cluster_of[i].size(); u++)
      if (truth.cluster_of[i][u] >= 0) member[truth.cluster_of[i][u]][i] = static_cast<int>(u);
  // cls[i][u] stands for u wherever nodes are compared below: the lowest-numbered node of network
  // i with the same key, or u itself.
  std::vector<std::vector<int>> cls(k);
  for (int i = 0; i < k; i++) {
    const graph_view& v = graph_view_of(p.networks[i], "Network");
    const int n = p.networks[i]->n_vertices;
    cls[i].resize(n);
    std::map<std::vector<int>, int> seen;
    // Going up through the nodes makes the first one with a given key name the class. If nodes 4
    // and 9 have exactly the neighbours 1 and 2, both get class 4 under the equal rule; the
    // remaining rule puts just the truly shared neighbours in the key.
    for (int u = 0; u < n; u++) {
      std::vector<int> key;
      if (rule != multi_twin_rule::none)
        for (int e = v.start[u]; e < v.start[u + 1]; e++)
          if (rule == multi_twin_rule::equal || truly_shared(p, truth, member, i, u, v.adj[e]))
            key.push_back(v.adj[e]);
      // An empty key means either that no twins are wanted or that no neighbour counted. Such
      // nodes stay alone rather than all falling into one class.
      cls[i][u] = key.empty() ? u : seen.emplace(std::move(key), u).first->second;
    }
  }
  // Each true cluster as its members' classes; each found cluster likewise.
  std::map<std::vector<int>, int> true_set;
  // One entry per network, with -1 where the cluster has no node, so a missing network takes part
  // in the comparison too.
  std::vector<std::vector<int>> true_tuple(truth.clusters, std::vector<int>(k, -1));
  for (int i = 0; i < k; i++)
    for (size_t u = 0; u < truth.cluster_of[i].size(); u++)
      if (truth.cluster_of[i][u] >= 0) true_tuple[truth.cluster_of[i][u]][i] = cls[i][u];
  for (const auto& t : true_tuple) true_set[t]++;
  int slots = p.slots;
  std::vector<std::vector<int>> found(slots, std::vector<int>(k, -1));
  std::vector<int> members(slots, 0);
  // members counts the nodes on a slot; it tells empty slots apart and weighs the clusters in the
  // node share.
  for (int i = 0; i < k; i++)
    for (size_t u = 0; u < a[i].size(); u++) found[a[i][u]][i] = cls[i][u], members[a[i][u]]++;
  long long clusters = 0, right = 0, nodes = 0, right_nodes = 0;
  for (int x = 0; x < slots; x++) {
    if (!members[x]) continue;
    clusters++;
    nodes += members[x];
    // The whole tuple has to match. If the truth has classes (4, 7, -1), a found cluster (4, 7, 2)
    // is wrong although its first two nodes belong together.
    if (true_set.count(found[x])) right++, right_nodes += members[x];
  }
  std::string out;
  char line[512];
  // The suffix keeps the names apart when the results of several rules go into the same list.
  const char* tag = rule == multi_twin_rule::none    ? ""
                    : rule == multi_twin_rule::equal ? "_twins"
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
      // Without twins a class is the node itself and a node is in one true cluster, so only the
      // exact partner can match. With twins the pairs of classes are what has to agree.
      std::set<std::pair<int, int>> true_pairs;
      for (const auto& m : member)
        if (m[i] >= 0 && m[j] >= 0) true_pairs.insert({cls[i][m[i]], cls[j][m[j]]});
      long long known = 0, recovered = 0;
      for (const auto& m : member) {
        if (m[i] < 0 || m[j] < 0) continue;
        known++;
        // If the true pair is nodes 2 and 5 and node 2's slot holds node 8, the pair is recovered
        // when 8 has class 5. A -1 here, no node of network j on the slot, counts as known but not
        // recovered.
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

// ------------------------------------------------------------ outputs

void multi_write_outputs(const multi_problem& p, const std::vector<std::string>& paths,
                         const multi_assignment& a, const multi_figures& f,
                         const std::string& base, bool pairwise,
                         std::vector<std::string>* outputs) {
  const int k = static_cast<int>(p.networks.size());
  // Writes the file first and then adds its path, so *outputs lists the files in the order they
  // were written.
  auto put = [outputs](const std::string& text, const std::string& path) {
    atomic_file_write(path, text, "multi-align: ", "");
    outputs->push_back(path);
  };
  put(multi_clusters_text(p, a, paths), base + "_clusters.tsv");
  put(multi_stats_text(p, paths, f), base + "_stats.txt");
  // One line per slot pair joined in at least two networks, with slots counted from 1: slots 2 and
  // 6 joined in three networks give "C3 shared3 C7".
  std::string sif;
  for (const auto& e : f.shared_pairs)
    // Single spaces, as the pairwise conserved subgraph has them.
    sif += "C" + std::to_string((e.first >> 32) + 1) + " shared" + std::to_string(e.second) +
           " C" + std::to_string((e.first & 0xffffffffu) + 1) + "\n";
  put(sif, base + ".sif");
  std::string nodes = "cluster\tnetworks";
  for (const std::string& path : paths) nodes += "\t" + tv_base_name(path);
  nodes += "\n";
  for (int x = 0; x < p.slots; x++) {
    int c = 0;
    for (int i = 0; i < k; i++) c += f.at[i][x] >= 0;
    // Empty slots are left out without renumbering the rest, so a cluster has the same C number
    // here as in the other files.
    if (!c) continue;
    nodes += "C" + std::to_string(x + 1) + "\t" + std::to_string(c);
    // A network without a node here still gets its tab and an empty cell, which keeps the later
    // columns in line.
    for (int i = 0; i < k; i++)
      nodes += std::string("\t") + (f.at[i][x] < 0 ? "" : graph_find_vertex_name(p.networks[i], f.at[i][x]));
    nodes += "\n";
  }
  put(nodes, base + "_nodes.tsv");
  if (!pairwise) return;
  // Lines hold the smaller network's node and then its partner, leaving out nodes without one. The
  // file name has the same order, such as "_pair2-1.aln" when network 2 is the smaller.
  for (const multi_pair_figures& w : f.pairs) {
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

// Needs at least two networks: the record's node and edge fields are filled from the first two,
// whatever the number aligned.
void multi_record_results(run_record* record, const multi_problem& p, const multi_figures& f) {
  const graph* g1 = p.networks[0];
  const graph* g2 = p.networks[1];
  record->nodes1 = g1->n_vertices, record->edges1 = g1->n_edges;
  record->nodes2 = g2->n_vertices, record->edges2 = g2->n_edges;
  record->result("fitness", json_number(f.fitness));
  record->add_edge_measures(f.ec, f.ics, f.s3);
  record->result("shared_edges", std::to_string(f.counts.conserved));
  record->result("edges_conserved_by_all", std::to_string(f.all_k));
  std::string pairs = "[";
  for (const multi_pair_figures& w : f.pairs) {
    // The text starts as "[", so a length above 1 means an entry is already there and a comma is
    // due.
    if (pairs.size() > 1) pairs += ", ";
    pairs += "{\"networks\": [" + std::to_string(w.first + 1) + ", " + std::to_string(w.second + 1) +
             "], \"EC\": " + json_number(w.ec()) + ", \"ICS\": " + json_number(w.ics()) +
             ", \"S3\": " + json_number(w.s3()) + "}";
  }
  record->result("pairwise", pairs + "]");
}
