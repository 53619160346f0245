#include "utils.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdarg>
#include <csignal>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <numeric>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "tavrouimain.h"

disjoint_sets::disjoint_sets(int n) : parent_(static_cast<size_t>(n)) {
  std::iota(parent_.begin(), parent_.end(), 0);
}

int disjoint_sets::find(int x) {
  while (parent_[x] != x) x = parent_[x] = parent_[parent_[x]];
  return x;
}

bool disjoint_sets::join(int a, int b) {
  const int ra = find(a), rb = find(b);
  if (ra == rb) return false;
  parent_[ra] = rb;
  return true;
}

namespace {
thread_local bool console_silenced = false;
}  // namespace

void tv_console(const char* format, ...) {
  if (console_silenced) return;
  va_list args;
  va_start(args, format);
  vprintf(format, args);
  va_end(args);
  fflush(stdout);
}

tv_console_silence::tv_console_silence() : was_(console_silenced) { console_silenced = true; }
tv_console_silence::~tv_console_silence() { console_silenced = was_; }
bool tv_console_silenced() { return console_silenced; }

namespace {
tv_option_namer option_namer = nullptr;

std::string bare_option(const char* option, const char* value) {
  return value ? std::string(option) + " " + value : std::string(option);
}
}  // namespace

void tv_set_option_namer(tv_option_namer namer) { option_namer = namer; }

std::string tv_option_named(const char* option, const char* value) {
  std::string named = option_namer ? option_namer(option, value) : "";
  return named.empty() ? bare_option(option, value) : named;
}

std::string tv_option_hint(const char* format, const char* option, const char* value) {
  const std::string named = option_namer ? option_namer(option, value) : bare_option(option, value);
  if (named.empty()) return "";
  std::string text = format;
  const size_t at = text.find("%s");
  return at == std::string::npos ? text : text.replace(at, 2, named);
}

namespace {

// Raises on the calling thread what the workers failed with, first in index
// order, the way a failure on this thread would have been raised.
void raise_worker_failures(std::vector<std::exception_ptr>& failures) {
  for (auto& failure : failures) {
    if (!failure) continue;
    try {
      std::rethrow_exception(failure);
    } catch (const tv_quit_exception& e) {
      if (!e.worker_only) throw;
      // The worker's message becomes this thread's, with all it says beside.
      tv_error("%s", e.message.c_str());
      tv_quit_exception raised = tv_quit_exception_for(e.status);
      raised.console_message = e.console_message;
      raised.console_detail = e.console_detail;
      raised.field = e.field;
      raised.swap_network1 = e.swap_network1;
      raised.swap_network2 = e.swap_network2;
      throw raised;
    } catch (const std::bad_alloc&) {
      tv_error("Allocation error. Not enough memory?");
      tv_quit(1);
    }
  }
}

// The body of one worker: its failure is kept for the joining thread.
void run_as_worker(const std::function<void(int)>& body, int t, std::exception_ptr* failure) {
  tv_mark_worker_thread();
  try {
    body(t);
  } catch (...) {
    *failure = std::current_exception();
  }
}

}  // namespace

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
      threads.emplace_back([&failures, &body, t] { run_as_worker(body, t, &failures[t]); });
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
  raise_worker_failures(failures);
}

struct worker_pool::state {
  // One wake-up slot per worker, on its own cache line, so that starting a
  // round neither herds every worker onto one lock nor shares lines.
  struct alignas(64) slot {
    std::mutex lock;
    std::condition_variable wake;
    std::atomic<long long> round{0};  // the round this worker is to run
  };
  std::vector<std::unique_ptr<slot>> slots;
  const std::function<void(int)>* body = nullptr;
  long long round = 0;
  alignas(64) std::atomic<int> running{0};  // workers still busy with the round
  std::mutex finished_lock;
  std::condition_variable finished;
  std::vector<std::exception_ptr> failures;
  std::vector<std::thread> threads;

  static constexpr long long kStop = -1;

