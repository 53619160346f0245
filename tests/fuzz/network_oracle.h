// What the edge-list and SIF readers must make of a file, computed the
// plain way: the outcome is an error message or the network's names (in
// number order), its distinct edges and what was merged or dropped.
#ifndef TAVRO_FUZZ_NETWORK_ORACLE_H
#define TAVRO_FUZZ_NETWORK_ORACLE_H

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common.h"
#include "graph.h"
#include "utils.h"

namespace fuzz {

struct network_outcome {
  std::string error;  // empty when the file is read
  std::vector<std::string> names;
  std::set<std::pair<int, int>> edges;  // (smaller, larger) numbers
  int merged = 0;
  int self_loops = 0;
  std::map<std::string, int> numbers;

  int vertex(const std::string& name) {
    auto found = numbers.find(name);
    if (found != numbers.end()) return found->second;
    int n = static_cast<int>(names.size());
    names.push_back(name);
    numbers.emplace(name, n);
    return n;
  }
  void add_edge(int u, int v) {
    if (u == v) {
      ++self_loops;
      return;
    }
    if (!edges.insert({std::min(u, v), std::max(u, v)}).second) ++merged;
  }
};

// The refusal of a file in a format that is not read, decided by the first
// line that is neither blank nor a comment ("" when it is read).
struct format_check {
  const std::string& path;
  bool done = false;

  std::string refusal(const std::string& line) {
    if (done) return "";
    size_t i = line.find_first_not_of(" \t\n\v\f\r");
    if (i == std::string::npos || line[i] == '#') return "";
    done = true;
    std::string rest = line.substr(line.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0);
    rest = rest.substr(std::min(rest.size(), rest.find_first_not_of(" \t\n\v\f\r")));
    std::string kind;
    if (rest.rfind("<?xml", 0) == 0) kind = "XML";
    else if (rest.rfind("<graphml", 0) == 0) kind = "GraphML";
    else if (rest.rfind("@nodes", 0) == 0) kind = "LGF";
    else if (rest.rfind("graph", 0) == 0) {
      size_t bracket = rest.find_first_not_of(" \t\n\v\f\r", 5);
      if (bracket != std::string::npos && rest[bracket] == '[') kind = "GML";
    }
    if (kind.empty()) return "";
    return "Unsupported network file format (" + kind + "): " + path +
           ". TAVRO++ reads edge lists (two node names a line), SIF (.sif), LEDA graph files "
           "(.gw), BioGRID TAB, PSI-MITAB and STRING links files, each also gzipped (.gz)";
  }
};

// Splits `data` into lines (a NUL byte in a line is a read error), refuses a
// foreign format by its first data line, and hands each line to `line`,
// which returns false to stop with the read error.
template <typename F>
network_outcome oracle_read(const uint8_t* data, size_t size, const std::string& path, F line) {
  network_outcome out;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string read_error = "Error reading network file: " + path;
  format_check format{path};
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string this_line = text.substr(start, end - start);
    if (this_line.find('\0') != std::string::npos) {
      out.error = read_error;
      return out;
    }
    out.error = format.refusal(this_line);
    if (!out.error.empty()) return out;
    if (!line(this_line, &out)) {
      out.error = read_error;
      return out;
    }
    start = end + 1;
  }
  return out;
}

inline std::vector<std::string> tokens_of(const std::string& line, bool (*separator)(char)) {
  std::vector<std::string> tokens;
  std::string token;
  for (char c : line) {
    if (separator(c)) {
      if (!token.empty()) tokens.push_back(token);
      token.clear();
    } else {
      token += c;
    }
  }
  if (!token.empty()) tokens.push_back(token);
  return tokens;
}

// Aborts unless graph_read's outcome (a network g, or the message of an
// abandon) is the oracle's.
inline void compare_network(const network_outcome& want, const graph* g,
                            const std::string& message) {
  if (!want.error.empty() || !g) {
    if (message != want.error)
      finding("reader said \"" + message + "\", expected \"" + want.error + "\"");
    return;
  }
  if (g->n_vertices != static_cast<int>(want.names.size())) finding("wrong vertex count");
  for (int i = 0; i < g->n_vertices; ++i)
    if (g->vertex_by_number[i]->name != want.names[i]) finding("vertex numbered out of order");
  if (g->n_edges != static_cast<int>(want.edges.size())) finding("wrong edge count");
  for (const edge* e : g->edges)
    if (!want.edges.count({std::min(e->vertex1, e->vertex2), std::max(e->vertex1, e->vertex2)}))
      finding("edge not in the file");
  if (g->n_merged_duplicates != want.merged) finding("wrong count of merged repeats");
  if (g->n_dropped_self_loops != want.self_loops) finding("wrong count of self-loops");
}

// compare_network for an input file: a damaged stream must be refused.
inline void compare_network(const input_file& in, const network_outcome& want, const graph* g,
                            const std::string& message) {
  if (in.damaged) {
    if (g) finding("a damaged compressed file was read as a network");
    return;
  }
  compare_network(want, g, message);
}

}  // namespace fuzz

#endif
