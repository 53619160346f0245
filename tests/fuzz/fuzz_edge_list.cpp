// graph_read on an edge list: bad input may only end in a message, and the
// outcome (the message, or the names, numbers and distinct edges, with the
// merged repeats and dropped self-loops counted) must be the plain reading's.
#include <cstddef>
#include <cstdint>

#include "common.h"
#include "graph.h"
#include "network_oracle.h"

namespace {
bool space(char c) { return is_space_char(static_cast<unsigned char>(c)); }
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
  fuzz::network_outcome want =
      fuzz::oracle_read(plain, in.plain.size(), path, [](const std::string& line, fuzz::network_outcome* out) {
        std::vector<std::string> t = fuzz::tokens_of(line, space);
        if (t.empty() || t[0][0] == '#') return true;  // blank or a comment
        if (t.size() < 2) return false;
        int u = out->vertex(t[0]);
        int v = out->vertex(t[1]);
        out->add_edge(u, v);
        return true;
      });
  graph* g = nullptr;
  std::string message;
  if (!fuzz::abandoned([&] { g = graph_read(path.c_str()); }, &message))
    fuzz::check_graph(g, true);
  fuzz::compare_network(in, want, g, message);
  if (g) graph_delete(g);
  return 0;
}
