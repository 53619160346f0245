// The fuzz_gaf target on compressed input (see fuzz::write_input).
#define TAVRO_FUZZ_GZ
#include "fuzz_gaf.cpp"
