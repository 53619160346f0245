// The error channel and the run-state that the front ends report from.
//
// A fatal condition is reported with tv_error() (message and flags) and the
// run is abandoned with tv_quit(), which throws tv_quit_exception. The code
// that started the run (the window's Run action, the command line) catches
// it. On a worker thread tv_error() keeps the message for that thread only;
// run_workers() carries it to the joining thread, which raises it there.
#ifndef TAVRO_TAVROUIMAIN_H
#define TAVRO_TAVROUIMAIN_H

#include <exception>
#include <functional>
#include <string>

extern int tavroerrorp;       // 1 when the outcome to report is an error
extern int tavrodonep;        // 1 when an outcome waits to be reported
extern char tv_errstr[1024];  // text of the last error
extern char tv_finalstr[2048];  // report of the last finished run (carrier.cpp)

// Thrown by tv_quit(): the run is abandoned. `message` is set only when the
// error was recorded on a worker thread and still has to reach tv_errstr.
struct tv_quit_exception : std::exception {
  int status = 1;
  bool has_worker_error = false;
  std::string worker_message;
  // Set when an output file could not be created: the console line, which
  // the front ends also show (the flags stay down for such an abandon).
  std::string console_message;
  // More about the error for the command line, which adds it to the message
  // in brackets; the window shows the message alone.
  std::string console_detail;
  const char* what() const noexcept override { return "run abandoned"; }
};

// Formats the message (printf rules, at most 1023 characters kept) into
// tv_errstr and raises both flags. On a worker thread the text is kept for
// that thread and raised on the joining thread instead.
void tv_error(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Abandons the run in progress. Never returns. Throws tv_quit_exception.
[[noreturn]] void tv_quit(int status);

// For output files that cannot be created: prints the formatted line on
// standard output and abandons the run without raising the flags; the line
// travels in the exception's console_message. Never returns.
[[noreturn]] void tv_quit_output_error(const char* format, ...)
    __attribute__((format(printf, 1, 2)));

// True on a thread started by run_workers().
bool tv_on_worker_thread();

// Runs body(t) for t = 0..n_threads-1, each on a thread of its own, and joins
// them all in index order. A tv_quit on a worker, or any other exception, is
// raised on the calling thread after every worker has been joined (the first
// in index order wins). A thread that cannot be started ends the run with
// "Error creating thread %d. Too many threads?" once the started ones are
// joined.
void run_workers(int n_threads, const std::function<void(int)>& body);

#endif