  void work(int t) {
    slot& mine = *slots[t];
    long long done = 0;
    for (;;) {
      // Rounds follow each other closely in a run: wait a little before
      // sleeping, so that the next round often finds the worker awake.
      long long next = mine.round.load(std::memory_order_acquire);
      for (int spin = 0; next == done && spin < 2000; ++spin) {
        std::this_thread::yield();
        next = mine.round.load(std::memory_order_acquire);
      }
      if (next == done) {
        std::unique_lock<std::mutex> hold(mine.lock);
        mine.wake.wait(hold, [&] { return mine.round.load(std::memory_order_acquire) != done; });
        next = mine.round.load(std::memory_order_acquire);
      }
      if (next == kStop) return;
      done = next;
      run_as_worker(*body, t, &failures[t]);
      if (running.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        std::lock_guard<std::mutex> hold(finished_lock);
        finished.notify_one();
      }
    }
  }
  void publish(long long value) {
    for (auto& s : slots) {
      {
        std::lock_guard<std::mutex> hold(s->lock);
        s->round.store(value, std::memory_order_release);
      }
      s->wake.notify_one();
    }
  }
  void run_round(const std::function<void(int)>& job) {
    body = &job;
    running.store(static_cast<int>(threads.size()), std::memory_order_relaxed);
    publish(++round);
    std::unique_lock<std::mutex> hold(finished_lock);
    finished.wait(hold, [&] { return running.load(std::memory_order_acquire) == 0; });
    body = nullptr;
  }
  void stop() {
    publish(kStop);
    for (auto& thread : threads) thread.join();
    threads.clear();
  }
};

worker_pool::worker_pool(int n_threads) : n_threads_(n_threads) {}

worker_pool::~worker_pool() {
  if (s_) s_->stop();
}

void worker_pool::run(const std::function<void(int)>& body) {
  if (!s_) {
    try {
      s_ = std::make_unique<state>();
      s_->failures.resize(n_threads_);
      s_->threads.reserve(n_threads_);
      for (int t = 0; t < n_threads_; ++t) s_->slots.push_back(std::make_unique<state::slot>());
    } catch (const std::bad_alloc&) {
      s_.reset();
      tv_error("Allocation error.");
      tv_quit(1);
    }
    state* shared = s_.get();
    for (int t = 0; t < n_threads_; ++t) {
      try {
        s_->threads.emplace_back([shared, t] { shared->work(t); });
      } catch (const std::system_error&) {
        s_->stop();
        s_.reset();
        tv_error("Error creating thread %d. Too many threads?", t);
        tv_quit(1);
      }
    }
  }
  s_->run_round(body);
  std::vector<std::exception_ptr> failures(n_threads_);
  failures.swap(s_->failures);
  s_->failures.resize(n_threads_);
  raise_worker_failures(failures);
}

int numprocs() {
  // A set sized for the machine's processor numbers, grown while the kernel
  // says it is too small for them.
  for (int size = 1024; size <= (1 << 20); size *= 2) {
    std::unique_ptr<cpu_set_t, void (*)(cpu_set_t*)> set(CPU_ALLOC(size),
                                                         [](cpu_set_t* s) { CPU_FREE(s); });
    if (!set) break;
    const size_t bytes = CPU_ALLOC_SIZE(size);
    CPU_ZERO_S(bytes, set.get());
    if (sched_getaffinity(0, bytes, set.get()) == 0) return CPU_COUNT_S(bytes, set.get());
    if (errno != EINVAL) break;
  }
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n < 0 ? 0 : static_cast<int>(n);
}

int default_threads() { return std::max(1, numprocs()); }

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

namespace {

bool ends_with(const std::string& text, const char* ending) {
  const size_t m = strlen(ending);
  return text.size() >= m && text.compare(text.size() - m, m, ending) == 0;
}

// The stdio side of a compressed file, so that every reader keeps its
// getline/getc/fscanf code and sees the plain bytes. The file is decoded with
// inflate rather than gzread: gzread can end a member cut short with a clean
// end of file when the cut falls on a boundary of its output buffer. Here a
// file is whole only when every member reaches its end and its trailer (CRC
// and length) matches. As gzread does, a file that does not start with the
// gzip magic bytes reads as it is, and bytes after a member that do not start
// another one are ignored (gzip's trailing zeros or garbage).
class gz_source {
 public:
  explicit gz_source(int fd) : fd_(fd) {}
  gz_source(const gz_source&) = delete;
  gz_source& operator=(const gz_source&) = delete;
  ~gz_source() {
    if (inflating_) inflateEnd(&z_);
  }

