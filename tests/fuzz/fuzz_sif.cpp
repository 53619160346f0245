// graph_read on a SIF file: bad input may only end in a message; what is read
// must be a finished network.
#include <cstddef>
#include <cstdint>

#include "common.h"
#include "graph.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzz::scratch() + "/net.sif";
  fuzz::write_file(path, data, size);
  graph* g = nullptr;
  if (fuzz::abandoned([&] { g = graph_read(path.c_str()); })) return 0;
  fuzz::check_graph(g, true);
  graph_delete(g);
  return 0;
}
