#include "polish.h"

#include "tavrouimain.h"

// Scaffolding until the local search is written: refuses to run.
polish_result polish_alignment(alignment*, const carrier*, const polish_options&) {
  tv_error("The polish stage is not available yet.");
  tv_quit(1);
}
