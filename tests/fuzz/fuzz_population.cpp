// population_read on an initial-population list. The input is the list file,
// optionally followed by up to four alignment files, each introduced by a
// line holding only "--"; they are stored as f1..f4 beside the list, so the
// list can name them (and sub/good.txt, a valid file one folder down, and
// "dir", a folder). Bad input may only end in a message; a population that
// is read must be whole and scored.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "carrier.h"
#include "common.h"
#include "genetic.h"
#include "graph.h"
#include "utils.h"

namespace {
graph* network1;
graph* network2;
carrier* context;
std::string folder;
constexpr int kSize = 3;
constexpr int kParts = 4;

std::vector<std::string> split_parts(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string separator = "\n--\n";
  std::vector<std::string> parts;
  size_t start = 0;
  while (static_cast<int>(parts.size()) < kParts) {
    size_t at = text.find(separator, start);
    if (at == std::string::npos) break;
    parts.push_back(text.substr(start, at + 1 - start));
    start = at + separator.size();
  }
  parts.push_back(text.substr(start));
  return parts;
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::init();
  network1 = fuzz::read_fixed_graph("n1.txt", "a b\nb c\n");
  network2 = fuzz::read_fixed_graph("n2.txt", "w x\nx y\ny z\nz v\n");
  if (fuzz::abandoned([] { context = carrier_create(network1, network2, 2, 0.5f, nullptr); }))
    fuzz::finding("carrier_create without a file failed");
  folder = fuzz::scratch() + "/pop";
  mkdir(folder.c_str(), 0700);
  mkdir((folder + "/sub").c_str(), 0700);
  mkdir((folder + "/dir").c_str(), 0700);
  fuzz::write_file(folder + "/sub/good.txt", "a x\nb y\nc v\n");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> parts = split_parts(data, size);
  const fuzz::input_file in =
      fuzz::write_input(folder + "/list.txt", reinterpret_cast<const uint8_t*>(parts[0].data()),
                        parts[0].size(), fuzz::kCompressedInput);
  const std::string& list = in.path;
  for (int k = 1; k <= kParts; ++k) {
    std::string name = folder + "/f" + std::to_string(k);
    if (k < static_cast<int>(parts.size()))
      fuzz::write_file(name, parts[k]);
    else
      unlink(name.c_str());
  }
  tv_srand(1);
  population* pop = nullptr;
  if (fuzz::abandoned([&] {
        pop = population_read(context, kSize, 1, network1, network2, list.c_str(), 1);
      }))
    return 0;
  if (in.damaged) fuzz::finding("a damaged compressed list was read");
  if (!pop || pop->size != kSize || pop->members.size() != static_cast<size_t>(2 * kSize - 1))
    fuzz::finding("population of the wrong shape");
  for (int i = 0; i < kSize; ++i) {
    const alignment* a = pop->members[i];
    fuzz::check_permutation(a->perm, network2->n_vertices);
    if (!a->computed) fuzz::finding("ranked member not scored");
  }
  population_delete(pop);
  return 0;
}
