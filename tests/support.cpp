/*
 * Supplies the inputs the tests run on and handles the ways a run can end. Fixture text is
 * generated, written to a temporary folder and read back through graph_read, or a network is
 * assembled in memory by allocating, filling, sorting and finishing it. error_of turns a
 * tv_quit_exception into a string and resets the two run-state flags around the call. For stops,
 * stop_after makes the request from a progress callback and starts a stop_deadline, whose watcher
 * thread ends the program if the object outlives its time; a child process is polled, then killed.
 */
#include "support.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "carrier.h"
#include "genetic.h"
#include "graph.h"
#include "tavrouimain.h"
#include "utils.h"

std::string data_path(const std::string& name) {
  std::string path = std::string(TAVRO_DATA_DIR) + "/" + name;
  // The failure is non-fatal: the path is still returned and the calling test goes on with it.
  if (!std::filesystem::exists(path)) ADD_FAILURE() << "missing data file " << path;
  return path;
}

bool have_data() { return std::filesystem::exists(data_path("SPombe.el")); }

temp_dir::temp_dir() {
  // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
  // pointer to a literal.
  char pattern[] = "/tmp/tavro-test-XXXXXX";
  char* made = mkdtemp(pattern);
  if (!made) abort();
  path = made;
}

temp_dir::~temp_dir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

std::string temp_dir::write(const std::string& name, const std::string& content) const {
  std::string full = file(name);
  std::ofstream out(full, std::ios::binary);
  out << content;
  return full;
}

std::string temp_dir::write_gz(const std::string& name, const std::string& content) const {
  return write(name, gzip(content));
}

