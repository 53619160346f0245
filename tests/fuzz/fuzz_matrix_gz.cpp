// The fuzz_matrix target on compressed input (see fuzz::write_input).
#define TAVRO_FUZZ_GZ
#include "fuzz_matrix.cpp"
