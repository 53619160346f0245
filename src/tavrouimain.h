// The error channel and the run-state that the front ends report from.
//
// A fatal condition is reported with tv_error() (message and flags) and the
// run is abandoned with tv_quit(), which throws tv_quit_exception. The code
// that started the run (the window's Run action, the command line) catches
// it; the exception carries the message. On a worker thread tv_error()
// keeps the message for that thread only; run_workers() (utils.h) carries
// it to the joining thread, which raises it there.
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
  // What to do about it, in each front end's words: `hint` names the form's
  // fields and follows the message in the window; `console_hint` names the
  // flags and follows the message and its detail on the command line.
  std::string hint, console_hint;
  const char* what() const noexcept override { return "run abandoned"; }
};

// Formats the message (printf rules, at most 1023 characters kept) into
// tv_errstr and raises both flags. On a worker thread the text is kept for
// that thread and raised on the joining thread instead.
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
