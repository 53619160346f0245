#include "carrier.h"

// The report of the last finished run; its storage lives with the run context.
char tv_finalstr[2048];