  bool start() {
    inflating_ = inflateInit2(&z_, 15 + 16) == Z_OK;
    return inflating_;
  }

  // Up to `size` plain bytes into `buffer`: 0 at the end, -1 on damage or a
  // failed read (sticky).
  ssize_t read(char* buffer, size_t size) {
    const size_t want = std::min<size_t>(size, INT_MAX / 2);
    while (!failed_ && want > 0) {
      switch (state_) {
        case state::look:
          look();
          break;
        case state::plain:
          if (z_.avail_in == 0 && !fill()) return failed_ ? -1 : 0;
          return take_plain(buffer, want);
        case state::member: {
          const ssize_t n = inflate_into(buffer, want);
          if (n != 0) return n;
          break;  // a member ended without output: look for the next
        }
        case state::ended:
          return 0;
      }
    }
    return failed_ ? -1 : 0;
  }

  int close_file() { return ::close(fd_); }

 private:
  enum class state { look, plain, member, ended };

  // After the start or a member's end: another member, plain bytes (only at
  // the start) or the end.
  void look() {
    while (z_.avail_in < 2 && fill()) {
    }
    if (failed_) return;
    const bool magic = z_.avail_in >= 2 && z_.next_in[0] == 0x1f && z_.next_in[1] == 0x8b;
    if (magic) {
      if (inflateReset(&z_) != Z_OK) fail();
      state_ = state::member;
    } else {
      state_ = after_member_ ? state::ended : state::plain;
    }
  }

  ssize_t take_plain(char* buffer, size_t size) {
    const size_t n = std::min<size_t>(size, z_.avail_in);
    memcpy(buffer, z_.next_in, n);
    z_.next_in += n;
    z_.avail_in -= static_cast<uInt>(n);
    return static_cast<ssize_t>(n);
  }

  // Inflates into `buffer` until it holds something or the member ends.
  ssize_t inflate_into(char* buffer, size_t size) {
    z_.next_out = reinterpret_cast<Bytef*>(buffer);
    z_.avail_out = static_cast<uInt>(size);
    while (z_.avail_out == size) {
      if (z_.avail_in == 0 && !fill()) return fail();  // cut short
      const int code = inflate(&z_, Z_NO_FLUSH);
      if (code == Z_STREAM_END) {
        after_member_ = true;
        state_ = state::look;
        break;
      }
      if (code != Z_OK) return fail();  // bad data, CRC or length
    }
    return static_cast<ssize_t>(size - z_.avail_out);
  }

  // Moves what is left of the input to the front and reads more behind it;
  // false at the end of the file or on a failed read.
  bool fill() {
    if (eof_) return false;
    if (z_.avail_in > 0 && z_.next_in != input_) memmove(input_, z_.next_in, z_.avail_in);
    z_.next_in = input_;
    if (z_.avail_in == sizeof input_) return true;
    for (;;) {
      const ssize_t n = ::read(fd_, input_ + z_.avail_in, sizeof input_ - z_.avail_in);
      if (n > 0) {
        z_.avail_in += static_cast<uInt>(n);
        return true;
      }
      if (n == 0) {
        eof_ = true;
        return false;
      }
      if (errno != EINTR) {
        fail();
        return false;
      }
    }
  }

  ssize_t fail() {
    failed_ = true;
    return -1;
  }

  int fd_;
  Bytef input_[1 << 16];
  z_stream z_{};
  bool inflating_ = false;
  state state_ = state::look;
  bool after_member_ = false;
  bool eof_ = false;
  bool failed_ = false;
};

ssize_t gz_cookie_read(void* cookie, char* buffer, size_t size) {
  const ssize_t n = static_cast<gz_source*>(cookie)->read(buffer, size);
  if (n < 0) errno = EIO;  // damaged data, or a failed read
  return n;
}

int gz_cookie_close(void* cookie) {
  auto* source = static_cast<gz_source*>(cookie);
  const int closed = source->close_file();
  delete source;
  return closed == 0 ? 0 : EOF;
}

}  // namespace

bool tv_is_compressed(const char* path) { return path && ends_with(path, ".gz"); }

bool tv_rest_reads(FILE* stream, const char* path) {
  return tv_rest_reads_as(stream, tv_is_compressed(path));
}

