// tavro-cli: the command line for servers and scripts.
// Exit status: 0 success, 1 the run was abandoned (message on standard
// error), 2 usage errors.
#include <cstdio>
#include <exception>
#include <new>
#include <string>

#include "cli.h"
#include "run_record.h"
#include "tavro_version.h"
#include "tavrouimain.h"
#include "utils.h"

// What escapes the catches below is a fault of the program itself (the
// option tables cannot be built): ending through std::terminate is right.
int main(int argc, char** argv) {  // NOLINT(bugprone-exception-escape)
  run_record_set_command_line(argc, argv);
  tv_set_option_namer(cli_option_name);
  CLI::App app{"TAVRO++ network aligner: global alignment of two undirected networks"};
  app.require_subcommand(1);
  app.set_version_flag("--version", "tavro-cli " TAVRO_VERSION_FULL);
  cli_action action;
  add_info_command(app, action);
  add_score_command(app, action);
  add_align_command(app, action);
  add_polish_command(app, action);
  add_multi_commands(app, action);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return answer_parse_error(app, e, argc, argv, "tavro-cli");
  }
  if (!action) return 2;
  // The run's errors are its own, not the window's process-wide channel.
  tv_run_errors errors;
  try {
    return action();
  } catch (const tv_quit_exception& e) {
    fflush(stdout);
    if (!e.console_message.empty()) {
      fprintf(stderr, "%s\n", e.console_message.c_str());
    } else if (!e.message.empty()) {
      fprintf(stderr, "%s\n", quit_message(e).c_str());
    } else {
      fprintf(stderr, "The run was abandoned.\n");
    }
    return 1;
  } catch (const std::bad_alloc&) {
    fflush(stdout);
    fprintf(stderr, "Error allocating memory. Not enough memory?\n");
    return 1;
  } catch (const std::exception& e) {
    fflush(stdout);
    fprintf(stderr, "The run failed: %s\n", e.what());
    return 1;
  }
}
