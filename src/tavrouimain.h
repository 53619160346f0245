// The error channel and the run-state that the front ends report from.
//
// A fatal condition is reported with tv_error() (message and flags) and the
// run is abandoned with tv_quit(), which throws tv_quit_exception. The code
// that started the run (the window's Run action, the command line, the
// Python module) catches it; the exception carries the message.
//
// Where the message goes: a thread that runs a run holds a tv_run_errors
// while it runs, and tv_error() there writes into that run's own state, so
// that two runs failing at once (two Python threads) keep their own
// messages. Without one, tv_error() writes tv_errstr and raises the flags,
// the process-wide channel the window's event loop reports from. On a
// worker thread tv_error() keeps the message for that thread only;
// run_workers() (utils.h) carries it to the joining thread, which raises it
// there.
#ifndef TAVRO_TAVROUIMAIN_H
#define TAVRO_TAVROUIMAIN_H

#include <exception>
#include <string>

extern int tavroerrorp;       // 1 when the outcome to report is an error
extern int tavrodonep;        // 1 when an outcome waits to be reported
extern char tv_errstr[1024];  // text of the last error
extern char tv_finalstr[2048];  // report of the last finished run (carrier.cpp)

// True on a thread started by run_workers() or a worker_pool (utils.h),
// which mark their threads at start: messages raised there are kept for
// the joining thread.
bool tv_on_worker_thread();
void tv_mark_worker_thread();

// The error state of one run, on the thread that runs it: while it lives,
// tv_error() on this thread writes here instead of tv_errstr and the flags.
// Made on the stack where a front end starts a run; scopes nest (the
// previous one is back when this one ends).
class tv_run_errors {
 public:
  tv_run_errors();
  ~tv_run_errors();
  tv_run_errors(const tv_run_errors&) = delete;
  tv_run_errors& operator=(const tv_run_errors&) = delete;

  char text[1024];      // the last error's text
  bool raised = false;  // an error was recorded and not yet taken by tv_quit

 private:
  tv_run_errors* previous_;
};

// The text of the calling thread's last error: its run's, or tv_errstr.
const char* tv_error_text();

// Thrown by tv_quit(): the run is abandoned.
struct tv_quit_exception : std::exception {
  int status = 1;
  // The error's message; empty when the run was abandoned without one.
  std::string message;
  // True while `message` is a worker thread's only: run_workers raises it
  // on the joining thread (tv_errstr and the flags).
  bool worker_only = false;
  // Set when an output file could not be created: the console line, which
  // the front ends also show (the flags stay down for such an abandon).
  std::string console_message;
  // More about the error for the command line, which adds it to the message
  // in brackets; the window shows the message alone.
  std::string console_detail;
  // The field of the form the error is about (a form_field of genetic.h),
  // 0 for none: the command line names its flag.
  int field = 0;
  // Set when the remedy is to give the two networks the other way round:
  // the paths as they were given (Network 1's first), for each front end to
  // say in its own words which goes where.
  std::string swap_network1, swap_network2;
  const char* what() const noexcept override { return "run abandoned"; }
};

// Formats the message (printf rules, at most 1023 characters kept) into
// tv_errstr and raises both flags; into the run's own state instead on a
// thread that holds a tv_run_errors, and on a worker thread into that
// thread's, raised on the joining thread.
void tv_error(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Abandons the run in progress. Never returns. Throws tv_quit_exception.
[[noreturn]] void tv_quit(int status);
// The exception tv_quit throws, for a caller that adds to it first.
tv_quit_exception tv_quit_exception_for(int status);

// tv_error("%s", message), then tv_quit(1).
[[noreturn]] void tv_fail(const char* message);
// tv_quit(1) for an error about the form's field `field` (see above).
[[noreturn]] void tv_quit_about_field(int field);

// For output files that cannot be created: prints the formatted line on
// standard output and abandons the run without raising the flags; the line
// travels in the exception's console_message. Never returns.
[[noreturn]] void tv_quit_output_error(const char* format, ...)
    __attribute__((format(printf, 1, 2)));

#endif
