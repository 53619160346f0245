// Small text, path and random-number helpers shared by every module.
#ifndef TAVRO_UTILS_H
#define TAVRO_UTILS_H

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Disjoint sets of 0..n-1, for connected components: linking by the caller's
// order with path halving, nearly O(1) a call.
class disjoint_sets {
 public:
  explicit disjoint_sets(int n);
  int find(int x);
  // Puts a's set under b's root; false when they were one set already.
  bool join(int a, int b);

 private:
  std::vector<int> parent_;
};

// Runs body(t) for t = 0..n_threads-1, each on a thread of its own, and joins
// them all in index order. A tv_quit on a worker, or any other exception, is
// raised on the calling thread after every worker has been joined (the first
// in index order wins). A thread that cannot be started ends the run with
// "Error creating thread %d. Too many threads?" once the started ones are
// joined. Costs one thread start and join per worker.
void run_workers(int n_threads, const std::function<void(int)>& body);

// Worker threads started once and reused round after round (the generations
// of a run), since starting threads costs more than a round of a small run
// on a busy machine. run(body) means what run_workers(n_threads, body) means:
// body(t) on worker t for every t, all finished before it returns, failures
// raised the same way. The threads start with the first round (a thread that
// cannot be started ends the run as in run_workers) and stop at destruction.
class worker_pool {
 public:
  explicit worker_pool(int n_threads);
  ~worker_pool();
  worker_pool(const worker_pool&) = delete;
  worker_pool& operator=(const worker_pool&) = delete;
  void run(const std::function<void(int)>& body);

 private:
  struct state;
  int n_threads_;
  std::unique_ptr<state> s_;
};

// The run's lines on standard output (saved-to lines, statistics records),
// unless the calling thread asked for silence: a library caller (the Python
// module) runs on a thread of its own and reports through return values.
void tv_console(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Silences tv_console on the calling thread while it lives.
class tv_console_silence {
 public:
  tv_console_silence();
  ~tv_console_silence();
  tv_console_silence(const tv_console_silence&) = delete;
  tv_console_silence& operator=(const tv_console_silence&) = delete;

 private:
  bool was_;
};
bool tv_console_silenced();

// How the front end of this process names a reader's option in the hints of
// the core's messages ("taxon" with "all": `--taxon all` on the command line,
// `taxon="all"` in Python); the core never words a flag itself. A namer that
// returns "" (the window, which has no such options) leaves the hints out.
// Set once, before any reading; without one an option is named bare.
using tv_option_namer = std::string (*)(const char* option, const char* value);
void tv_set_option_namer(tv_option_namer namer);
// The option as the front end names it, or bare (`taxon all`) when it names none.
std::string tv_option_named(const char* option, const char* value = nullptr);
// `format` with its one %s the option as named; "" where the front end names none.
std::string tv_option_hint(const char* format, const char* option, const char* value = nullptr);

// The processors this process may run on: its CPU affinity, which taskset,
// cgroup cpusets and batch allocations (Slurm) narrow below the machine's
// count. The machine's count when the affinity cannot be read; 0 on odd
// systems.
int numprocs();
// The default of every thread count (the window, align, polish): numprocs(),
// at least 1.
int default_threads();

// One whole line of `stream`, of any length, leading white space kept and
// trailing white space cut. Returns a malloc'ed text the caller frees, or
// nullptr at end of stream or for a line holding only white space.
// Time complexity: O(length of the line).
char* read_line(FILE* stream);

// Trims white space at both ends in place; returns a pointer into `text`.
char* trimwhitespace(char* text);

// 1 when `path` names a file that opens for reading (directories give 0).
int file_exists(const char* path);

// Opens `path` for reading. A name ending in ".gz" is decompressed on the
// fly through zlib, streaming (a file of concatenated gzip members reads as
// one, bytes after the last member that do not start another are ignored;
// a name ending in ".gz" that holds plain bytes reads them as they are).
// Reading a corrupt or truncated compressed file (any member that does not
// reach its end with a matching CRC and length) sets the stream's error
// indicator, like a read error of a plain file. Returns null with
// errno set when the file does not open; a directory gives EISDIR.
FILE* tv_open_read(const char* path);

// tv_open_read with the choice of decompressing made by the caller.
FILE* tv_open_read_as(const char* path, bool compressed);

// True when `path` is a regular file that starts with the gzip magic bytes,
// whatever its name.
bool tv_starts_gzip(const char* path);

// For a compressed `path`, reads what is left of `stream`, so that damage
// after the part a reader needed (the checksum comes last) is still found;
// false on a read error. A plain file is not read further: true.
bool tv_rest_reads(FILE* stream, const char* path);
bool tv_rest_reads_as(FILE* stream, bool compressed);

// True when `path` ends in ".gz".
bool tv_is_compressed(const char* path);

// True when `path`, less a final ".gz", ends in `ending` (exact case): the
// format of "net.sif.gz" is that of "net.sif".
bool tv_format_is(const char* path, const char* ending);

// The folder part of `path` ending in '/': "a/b.txt" gives "a/", "b.txt"
// gives "./", "/b.txt" gives "/".
std::string directory_of(const std::string& path);

// Closes a stream a unique_ptr owns (none when null).
struct file_closer {
  void operator()(FILE* f) const {
    if (f) fclose(f);
  }
};
using file_ptr = std::unique_ptr<FILE, file_closer>;

// `path` without the folder and without its extension: "a/SPombe.sif" and
// "a/SPombe.sif.gz" both give "SPombe".
std::string tv_base_name(const std::string& path);

// -1 when the path has no status, 1 for a directory, 0 for anything else.
int is_dir(const char* path);

// True for the six white-space characters of all text handling
// (space, \t, \n, \v, \f, \r); bytes above 127 never are.
inline bool is_space_char(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// A seed for a run not given one: a high-resolution clock mixed with the
// process id, so that runs started in the same second (or at once on
// several machines' processes) draw differently.
unsigned int tv_clock_seed();

// Per-thread generator with srand/rand behaviour and values 0 to 32767.
// Each thread has its own state, so workers never disturb each other.
constexpr int TV_RAND_MAX = 32767;
void tv_srand(unsigned int seed);
int tv_rand();
// The calling thread's generator state; tv_srand(state) restores it.
unsigned int tv_rand_state();

// Request to stop the run in progress early, keeping its best result: the
// first SIGINT or SIGTERM on the command line, Cancel in the window. Long
// loops poll tv_stop_requested() at their boundaries (a generation, a check
// of the clock) and finish as if their budget had run out. `reason` is the
// signal number, or 0 for a Cancel. Safe to call from a signal handler.
void tv_request_stop(int reason);
bool tv_stop_requested();
int tv_stop_reason();  // the first request's reason; -1 when none
void tv_clear_stop();  // before a new run starts

// The command line's handling of SIGINT and SIGTERM: the first is a stop
// request (tv_request_stop(signal)); a second ends the process at once, as
// the signal would have without a handler.
void tv_install_stop_signals();
// "SIGINT", "SIGTERM", "Cancel" for reason 0, else "a signal".
const char* tv_stop_reason_name(int reason);

#endif
