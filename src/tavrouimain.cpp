#include "tavrouimain.h"

#include <cstdarg>
#include <cstdio>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

int tavroerrorp = 0;
int tavrodonep = 0;
char tv_errstr[1024];

namespace {
thread_local bool on_worker = false;
thread_local bool worker_has_error = false;
thread_local char worker_errstr[1024];
}  // namespace

bool tv_on_worker_thread() { return on_worker; }

void tv_error(const char* format, ...) {
  va_list args;
  va_start(args, format);
  if (on_worker) {
    vsnprintf(worker_errstr, sizeof worker_errstr, format, args);
    worker_has_error = true;
  } else {
    vsnprintf(tv_errstr, sizeof tv_errstr, format, args);
    tavrodonep = 1;
    tavroerrorp = 1;
  }
  va_end(args);
}

void tv_quit(int status) {
  tv_quit_exception e;
  e.status = status;
  if (on_worker && worker_has_error) {
    e.has_worker_error = true;
    e.worker_message = worker_errstr;
    worker_has_error = false;
  }
  throw e;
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
  while (!e.console_message.empty() && e.console_message.back() == '\n')
    e.console_message.pop_back();
  throw e;
}

void run_workers(int n_threads, const std::function<void(int)>& body) {
  std::vector<std::exception_ptr> failures(n_threads);
  std::vector<std::thread> threads;
  int failed_start = -1;
  try {
    threads.reserve(n_threads);
  } catch (const std::bad_alloc&) {
    tv_error("Allocation error.");
    tv_quit(1);
  }
  for (int t = 0; t < n_threads; ++t) {
    try {
      threads.emplace_back([&failures, &body, t] {
        on_worker = true;
        try {
          body(t);
        } catch (...) {
          failures[t] = std::current_exception();
        }
      });
    } catch (const std::system_error&) {
      failed_start = t;
      break;
    }
  }
  for (auto& thread : threads) thread.join();
  if (failed_start >= 0) {
    tv_error("Error creating thread %d. Too many threads?", failed_start);
    tv_quit(1);
  }
  for (auto& failure : failures) {
    if (!failure) continue;
    try {
      std::rethrow_exception(failure);
    } catch (const tv_quit_exception& e) {
      if (e.has_worker_error) tv_error("%s", e.worker_message.c_str());
      tv_quit(e.status);
    } catch (const std::bad_alloc&) {
      tv_error("Allocation error. Not enough memory?");
      tv_quit(1);
    }
  }
}
