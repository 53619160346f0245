#include "utils.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "tavrouimain.h"

int numprocs() {
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n < 0 ? 0 : static_cast<int>(n);
}

char* read_line(FILE* stream) {
  if (feof(stream)) return nullptr;
  size_t capacity = 1024;
  char* buffer = static_cast<char*>(malloc(capacity));
  if (!buffer) {
    tv_error("Error allocating line buffer. Not enough memory?");
    tv_quit(1);
  }
  size_t length = 0;
  buffer[0] = '\0';
  for (;;) {
    if (capacity - length < 1024) {
      char* grown = static_cast<char*>(realloc(buffer, capacity + 1024));
      if (!grown) {
        free(buffer);
        tv_error("Error allocating line buffer. Not enough memory?");
        tv_quit(1);
      }
      buffer = grown;
      capacity += 1024;
    }
    if (!fgets(buffer + length, 1024, stream)) break;
    size_t chunk = strlen(buffer + length);
    length += chunk;
    if (chunk > 0 && buffer[length - 1] == '\n') break;
    if (chunk == 0) break;  // an embedded NUL: treat as the end of the line
  }
  size_t start = 0;
  while (start < length && is_space_char(static_cast<unsigned char>(buffer[start]))) ++start;
  if (start == length) {
    free(buffer);
    return nullptr;
  }
  while (length > start && is_space_char(static_cast<unsigned char>(buffer[length - 1]))) --length;
  buffer[length] = '\0';
  return buffer;
}

char* trimwhitespace(char* text) {
  while (*text && is_space_char(static_cast<unsigned char>(*text))) ++text;
  if (*text == '\0') return text;
  char* end = text + strlen(text) - 1;
  while (end > text && is_space_char(static_cast<unsigned char>(*end))) --end;
  end[1] = '\0';
  return text;
}

int file_exists(const char* path) {
  if (is_dir(path) == 1) return 0;
  FILE* f = fopen(path, "r");
  if (!f) return 0;
  fclose(f);
  return 1;
}

int is_dir(const char* path) {
  struct stat st;
  if (stat(path, &st) != 0) return -1;
  return S_ISDIR(st.st_mode) ? 1 : 0;
}

namespace {
// The generator of the C standard's reference rand(): RAND_MAX 32767.
thread_local uint32_t rand_state = 1;
}  // namespace

void tv_srand(unsigned int seed) { rand_state = seed; }

int tv_rand() {
  rand_state = rand_state * 1103515245u + 12345u;
  return static_cast<int>((rand_state / 65536u) % 32768u);
}

namespace {
// Lock-free, so reading and writing it is allowed in a signal handler.
std::atomic<int> stop_reason{-1};
static_assert(std::atomic<int>::is_always_lock_free, "stop flag must be signal safe");
}  // namespace

void tv_request_stop(int reason) {
  int none = -1;
  stop_reason.compare_exchange_strong(none, reason < 0 ? 0 : reason);
}

bool tv_stop_requested() { return stop_reason.load(std::memory_order_relaxed) >= 0; }

int tv_stop_reason() { return stop_reason.load(); }

void tv_clear_stop() { stop_reason.store(-1); }
