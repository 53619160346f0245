// make-large-pair DIR: writes the large benchmark pair into DIR (see
// large_pair.h). Run by scripts/make-large-pair.
#include <cstdio>
#include <exception>

#include "large_pair.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "Usage: %s DIR\n", argv[0]);
    return 2;
  }
  try {
    const large_pair_files files = large_pair_write(argv[1]);
    printf("%s\n%s\n", files.network1.c_str(), files.network2.c_str());
  } catch (const std::exception& e) {
    fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
