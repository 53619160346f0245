#include "cli.h"

// Scaffolding until the polish command is written: it is registered so that the
// command line builds, and refuses to run.
void add_polish_command(CLI::App& app, cli_action& action) {
  auto* sub = app.add_subcommand("polish", "not available yet");
  sub->callback([&action] { action = [] {
    fprintf(stderr, "tavro-cli polish: not available yet\n");
    return 2;
  }; });
}
