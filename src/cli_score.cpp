#include "cli.h"

// Scaffolding until the score command is written: it is registered so that the
// command line builds, and refuses to run.
void add_score_command(CLI::App& app, cli_action& action) {
  auto* sub = app.add_subcommand("score", "not available yet");
  sub->callback([&action] { action = [] {
    fprintf(stderr, "tavro-cli score: not available yet\n");
    return 2;
  }; });
}
