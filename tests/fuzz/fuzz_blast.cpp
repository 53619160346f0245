// blast_similarity_read on any bytes, for two fixed networks, by the file's
// largest bitscore and by E-value: a refusal names the file (and the line of
// a damaged one); a reading keeps every similarity in [0, 1] and knows its
// largest.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "blast.h"
#include "common.h"
#include "graph.h"

namespace {
graph* network1;
graph* network2;

bool starts(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::init();
  network1 = fuzz::read_fixed_graph("n1.txt", "A1 A2\nA2 NP_000537\n");
  network2 = fuzz::read_fixed_graph("n2.txt", "B1 B2\nB2 P04637\nP04637 A1\n");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzz::input_file in =
      fuzz::write_input(fuzz::scratch() + "/hits.tsv", data, size, fuzz::kCompressedInput);
  blast_file_is(in.path.c_str());  // the sniffing reads the start of any file
  for (similarity_scale scale : {similarity_scale::max, similarity_scale::evalue}) {
    std::unique_ptr<sparse_similarity> s;
    std::vector<std::string> notes;
    std::string summary, message;
    if (fuzz::abandoned(
            [&] {
              s.reset(blast_similarity_read(in.path.c_str(), network1, network2, scale, &notes,
                                            &summary));
            },
            &message)) {
      if (!starts(message, "Error in BLAST file (line = ") &&
          !starts(message, "No hit of the BLAST file names a protein") &&
          message != "Error reading BLAST file: " + in.path)
        fuzz::finding("refused with \"" + message + "\"");
      continue;
    }
    if (in.damaged) fuzz::finding("a damaged compressed file was read as BLAST output");
    float largest = 0;
    for (int u = 0; u < network1->n_vertices; ++u)
      for (int v = 0; v < network2->n_vertices; ++v) {
        const float x = s->lookup(u, v);
        if (!(x >= 0 && x <= 1)) fuzz::finding("a similarity outside [0, 1]");
        largest = std::max(largest, x);
      }
    // Divided by the file's largest, of any line: the networks' largest may be less.
    if (s->largest > 1.0f || largest > s->largest) fuzz::finding("the largest similarity is not kept");
    if (summary.rfind("BLAST tabular: ", 0) != 0) fuzz::finding("no summary");
  }
  return 0;
}