bool tv_rest_reads_as(FILE* stream, bool compressed) {
  if (!compressed) return !ferror(stream);
  char buffer[1 << 14];
  while (fread(buffer, 1, sizeof buffer, stream) == sizeof buffer) {
  }
  return !ferror(stream);
}

bool tv_format_is(const char* path, const char* ending) {
  if (!path) return false;
  std::string name = path;
  if (ends_with(name, ".gz")) name.resize(name.size() - 3);
  return ends_with(name, ending);
}

std::string directory_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

std::string tv_base_name(const std::string& path) {
  std::string name = path;
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  const size_t slash = name.find_last_of('/');
  if (slash != std::string::npos && name.size() > 1) name.erase(0, slash + 1);
  if (ends_with(name, ".gz")) name.resize(name.size() - 3);
  const size_t dot = name.find_last_of('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

FILE* tv_open_read(const char* path) { return tv_open_read_as(path, tv_is_compressed(path)); }

bool tv_starts_gzip(const char* path) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st;
  unsigned char magic[2] = {0, 0};
  // Only a regular file: a pipe would lose the bytes read here.
  const bool gzip = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && read(fd, magic, 2) == 2 &&
                    magic[0] == 0x1f && magic[1] == 0x8b;
  close(fd);
  return gzip;
}

FILE* tv_open_read_as(const char* path, bool compressed) {
  if (!path) {
    errno = EINVAL;
    return nullptr;
  }
  // A directory opens for reading on Linux and fails only at the first read;
  // refusing it here lets the caller say what is wrong.
  if (is_dir(path) == 1) {
    errno = EISDIR;
    return nullptr;
  }
  if (!compressed) return fopen(path, "r");
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  auto* source = new (std::nothrow) gz_source(fd);
  if (!source || !source->start()) {
    delete source;
    close(fd);
    errno = ENOMEM;
    return nullptr;
  }
  cookie_io_functions_t io{};
  io.read = gz_cookie_read;
  io.close = gz_cookie_close;
  FILE* stream = fopencookie(source, "r", io);
  if (!stream) {
    const int saved = errno;
    gz_cookie_close(source);
    errno = saved ? saved : ENOMEM;
  }
  return stream;
}

int is_dir(const char* path) {
  struct stat st;
  if (stat(path, &st) != 0) return -1;
  return S_ISDIR(st.st_mode) ? 1 : 0;
}

unsigned int tv_clock_seed() {
  const uint64_t wall = static_cast<uint64_t>(
      std::chrono::system_clock::now().time_since_epoch() / std::chrono::nanoseconds(1));
  const uint64_t steady = static_cast<uint64_t>(
      std::chrono::steady_clock::now().time_since_epoch() / std::chrono::nanoseconds(1));
  // splitmix64's finaliser: every input bit reaches every output bit.
  uint64_t x = wall ^ (steady << 21) ^ (static_cast<uint64_t>(getpid()) * 0x9e3779b97f4a7c15ULL);
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  x ^= x >> 31;
  return static_cast<unsigned int>(x ^ (x >> 32));
}

namespace {
// The generator of the C standard's reference rand(): RAND_MAX 32767.
thread_local uint32_t rand_state = 1;
}  // namespace

void tv_srand(unsigned int seed) { rand_state = seed; }

unsigned int tv_rand_state() { return rand_state; }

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

namespace {
extern "C" void on_stop_signal(int signal_number) {
  if (tv_stop_requested()) {
    // The second one: let the default action end the process. Files already
    // in place were linked whole, so none is left half written.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal_number, &fallback, nullptr);
    raise(signal_number);
    return;
  }
  tv_request_stop(signal_number);
}
}  // namespace

void tv_install_stop_signals() {
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  // Neither handler interrupts the other, so exactly one of two signals is
  // the stop request.
  sigemptyset(&action.sa_mask);
  sigaddset(&action.sa_mask, SIGINT);
  sigaddset(&action.sa_mask, SIGTERM);
  // Reads and writes go on after the first signal: the run ends at its next
  // generation boundary, not in the middle of a file.
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

const char* tv_stop_reason_name(int reason) {
  switch (reason) {
    case 0:
      return "Cancel";
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    default:
      return "a signal";
  }
}
