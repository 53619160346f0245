#include "cli.h"

// Scaffolding until the align command is written: it is registered so that the
// command line builds, and refuses to run.
void add_align_command(CLI::App& app, cli_action& action) {
  auto* sub = app.add_subcommand("align", "not available yet");
  sub->callback([&action] { action = [] {
    fprintf(stderr, "tavro-cli align: not available yet\n");
    return 2;
  }; });
}
