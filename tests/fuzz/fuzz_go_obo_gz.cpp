// The fuzz_go_obo target on compressed input (see fuzz::write_input).
#define TAVRO_FUZZ_GZ
#include "fuzz_go_obo.cpp"
