// carrier_create on the CSV similarity list: the plain-matrix target, with a
// file name ending in ".csv" so that the CSV reader takes it.
#define TAVRO_FUZZ_SIMILARITY_FILE "sim.csv"
#include "fuzz_matrix.cpp"
