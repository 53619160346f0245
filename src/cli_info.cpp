#include "cli.h"

// Scaffolding until the info command is written: it is registered so that the
// command line builds, and refuses to run.
void add_info_command(CLI::App& app, cli_action& action) {
  auto* sub = app.add_subcommand("info", "not available yet");
  sub->callback([&action] { action = [] {
    fprintf(stderr, "tavro-cli info: not available yet\n");
    return 2;
  }; });
}
