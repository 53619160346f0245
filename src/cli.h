// The command-line front end: one function per subcommand registers it.
#ifndef TAVRO_CLI_H
#define TAVRO_CLI_H

#include <CLI/CLI.hpp>
#include <functional>

// The chosen subcommand leaves its work here; main() runs it inside the
// error channel's catch and returns its status.
using cli_action = std::function<int()>;

void add_info_command(CLI::App& app, cli_action& action);
void add_score_command(CLI::App& app, cli_action& action);
void add_align_command(CLI::App& app, cli_action& action);
void add_polish_command(CLI::App& app, cli_action& action);

#endif
