// Entry point: the window and its event loop.
#include <cstdio>
#include <cstring>

#include "run_record.h"
#include "tavro_version.h"
#include "tavroui.h"

int main(int argc, char** argv) {
  // Answered before any window or display connection is made.
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("tavro %s\n", TAVRO_VERSION_FULL);
    return 0;
  }
  // Progress lines reach a pipe or a log file as they are printed.
  setvbuf(stdout, nullptr, _IOLBF, 0);
  run_record_set_command_line(argc, argv);
  // Lives until the program ends.
  static TavroUI ui;
  ui.show(argc, argv);
  return tavro_event_loop(&ui);
}
