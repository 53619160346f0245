// Writes the genome-scale GO benchmark set into a folder: make-go-set DIR.
#include <cstdio>

#include "go_set.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: make-go-set DIR\n");
    return 2;
  }
  const go_set_files f = go_set_write(argv[1]);
  printf("%s\n%s\n%s\n%s\n%s\n", f.ontology.c_str(), f.annotations.c_str(), f.network1.c_str(),
         f.network2.c_str(), f.alignment.c_str());
  return 0;
}
