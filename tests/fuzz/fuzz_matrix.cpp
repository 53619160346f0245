// carrier_create on the plain similarity matrix, for two fixed networks of 3 and
// 5 nodes: bad input may only end in a message; a matrix that is read holds
// N1 x N2 values, each finite and not negative. fuzz_matrix_csv.cpp reuses it
// with a ".csv" file name.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "carrier.h"
#include "common.h"
#include "graph.h"

#ifndef TAVRO_FUZZ_SIMILARITY_FILE
#define TAVRO_FUZZ_SIMILARITY_FILE "sim.txt"
#endif

namespace {
graph* network1;
graph* network2;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::init();
  network1 = fuzz::read_fixed_graph("n1.txt", "a b\nb c\n");
  network2 = fuzz::read_fixed_graph("n2.txt", "w x\nx y\ny z\nz v\n");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzz::input_file in = fuzz::write_input(fuzz::scratch() + "/" TAVRO_FUZZ_SIMILARITY_FILE,
                                                data, size, fuzz::kCompressedInput);
  const std::string& path = in.path;
  carrier* context = nullptr;
  if (fuzz::abandoned([&] { context = carrier_create(network1, network2, 2, 0.5f, path.c_str()); }))
    return 0;
  if (in.damaged) fuzz::finding("a damaged compressed file was read as a matrix");
  if (!context || !context->has_node_scores || !context->node_scores)
    fuzz::finding("carrier without its matrix");
  const int entries = network1->n_vertices * network2->n_vertices;
  for (int k = 0; k < entries; ++k) {
    float value = context->node_scores[k];
    if (!std::isfinite(value) || value < 0) fuzz::finding("matrix entry not finite or negative");
  }
  carrier_delete(context);
  return 0;
}
