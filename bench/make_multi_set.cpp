// make-multi-set [--seed S] [--removed R] SOURCE DIR ADDED...: a k-way set
// with a known answer for multi-align: DIR/net1.el is SOURCE as read, and
// for every ADDED share DIR/net2.el, DIR/net3.el, ... a noisy copy of it
// (that share of extra edges, R of its edges removed, nodes renamed cI_N in
// a random order), with the true clusters in DIR/truth.tsv (the cluster file
// format score-multi reads). Run by scripts/make-multi-set.
// DIR/shuffled_twins.tsv is the truth with each copy's nodes shuffled among
// the nodes of that copy with the same neighbours over shared edges (edges
// another network has too between the true partners): clusters that
// conserve what the truth does (now and then an edge more, where two
// copies' added edges meet), for what the equal-neighbour twin
// figures can reach at best.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "atomic_file.h"
#include "graph.h"
#include "multi_align.h"
#include "tavrouimain.h"

int main(int argc, char** argv) {
  unsigned long long seed = 20261225;
  double removed = 0;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--seed" && i + 1 < argc) seed = strtoull(argv[++i], nullptr, 10);
    else if (arg == "--removed" && i + 1 < argc) removed = strtod(argv[++i], nullptr);
    else args.push_back(arg);
  }
  if (args.size() < 3) {
    fprintf(stderr, "Usage: %s [--seed S] [--removed R] SOURCE DIR ADDED...\n", argv[0]);
    return 2;
  }
  try {
    graph* source = graph_read(args[0].c_str());
    const std::string dir = args[1];
    const int n = source->n_vertices;
    std::vector<std::string> paths{dir + "/net1.el"};
    std::vector<std::vector<std::string>> names(1);
    std::string text;
    // edges[i]: network i's edges between true clusters (the source's nodes).
    std::vector<std::set<std::pair<int, int>>> edges(1);
    for (uint64_t key : source->view.pairs)
      edges[0].insert({(int)(key >> 32), (int)(key & 0xffffffffu)});
    for (uint64_t key : source->view.pairs)
      text += std::string(graph_find_vertex_name(source, (int)(key >> 32))) + "\t" +
              graph_find_vertex_name(source, (int)(key & 0xffffffffu)) + "\n";
    atomic_file_write(paths[0], text, "make-multi-set: ", "");
    for (int u = 0; u < n; u++) names[0].push_back(graph_find_vertex_name(source, u));
    for (size_t c = 2; c < args.size(); c++) {
      const int index = (int)c;  // the copy's network number
      const multi_copy copy = multi_noisy_copy(source, strtod(args[c].c_str(), nullptr), removed,
                                               seed + c);
      std::vector<std::string> copy_names(n);
      for (int u = 0; u < n; u++) {
        char name[32];
        snprintf(name, sizeof name, "c%d_%05d", index, copy.image[u] + 1);
        copy_names[u] = name;
      }
      std::vector<std::string> by_copy_node(n);
      for (int u = 0; u < n; u++) by_copy_node[copy.image[u]] = copy_names[u];
      text.clear();
      for (const auto& e : copy.edges) text += by_copy_node[e.first] + "\t" + by_copy_node[e.second] + "\n";
      paths.push_back(dir + "/net" + std::to_string(index) + ".el");
      atomic_file_write(paths.back(), text, "make-multi-set: ", "");
      names.push_back(copy_names);
      std::vector<int> cluster_of(n);
      for (int u = 0; u < n; u++) cluster_of[copy.image[u]] = u;
      edges.emplace_back();
      for (const auto& e : copy.edges) {
        const int a = cluster_of[e.first], b = cluster_of[e.second];
        edges.back().insert({std::min(a, b), std::max(a, b)});
      }
      printf("%s: %d nodes, %zu edges (%s added)\n", paths.back().c_str(), n, copy.edges.size(),
             args[c].c_str());
    }
    auto write_clusters = [&](const std::string& path, const char* id) {
      std::string out = "cluster";
      for (const std::string& p : paths) out += "\t" + p;
      out += "\n";
      for (int u = 0; u < n; u++) {
        out += id + std::to_string(u + 1);
        for (const auto& column : names) out += "\t" + column[u];
        out += "\n";
      }
      atomic_file_write(path, out, "make-multi-set: ", "");
    };
    write_clusters(dir + "/truth.tsv", "T");
    std::mt19937_64 shuffle(seed);
    for (size_t i = 1; i < edges.size(); i++) {
      std::vector<std::vector<int>> shared(n);
      for (const auto& [a, b] : edges[i]) {
        bool elsewhere = false;
        for (size_t j = 0; j < edges.size() && !elsewhere; j++)
          elsewhere = j != i && edges[j].count({a, b});
        if (elsewhere) shared[a].push_back(b), shared[b].push_back(a);
      }
      std::map<std::vector<int>, std::vector<int>> twins;
      for (int t = 0; t < n; t++) {
        if (shared[t].empty()) continue;
        std::sort(shared[t].begin(), shared[t].end());
        twins[shared[t]].push_back(t);
      }
      for (const auto& group : twins) {
        std::vector<std::string> members;
        for (int t : group.second) members.push_back(names[i][t]);
        std::shuffle(members.begin(), members.end(), shuffle);
        for (size_t m = 0; m < members.size(); m++) names[i][group.second[m]] = members[m];
      }
    }
    write_clusters(dir + "/shuffled_twins.tsv", "S");
    printf("%s/truth.tsv: %d clusters of %zu networks\n", dir.c_str(), n, paths.size());
  } catch (const tv_quit_exception& e) {
    fprintf(stderr, "%s\n", e.message.c_str());
    return 1;
  }
  return 0;
}