std::string gzip(const std::string& plain) {
  z_stream z{};
  // 15 + 16: a gzip header and trailer around the deflate data.
  if (deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) abort();
  // deflateBound gives the worst-case size, so a single Z_FINISH call can complete; any result but
  // Z_STREAM_END aborts.
  std::string out(deflateBound(&z, plain.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
  z.avail_in = static_cast<uInt>(plain.size());
  z.next_out = reinterpret_cast<Bytef*>(&out[0]);
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) abort();
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened yields "", the same as an empty one.
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names;
  for (auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

std::string error_of(const std::function<void()>& body) {
  // A flag left over from earlier code would make the handler report an old tv_errstr as this
  // body's message.
  tavroerrorp = tavrodonep = 0;
  std::string message;
  try {
    body();
  } catch (const tv_quit_exception& e) {
    if (!e.console_message.empty())
      message = e.console_message;
    else
      message = tavroerrorp ? std::string(tv_errstr) : std::string("<no message>");
  }
  tavroerrorp = tavrodonep = 0;
  return message;
}

void test_deleter::operator()(graph* g) const { graph_delete(g); }
void test_deleter::operator()(carrier* c) const { carrier_delete(c); }
void test_deleter::operator()(alignment* a) const { alignment_delete(a); }
void test_deleter::operator()(compute_aux_space* s) const { compute_aux_space_delete(s); }
void test_deleter::operator()(population* p) const { population_delete(p); }

test_graph_ptr make_finished_graph(const std::vector<std::string>& names,
                                   const std::vector<std::pair<int, int>>& edges) {
  test_graph_ptr g(graph_malloc());
  graph_vertex_malloc(g.get(), static_cast<int>(names.size()));
  for (size_t i = 0; i < names.size(); ++i) {
    vertex* v = vertex_malloc(names[i].c_str(), static_cast<int>(i));
    // Both arrays point to the same vertex objects; edge ends are indices into `names` as given,
    // before any sorting.
    g->vertex_by_name[i] = v;
    g->vertex_by_number[i] = v;
  }
  graph_edge_malloc(g.get(), static_cast<int>(edges.size()));
  for (size_t e = 0; e < edges.size(); ++e)
    g->edges[e] = edge_malloc(edges[e].first, edges[e].second);
  graph_sort_vertices(g.get());
  graph_sort_edges(g.get());
  graph_finish(g.get());
  return g;
}

namespace {
std::string slurp_and_remove(const std::string& path) {
  std::string text = read_file(path);
  unlink(path.c_str());
  return text;
}
}  // namespace

int run_command(const std::string& command, std::string* out, std::string* err) {
  char out_name[] = "/tmp/tavro-out-XXXXXX";
  char err_name[] = "/tmp/tavro-err-XXXXXX";
  int out_fd = mkstemp(out_name);
  int err_fd = mkstemp(err_name);
  // mkstemp is used only to reserve the names; the shell opens the files again by path.
  close(out_fd);
  close(err_fd);
  // The parentheses make the redirections cover a whole list or pipeline, and /dev/null gives a
  // command that reads input an immediate end of file.
  std::string full = "(" + command + ") >" + out_name + " 2>" + err_name + " </dev/null";
  int status = system(full.c_str());
  std::string out_text = slurp_and_remove(out_name);
  std::string err_text = slurp_and_remove(err_name);
  if (out) *out = out_text;
  if (err) *err = err_text;
  if (status == -1) return -1;
  // Death by signal 9 becomes 137, the same number a shell reports for it.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string ring_edge_list(const char* prefix, int n, int chords, unsigned state) {
  std::string text;
  char line[128];
  for (int i = 0; i < n; ++i) {
    snprintf(line, sizeof line, "%s%d\t%s%d\n", prefix, i, prefix, (i + 1) % n);
    text += line;
  }
  for (int k = 0; k < chords; ++k) {
    // Unsigned arithmetic wraps, so one starting state gives one list. The shift drops the low
    // bits, which repeat with short periods in this kind of generator.
    state = state * 1103515245u + 12345u;
    const int a = static_cast<int>((state >> 8) % n);
    state = state * 1103515245u + 12345u;
    const int b = static_cast<int>((state >> 8) % n);
    // Self-loops and ring edges are skipped, not redrawn, so fewer than `chords` may appear. With
    // n = 12, the draw 11 and 0 is dropped because (11 + 1) % 12 is 0.
    if (a == b || (a + 1) % n == b || (b + 1) % n == a) continue;
    snprintf(line, sizeof line, "%s%d\t%s%d\n", prefix, a, prefix, b);
    text += line;
  }
  return text;
}

small_pair::small_pair(int n1, int n2, bool chords, int measure) {
  path1 = dir.write("net1.el", ring_edge_list("a", n1, chords ? n1 : 0, 7u));
  path2 = dir.write("net2.el", ring_edge_list("b", n2, chords ? n2 : 0, 11u));
  g1.reset(graph_read(path1.c_str()));
  g2.reset(graph_read(path2.c_str()));
  // The context is built from the graphs' raw pointers; as the last member of the struct it is
  // destroyed before them.
  context.reset(carrier_create(g1.get(), g2.get(), measure, 0.5f, nullptr));
}

// The mutex guards both flags and `at`; the watcher holds a raw pointer to this record, which
// stays valid because the destructor joins the thread first.
struct stop_deadline::watch {
  std::mutex mutex;
  std::condition_variable changed;
  bool requested = false, finished = false;
  std::chrono::steady_clock::time_point at;
  std::thread watcher;
};

stop_deadline::stop_deadline(double seconds) : watch_(std::make_unique<watch>()) {
  watch* w = watch_.get();
  // The test's name is read here, on the test's thread.
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string name =
      info ? std::string(info->test_suite_name()) + "." + info->name() : std::string("a test");
  w->watcher = std::thread([w, seconds, name] {
    std::unique_lock<std::mutex> lock(w->mutex);
    w->changed.wait(lock, [w] { return w->requested || w->finished; });
    // Without a request `at` is still the clock's epoch, but then `finished` is what ended the
    // first wait, and wait_until tests it before looking at the time.
    const auto deadline = w->at + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                      std::chrono::duration<double>(seconds));
    if (w->changed.wait_until(lock, deadline, [w] { return w->finished; })) return;
    fprintf(stderr,
            "Failure in %s: the run was still going %g s after the stop request; ending the "
            "test program\n",
            name.c_str(), seconds);
    fflush(stderr);
    // _Exit runs no destructors or exit handlers, which might wait for the stuck run; hence the
    // explicit flush before it.
    std::_Exit(1);
  });
}

stop_deadline::~stop_deadline() {
  {
    std::lock_guard<std::mutex> lock(watch_->mutex);
    watch_->finished = true;
  }
  watch_->changed.notify_all();
  // The lock is released by now: the watcher must take the mutex again to leave its wait, so
  // joining while holding it would deadlock.
  watch_->watcher.join();
}

void stop_deadline::requested() {
  {
    std::lock_guard<std::mutex> lock(watch_->mutex);
    if (watch_->requested) return;  // the first request counts
    watch_->requested = true;
    watch_->at = std::chrono::steady_clock::now();
  }
  watch_->changed.notify_all();
}

std::function<void(int, int, float)> stop_after(int generation, int reason,
                                                stop_deadline& deadline) {
  // The deadline is captured by reference and has to outlive the callback.
  return [generation, reason, &deadline](int g, int, float) {
    if (g != generation) return;
    tv_request_stop(reason);
    deadline.requested();
  };
}

bool wait_for_stopped_child(int pid, int* status, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    const pid_t ended = waitpid(pid, status, WNOHANG);
    if (ended == pid) return true;
    if (ended < 0) {
      ADD_FAILURE() << "waitpid " << pid << " failed";
      return false;
    }
    if (std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  // SIGKILL cannot be ignored, so this blocking wait ends; it also reaps the child and fills
  // `status`.
  waitpid(pid, status, 0);
  ADD_FAILURE() << "process " << pid << " was still running " << seconds
                << " s after it was asked to stop";
  return false;
}
