// Helpers shared by the tests: temporary folders, fixture files, running
// code that is expected to end the run through the error channel.
#ifndef TAVRO_TESTS_SUPPORT_H
#define TAVRO_TESTS_SUPPORT_H

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct alignment;
struct carrier;
struct compute_aux_space;
struct graph;
struct population;

// Path of a real network file in data/ppi. The folder ships with the
// repository, so a missing file is a failure of the test that asked for it.
std::string data_path(const std::string& name);
// True when data/ppi is present; records a failure when it is not, so that a
// test guarded by it fails instead of skipping.
bool have_data();

// A fresh empty directory, removed with its contents at destruction.
struct temp_dir {
  std::string path;
  temp_dir();
  ~temp_dir();
  temp_dir(const temp_dir&) = delete;
  temp_dir& operator=(const temp_dir&) = delete;
  // Writes `content` to `name` inside the directory and returns its path.
  std::string write(const std::string& name, const std::string& content) const;
  // Writes `content` gzip-compressed to `name` and returns its path.
  std::string write_gz(const std::string& name, const std::string& content) const;
  std::string file(const std::string& name) const { return path + "/" + name; }
};

// `plain` as one gzip member.
std::string gzip(const std::string& plain);

std::string read_file(const std::string& path);

// The names of the entries of folder `dir`, sorted.
std::vector<std::string> names_in(const std::string& dir);

// Runs `body`; returns the error message it ended the run with ("" when it
// returned normally, "<no message>" for a tv_quit without tv_error). Clears
// the run-state flags afterwards.
std::string error_of(const std::function<void()>& body);

// The one deleter of the tests' owning pointers: each record is released
// through the core's own delete function.
struct test_deleter {
  void operator()(graph* g) const;
  void operator()(carrier* c) const;
  void operator()(alignment* a) const;
  void operator()(compute_aux_space* s) const;
  void operator()(population* p) const;
};
template <typename T>
using test_ptr = std::unique_ptr<T, test_deleter>;
using test_graph_ptr = test_ptr<graph>;

// A finished network made by hand: vertex i is names[i]; the edges are kept
// exactly as given (duplicates and self-loops included), then both arrays are
// sorted like a read network's.
test_graph_ptr make_finished_graph(const std::vector<std::string>& names,
                                   const std::vector<std::pair<int, int>>& edges = {});

// Edge list of a ring of n nodes named prefix0.. with up to `chords` chords
// drawn from `state`, so that every node appears and alignments differ in
// their scores.
std::string ring_edge_list(const char* prefix, int n, int chords, unsigned state);

// Two small networks (N1 <= N2) written as edge lists into a temporary
// folder and read back, with a run context for `measure`.
struct small_pair {
  temp_dir dir;
  std::string path1, path2;
  test_graph_ptr g1, g2;
  test_ptr<carrier> context;
  explicit small_pair(int n1 = 12, int n2 = 15, bool chords = true, int measure = 2);
};

// Runs a shell command; returns its exit status and fills `out` and `err`.
int run_command(const std::string& command, std::string* out = nullptr,
                std::string* err = nullptr);

// ---------------------------------------------------------------- stops

// How long a run may go on after a stop request (Cancel, a signal,
// tv_request_stop): the next generation boundary, the next child or the
// polish's next round, then the final files.
constexpr double kStopSeconds = 5;

// A deadline for a stop request made in this process. requested() (from any
// thread) starts it; when the object is not destroyed within `seconds` of
// that, the work has ignored the request: the test fails and, since a thread
// that ignores stop requests cannot be taken back, the program ends at once
// instead of waiting for CTest's timeout.
class stop_deadline {
 public:
  explicit stop_deadline(double seconds = kStopSeconds);
  ~stop_deadline();
  stop_deadline(const stop_deadline&) = delete;
  stop_deadline& operator=(const stop_deadline&) = delete;
  void requested();

 private:
  struct watch;
  std::unique_ptr<watch> watch_;
};

// A progress callback for run_options: after `generation` it asks the run to
// stop for `reason` (a signal number, 0 for Cancel) and starts `deadline`.
std::function<void(int, int, float)> stop_after(int generation, int reason,
                                                stop_deadline& deadline);

// waitpid for a child that was asked to stop: true with its status once it
// has ended; false, after killing it with SIGKILL and recording a failure,
// when it is still running `seconds` later.
bool wait_for_stopped_child(int pid, int* status, double seconds = kStopSeconds);

// The longest quality tests by iterations run the searches for many minutes
// under ThreadSanitizer; the threaded code they run is the shorter tests'
// too, so there they are skipped.
#if defined(__SANITIZE_THREAD__)
#define TAVRO_THREAD_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TAVRO_THREAD_SANITIZED 1
#endif
#endif
#ifdef TAVRO_THREAD_SANITIZED
#define TAVRO_SKIP_LONG_QUALITY_TEST() \
  GTEST_SKIP() << "quality by iterations: its threads are the shorter tests' under ThreadSanitizer"
#else
#define TAVRO_SKIP_LONG_QUALITY_TEST() static_cast<void>(0)
#endif

#endif
