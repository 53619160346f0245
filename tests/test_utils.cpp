#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support.h"
#include "tavrouimain.h"
#include "utils.h"

namespace {

// Turns the null of read_line into a visible text and frees the line, which the caller owns.
std::string read_line_of(FILE* f) {
  char* line = read_line(f);
  if (!line) return "<none>";
  std::string text = line;
  free(line);
  return text;
}

TEST(ReadLine, CutsTrailingWhiteSpaceAndKeepsLeading) {
  temp_dir dir;
  std::string long_line(5000, 'x');
  // The last line has no line feed and must still be returned. The 5000 letters must come back
  // uncut.
  std::string path = dir.write("f", "abc  \r\n\n  abc" + std::string("\n") + long_line + "\n  abc");
  FILE* f = fopen(path.c_str(), "r");
  EXPECT_EQ(read_line_of(f), "abc");
  EXPECT_EQ(read_line_of(f), "<none>");  // a line of only a line feed
  // read_line returns null for a blank line as well as at the end, so callers need feof to tell
  // them apart.
  EXPECT_FALSE(feof(f));
  EXPECT_EQ(read_line_of(f), "  abc");
  EXPECT_EQ(read_line_of(f), long_line);
  EXPECT_EQ(read_line_of(f), "  abc");
  EXPECT_EQ(read_line_of(f), "<none>");
  EXPECT_TRUE(feof(f));
  fclose(f);
}

TEST(TrimWhitespace, Cases) {
  struct {
    const char* in;
    const char* out;
  } cases[] = {{"  a b \t", "a b"}, {"   ", ""}, {"", ""}, {"\v\fx\r\n", "x"}, {"\xc3\xa9 ", "\xc3\xa9"}};
  for (auto& c : cases) {
    // The function takes a writable buffer, so the literal is copied, with 1 added for its
    // terminator. Bytes above 0x7f must not count as white space.
    std::vector<char> buffer(c.in, c.in + strlen(c.in) + 1);
    EXPECT_STREQ(trimwhitespace(buffer.data()), c.out) << c.in;
  }
}

TEST(PathTests, FileExistsAndIsDir) {
  temp_dir dir;
  std::string file = dir.write("plain", "x");
  // Three answers: -1 for nothing there, 0 for a file, 1 for a directory. file_exists answers 1
  // for the plain file only.
  EXPECT_EQ(is_dir((dir.path + "/missing").c_str()), -1);
  EXPECT_EQ(is_dir(file.c_str()), 0);
  EXPECT_EQ(is_dir(dir.path.c_str()), 1);
  EXPECT_EQ(file_exists(file.c_str()), 1);
  EXPECT_EQ(file_exists(dir.path.c_str()), 0);
  EXPECT_EQ(file_exists((dir.path + "/missing").c_str()), 0);
}

// The folder a file of the path lies in, as the scratch files of its writer
// and the alignments a population file lists are found.
TEST(PathTests, DirectoryOfEndsInASlash) {
  const struct {
    const char* path;
    const char* folder;
  } cases[] = {{"a/b.txt", "a/"}, {"b.txt", "./"}, {"/b.txt", "/"}, {"a/b/c", "a/b/"},
               {"./c", "./"}, {"", "./"}};
  for (const auto& c : cases) EXPECT_EQ(directory_of(c.path), c.folder) << c.path;
}

// The core words no flag: each front end names the readers' options in the
// hints, and a front end without them (the window) has the hints left out.
TEST(OptionNames, EachFrontEndWordsTheHints) {
  struct namer_case {
    tv_option_namer namer;
    const char* named;  // tv_option_named("taxon", "all")
    const char* hint;   // tv_option_hint(": %s keeps them", "taxon", "all")
  };
  const namer_case cases[] = {
      {nullptr, "taxon all", ": taxon all keeps them"},
      {[](const char* o, const char* v) { return "--" + std::string(o) + " " + v; },
       "--taxon all", ": --taxon all keeps them"},
      {[](const char*, const char*) { return std::string(); }, "taxon all", ""},
  };
  for (const namer_case& c : cases) {
    SCOPED_TRACE(c.named);
    tv_set_option_namer(c.namer);
    EXPECT_EQ(tv_option_named("taxon", "all"), c.named);
    EXPECT_EQ(tv_option_hint(": %s keeps them", "taxon", "all"), c.hint);
  }
  tv_set_option_namer(nullptr);
  EXPECT_EQ(tv_option_named("identifier"), "identifier");
}

TEST(ErrorChannel, KeepsAtMost1023CharactersAndTheLastMessage) {
  std::string long_message(2000, 'm');
  tv_error("%s", long_message.c_str());
  EXPECT_EQ(std::string(tv_errstr), long_message.substr(0, 1023));
  // The percent sign arrives as an argument, so it is text and not a format.
  tv_error("second %s", "100%");
  EXPECT_STREQ(tv_errstr, "second 100%");
  EXPECT_EQ(tavroerrorp, 1);
  EXPECT_EQ(tavrodonep, 1);
  // These flags are global and would otherwise leak into later tests.
  tavroerrorp = tavrodonep = 0;
}

TEST(ErrorChannel, QuitWithoutErrorRaisesNoFlag) {
  EXPECT_EQ(error_of([] { tv_quit(1); }), "<no message>");
  EXPECT_THROW(tv_quit(1), tv_quit_exception);
  EXPECT_EQ(tavroerrorp, 0);
  EXPECT_EQ(tavrodonep, 0);
}

TEST(ErrorChannel, WorkerErrorIsRaisedOnTheJoiningThreadAfterAllJoined) {
  // Atomic because several workers add to it at once.
  std::atomic<int> finished{0};
  std::string message = error_of([&] {
    run_workers(4, [&](int t) {
      if (t == 1) {
        tv_error("Error allocating cycle map. Not enough memory?");
        tv_quit(1);
      }
      // The sleep makes it likely that worker 1 quits while the others still run. A raise before
      // joining would then show as a count below 3.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ++finished;
    });
  });
  EXPECT_EQ(message, "Error allocating cycle map. Not enough memory?");
  EXPECT_EQ(finished.load(), 3);  // the others ran to the end before the raise
}

// The exception of an abandoned run carries its message, whichever thread
// recorded it; the front ends show it without reading the globals.
TEST(ErrorChannel, TheExceptionCarriesTheMessage) {
  struct quit_case {
    const char* what;
    std::function<void()> body;
    std::string message;
  };
  const std::vector<quit_case> cases = {
      {"this thread", [] { tv_error("Bad %d", 7); tv_quit(1); }, "Bad 7"},
      {"a worker", [] { run_workers(3, [](int t) { if (t == 2) { tv_error("Worker %d", t); tv_quit(1); } }); },
       "Worker 2"},
      {"no message", [] { tv_quit(1); }, ""},
  };
  for (const quit_case& c : cases) {
    std::string carried = "<not thrown>";
    // Starts as true, so the check below fails unless the handler ran and copied false.
    bool worker_only = true;
    try {
      c.body();
    } catch (const tv_quit_exception& e) {
      carried = e.message;
      worker_only = e.worker_only;
    }
    EXPECT_EQ(carried, c.message) << c.what;
    EXPECT_FALSE(worker_only) << c.what << ": raised on the joining thread";
    tavroerrorp = tavrodonep = 0;
  }
}

// Two runs on two threads fail at once, in lockstep: each records its error,
// then both abandon. Each exception carries its own run's message (one
// process-wide buffer would give both the later text), the workers' errors
// reach their own run, and the process-wide channel stays as it was.
TEST(ErrorChannel, EachRunKeepsItsOwnErrors) {
  strcpy(tv_errstr, "before");
  std::mutex m;
  std::condition_variable cv;
  int recorded = 0;
  auto both_recorded = [&] {
    std::unique_lock<std::mutex> hold(m);
    ++recorded;
    cv.notify_all();
    cv.wait(hold, [&] { return recorded == 2; });
  };
  std::string carried[2], worker[2], text_after[2];
  auto run = [&](int r) {
    tv_run_errors errors;
    try {
      tv_error("run %d failed", r);
      both_recorded();
      tv_quit(1);
    } catch (const tv_quit_exception& e) {
      carried[r] = e.message;
    }
    text_after[r] = tv_error_text();
    try {
      run_workers(2, [r](int t) {
        if (t == 1) {
          tv_error("worker of run %d", r);
          tv_quit(1);
        }
      });
    } catch (const tv_quit_exception& e) {
      worker[r] = e.message;
    }
  };
  std::thread a(run, 0), b(run, 1);
  a.join();
  b.join();
  for (int r = 0; r < 2; r++) {
    EXPECT_EQ(carried[r], "run " + std::to_string(r) + " failed");
    EXPECT_EQ(text_after[r], carried[r]);
    EXPECT_EQ(worker[r], "worker of run " + std::to_string(r));
  }
  EXPECT_STREQ(tv_errstr, "before");
  EXPECT_EQ(tavroerrorp, 0);
  EXPECT_EQ(tavrodonep, 0);
  // Scopes nest: the outer one is back when the inner one ends.
  tv_run_errors outer;
  tv_error("outer");
  {
    tv_run_errors inner;
    tv_error("inner");
    EXPECT_STREQ(tv_error_text(), "inner");
  }
  EXPECT_STREQ(tv_error_text(), "outer");
}

// What a worker's exception says beside its message reaches the joining
// thread too: the field, the detail, an output file's console line.
TEST(ErrorChannel, AWorkersExceptionArrivesWhole) {
  tv_run_errors errors;
  tv_quit_exception got;
  try {
    run_workers(2, [](int t) {
      if (t != 1) return;
      tv_error("bad value");
      tv_quit_exception e = tv_quit_exception_for(1);
      e.field = 3;
      e.console_detail = "line 4";
      throw e;
    });
  } catch (const tv_quit_exception& e) {
    got = e;
  }
  EXPECT_EQ(got.message, "bad value");
  EXPECT_FALSE(got.worker_only);
  EXPECT_EQ(got.field, 3);
  EXPECT_EQ(got.console_detail, "line 4");
  try {
    run_workers(2, [](int t) {
      if (t == 0) tv_quit_output_error("Could not create file %s\n", "out.txt");
    });
  } catch (const tv_quit_exception& e) {
    got = e;
  }
  EXPECT_EQ(got.console_message, "Could not create file out.txt");
  EXPECT_EQ(got.message, "");
}

// Two threads draw at once from seed 42. Were the generator shared, their draws would mix and the
// lists would differ.
TEST(Random, PerThreadGeneratorsAreIndependentAndInRange) {
  auto draw = [](unsigned seed) {
    tv_srand(seed);
    std::vector<int> values;
    for (int i = 0; i < 1000; ++i) values.push_back(tv_rand());
    return values;
  };
  std::vector<int> a, b, c;
  std::thread ta([&] { a = draw(42); });
  std::thread tb([&] { b = draw(42); });
  ta.join();
  tb.join();
  c = draw(42);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, c);
  for (int v : a) {
    EXPECT_GE(v, 0);
    EXPECT_LE(v, TV_RAND_MAX);
  }
  EXPECT_NE(draw(1), draw(2));
}

}  // namespace

TEST(StopRequest, FirstReasonWinsUntilCleared) {
  tv_clear_stop();
  EXPECT_FALSE(tv_stop_requested());
  // No reason is -1, since 0 is a valid reason.
  EXPECT_EQ(tv_stop_reason(), -1);
  tv_request_stop(2);
  tv_request_stop(15);  // a second request keeps the first reason
  EXPECT_TRUE(tv_stop_requested());
  EXPECT_EQ(tv_stop_reason(), 2);
  tv_clear_stop();
  EXPECT_FALSE(tv_stop_requested());
  tv_request_stop(0);  // a Cancel
  EXPECT_TRUE(tv_stop_requested());
  EXPECT_EQ(tv_stop_reason(), 0);
  tv_clear_stop();
}
