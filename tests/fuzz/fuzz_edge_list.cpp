// graph_read on an edge list: bad input may only end in a message, and the
// outcome (the message, or the names, numbers and distinct edges, with the
// merged repeats and dropped self-loops counted) must be the plain reading's.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "common.h"
#include "graph.h"
#include "network_oracle.h"

namespace {
bool space(char c) { return is_space_char(static_cast<unsigned char>(c)); }

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return text;
}

std::vector<std::string> tab_split(const std::string& line) {
  std::vector<std::string> f;
  size_t start = 0;
  for (size_t at = line.find('\t'); at != std::string::npos; at = line.find('\t', start)) {
    f.push_back(line.substr(start, at - start));
    start = at + 1;
  }
  f.push_back(line.substr(start));
  return f;
}

std::string without_line_end(std::string line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  return line;
}

// True when the first lines make the file a database download (another
// reader's business): a BioGRID or PSI-MITAB header before the first data
// line, or a STRING header or PSI-MITAB row as the first.
bool download_like(const std::string& text) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = without_line_end(text.substr(start, end - start));
    start = end + 1;
    const std::vector<std::string> t = fuzz::tokens_of(line, space);
    if (t.empty() || t[0][0] == '#') {
      if (line.rfind("#BioGRID Interaction ID", 0) == 0) return true;
      const std::string l = lower(line.substr(0, 64));
      if (l.rfind("#id", 0) == 0 && l.find("interactor a") != std::string::npos) return true;
      // Any other comment line is passed over.
      continue;
    }
    if (t.size() >= 3 && t[0] == "protein1" && t[1] == "protein2" && t.back() == "combined_score")
      return true;
    const std::vector<std::string> f = tab_split(line);
    auto taxon = [](const std::string& x) { return x == "-" || x.rfind("taxid:", 0) == 0; };
    return f.size() >= 15 && f[0].find(':') != std::string::npos && taxon(f[9]) && taxon(f[10]);
  }
  return false;
}

bool column_word(const std::string& token) {
  static const char* const words[] = {
      "source", "target", "from", "to", "node1", "node2", "node_a", "node_b", "protein1",
      "protein2", "protein_a", "protein_b", "gene1", "gene2", "gene_a", "gene_b", "name1",
      "name2", "id1", "id2", "interactor1", "interactor2", "source_node", "target_node"};
  const std::string t = lower(token);
  for (const char* w : words)
    if (t == w) return true;
  return false;
}

// The first data line of an edge list is a header when its TAB fields hold
// spaces, a token names interactors, or two column names come first.
bool header_line(const std::string& line) {
  if (line.find('\t') != std::string::npos) {
    const std::vector<std::string> f = tab_split(line);
    if (f.size() >= 2 && (f[0].find(' ') != std::string::npos || f[1].find(' ') != std::string::npos))
      return true;
  }
  const std::vector<std::string> t = fuzz::tokens_of(line, space);
  for (const std::string& token : t)
    if (lower(token).find("interactor") != std::string::npos) return true;
  return t.size() >= 2 && column_word(t[0]) && column_word(t[1]);
}

bool id_first(const std::string& line) {
  const std::string first = line.find('\t') != std::string::npos
                                ? tab_split(line)[0]
                                : fuzz::tokens_of(line, space)[0];
  const std::string c = lower(first);
  return c == "id" || c == "#" ||
         (c.find("interaction") != std::string::npos && c.find("interactor") == std::string::npos);
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzz::input_file in =
      fuzz::write_input(fuzz::scratch() + "/net.txt", data, size, fuzz::kCompressedInput);
  const std::string& path = in.path;
  const uint8_t* plain = reinterpret_cast<const uint8_t*>(in.plain.data());
  // Gzip bytes under the plain name are decompressed, and the downloads
  // have readers of their own: neither is this oracle's to predict.
  const bool gzip_bytes = !fuzz::kCompressedInput && size >= 2 && data[0] == 0x1f && data[1] == 0x8b;
  if (gzip_bytes || download_like(in.plain)) {
    graph* g = nullptr;
    if (!fuzz::abandoned([&] { g = graph_read(path.c_str()); })) fuzz::check_graph(g, true);
    if (g) graph_delete(g);
    return 0;
  }
  // A zip archive is refused before anything is read.
  if (in.plain.rfind("PK\x03\x04", 0) == 0) {
    graph* g = nullptr;
    std::string message;
    if (!fuzz::abandoned([&] { g = graph_read(path.c_str()); }, &message)) fuzz::check_graph(g, true);
    fuzz::network_outcome want;
    want.error = "Error reading network file: " + path;
    fuzz::compare_network(in, want, g, message);
    if (g) graph_delete(g);
    return 0;
  }
  bool first = true, all_wide = true;
  long long data_lines = 0;
  std::vector<int> first_column;
  std::set<int> second_column;
  fuzz::network_outcome want = fuzz::oracle_read(
      plain, in.plain.size(), path, [&](const std::string& raw, fuzz::network_outcome* out) {
        std::string line = raw;
        while (!line.empty() && space(line.back())) line.pop_back();
        std::vector<std::string> t = fuzz::tokens_of(line, space);
        if (t.empty() || t[0][0] == '#') return true;  // blank or a comment
        // Comma-separated names are refused.
        if (t[0].find_first_of(",;") != std::string::npos && (t.size() < 2 || t[0].back() == ','))
          return false;
        if (first) {
          first = false;
          if (header_line(line)) return !id_first(line);  // skipped, or refused
        }
        if (t.size() < 2) return false;
        ++data_lines;
        int u = out->vertex(t[0]);
        int v = out->vertex(t[1]);
        if (t.size() < 3) all_wide = false;
        if (all_wide) {
          if (t[0].find_first_not_of("0123456789") != std::string::npos) all_wide = false;
          first_column.push_back(u);
          second_column.insert(v);
        }
        out->add_edge(u, v);
        return true;
      });
  // A first column of distinct numbers, never a node of the second, on 20 or
  // more lines of three fields or more: interaction ids, refused.
  if (want.error.empty() && all_wide && data_lines >= 20) {
    std::set<int> distinct(first_column.begin(), first_column.end());
    bool never_second = true;
    for (int u : distinct) never_second = never_second && !second_column.count(u);
    if (distinct.size() == first_column.size() && never_second) {
      want = fuzz::network_outcome();
      want.error = "Error reading network file: " + path;
    }
  }
  graph* g = nullptr;
  std::string message;
  if (!fuzz::abandoned([&] { g = graph_read(path.c_str()); }, &message))
    fuzz::check_graph(g, true);
  fuzz::compare_network(in, want, g, message);
  if (g) graph_delete(g);
  return 0;
}
