// make-multi-set [--seed S] [--removed R] SOURCE DIR ADDED...: a k-way set
// with a known answer for multi-align: DIR/net1.el is SOURCE as read, and
// for every ADDED share DIR/net2.el, DIR/net3.el, ... a noisy copy of it
// (that share of extra edges, R of its edges removed, nodes renamed cI_N in
// a random order), with the true clusters in DIR/truth.tsv (the cluster file
// format score-multi reads). Run by scripts/make-multi-set.
#include <cstdio>
#include <cstdlib>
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
      printf("%s: %d nodes, %zu edges (%s added)\n", paths.back().c_str(), n, copy.edges.size(),
             args[c].c_str());
    }
    text = "cluster";
    for (const std::string& p : paths) text += "\t" + p;
    text += "\n";
    for (int u = 0; u < n; u++) {
      text += "T" + std::to_string(u + 1);
      for (const auto& column : names) text += "\t" + column[u];
      text += "\n";
    }
    atomic_file_write(dir + "/truth.tsv", text, "make-multi-set: ", "");
    printf("%s/truth.tsv: %d clusters of %zu networks\n", dir.c_str(), n, paths.size());
  } catch (const tv_quit_exception& e) {
    fprintf(stderr, "%s\n", e.message.c_str());
    return 1;
  }
  return 0;
}
