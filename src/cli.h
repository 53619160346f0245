// The command-line front end: one function per subcommand registers it.
#ifndef TAVRO_CLI_H
#define TAVRO_CLI_H

#include <CLI/CLI.hpp>
#include <functional>
#include <string>

#include "carrier.h"

// The chosen subcommand leaves its work here; main() runs it inside the
// error channel's catch and returns its status.
using cli_action = std::function<int()>;

// --node-sim-pairs and --node-sim-scale beside a command's own --node-sim.
struct similarity_flags {
  std::string pairs;
  std::string scale;  // "max", "none", or empty: by the format
  // The file to read (the pair list when given, else `matrix`), null for none.
  const char* path(const std::string& matrix) const;
  similarity_options options() const;
};
// Returns the --node-sim-pairs option; it excludes `matrix`.
CLI::Option* add_similarity_flags(CLI::App* sub, similarity_flags* flags, CLI::Option* matrix);

void add_info_command(CLI::App& app, cli_action& action);
void add_score_command(CLI::App& app, cli_action& action);
void add_align_command(CLI::App& app, cli_action& action);
void add_polish_command(CLI::App& app, cli_action& action);

#endif
