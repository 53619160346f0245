/*
 * Records an error's text, then turns it into the exception that abandons the run. The
 * thread-local `current` picks where the text goes: the innermost live tv_run_errors, or tv_errstr
 * and its flags when null. tv_error must come before tv_quit, whose exception takes its message
 * from what was recorded.
 */
#include "tavrouimain.h"

#include <cstdarg>
#include <cstdio>

int tavroerrorp = 0;
int tavrodonep = 0;
char tv_errstr[1024];

namespace {
thread_local bool on_worker = false;
// Where tv_error writes on this thread: the run's state, a worker's own, or
// (null) the process-wide channel.
thread_local tv_run_errors* current = nullptr;
}  // namespace

tv_run_errors::tv_run_errors() : previous_(current) {
  text[0] = '\0';
  current = this;
}

// Relies on scopes of one thread ending in reverse order of their creation, as stack objects do.
tv_run_errors::~tv_run_errors() { current = previous_; }

const char* tv_error_text() { return current ? current->text : tv_errstr; }

bool tv_on_worker_thread() { return on_worker; }

void tv_mark_worker_thread() {
  // A worker keeps one state for all its work: it lives as long as the thread.
  thread_local tv_run_errors worker;
  on_worker = true;
  current = &worker;
}

void tv_error(const char* format, ...) {
  va_list args;
  va_start(args, format);
  if (current) {
    vsnprintf(current->text, sizeof current->text, format, args);
    current->raised = true;
  } else {
    vsnprintf(tv_errstr, sizeof tv_errstr, format, args);
    tavrodonep = 1;
    tavroerrorp = 1;
  }
  va_end(args);
}

tv_quit_exception tv_quit_exception_for(int status) {
  tv_quit_exception e;
  e.status = status;
  if (current) {
    if (current->raised) {
      e.message = current->text;
      e.worker_only = on_worker;
      // Taken once: a later tv_quit without a new tv_error carries an empty message, though `text`
      // keeps the old one.
      current->raised = false;
    }
  } else if (tavroerrorp) {
    // The flags stay up here; tavro_report_turn lowers them after copying the text.
    e.message = tv_errstr;
  }
  return e;
}

void tv_quit(int status) { throw tv_quit_exception_for(status); }

void tv_quit_about_field(int field) {
  tv_quit_exception e = tv_quit_exception_for(1);
  e.field = field;
  throw e;
}

void tv_fail(const char* message) {
  tv_error("%s", message);
  tv_quit(1);
}

void tv_quit_output_error(const char* format, ...) {
  char line[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof line, format, args);
  va_end(args);
  fputs(line, stdout);
  fflush(stdout);
  tv_quit_exception e;
  e.console_message = line;
  // "x\n\n" becomes "x"; the empty test protects back() when the line is all newlines.
  while (!e.console_message.empty() && e.console_message.back() == '\n')
    e.console_message.pop_back();
  throw e;
}
