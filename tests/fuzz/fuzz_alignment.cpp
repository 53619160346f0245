// alignment_read on an alignment file for two fixed networks of 3 and 5
// nodes. Bad input may only end in a message. A file that is accepted must
// be valid, its first N1 pairs must be what the alignment now holds, the
// permutation must be whole, and writing it back and reading it again must
// give the same mapping.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common.h"
#include "graph.h"
#include "utils.h"

namespace {
graph* network1;
graph* network2;

// The first `count` pairs of white-space separated tokens; false when the
// text holds fewer. *long_name is set when a name is longer than the 999
// characters the reader keeps (what it does then is its own choice). A NUL
// byte inside a token ends the name as the lookups see it.
bool first_pairs(const uint8_t* data, size_t size, int count,
                 std::vector<std::pair<std::string, std::string>>* pairs, bool* long_name) {
  std::vector<std::string> tokens;
  std::string token;
  for (size_t i = 0; i <= size && static_cast<int>(tokens.size()) < 2 * count; ++i) {
    if (i == size || is_space_char(data[i])) {
      if (!token.empty()) tokens.push_back(token);
      token.clear();
    } else {
      token += static_cast<char>(data[i]);
    }
  }
  if (static_cast<int>(tokens.size()) < 2 * count) return false;
  *long_name = false;
  for (auto& t : tokens)
    if (t.size() > 999) *long_name = true;
  for (int k = 0; k < count; ++k) pairs->push_back({tokens[2 * k], tokens[2 * k + 1]});
  return true;
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::init();
  network1 = fuzz::read_fixed_graph("n1.txt", "a b\nb c\n");
  network2 = fuzz::read_fixed_graph("n2.txt", "w x\nx y\ny z\nz v\n");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzz::input_file in =
      fuzz::write_input(fuzz::scratch() + "/alignment.txt", data, size, fuzz::kCompressedInput);
  const std::string& path = in.path;
  const int n1 = network1->n_vertices, n2 = network2->n_vertices;
  alignment* a = alignment_calloc(network1, network2);
  tv_srand(1);
  if (fuzz::abandoned([&] { alignment_read(a, path.c_str()); })) {
    alignment_delete(a);
    return 0;
  }
  if (in.damaged) fuzz::finding("a damaged compressed file was read as an alignment");
  fuzz::check_permutation(a->perm, n2);

  std::vector<std::pair<std::string, std::string>> pairs;
  bool long_name = false;
  if (!first_pairs(reinterpret_cast<const uint8_t*>(in.plain.data()), in.plain.size(), n1, &pairs,
                   &long_name))
    fuzz::finding("accepted a file without N1 pairs");
  std::vector<char> listed(n1, 0);
  for (auto& [name1, name2] : pairs) {
    if (long_name) break;
    int u = graph_find_vertex_number(network1, name1.c_str());
    int v = graph_find_vertex_number(network2, name2.c_str());
    if (u < 0 || v < 0) fuzz::finding("accepted an unknown name");
    if (listed[u]++) fuzz::finding("accepted a Network 1 node listed twice");
    if (evaluate(a->perm, u) != v) fuzz::finding("alignment differs from the file");
  }

  const std::string copy = fuzz::scratch() + "/alignment-copy.txt";
  if (fuzz::abandoned([&] { alignment_write(a, copy.c_str()); }))
    fuzz::finding("alignment_write refused a scratch file");
  alignment* b = alignment_calloc(network1, network2);
  if (fuzz::abandoned([&] { alignment_read(b, copy.c_str()); }))
    fuzz::finding("alignment_read refused what alignment_write wrote");
  for (int i = 0; i < n1; ++i)
    if (evaluate(a->perm, i) != evaluate(b->perm, i)) fuzz::finding("round trip changed the mapping");
  alignment_delete(b);
  alignment_delete(a);
  return 0;
}
