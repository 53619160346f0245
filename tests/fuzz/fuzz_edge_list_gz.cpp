// The fuzz_edge_list target on compressed input (see fuzz::write_input).
#define TAVRO_FUZZ_GZ
#include "fuzz_edge_list.cpp"
