// Output files that appear complete or not at all (atomic_file.h).
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "atomic_file.h"
#include "support.h"

namespace {

struct atomic_case {
  bool unnamed;        // O_TMPFILE allowed, else the named fallback
  bool target_exists;  // a file is already at the target
  bool commit;         // else the writer dies before committing
};

// A file being written is invisible until complete; a writer killed before
// the end leaves no trace with unnamed files. The named fallback gives the
// same results when the write completes.
// A run killed while it replaced a file leaves its scratch link; the next
// run writing in that folder removes it, and only links of writers that are
// gone: a live writer's link and the fallback's random names stay.
TEST(AtomicFiles, ScratchLinksOfKilledRunsAreSweptAway) {
  const pid_t dead = fork();
  if (dead == 0) _exit(0);
  int status = 0;
  ASSERT_EQ(waitpid(dead, &status, 0), dead);  // reaped: its id names no process now
  temp_dir dir;
  const std::string dead_link = ".tavro-tmp-" + std::to_string(dead) + "-6";
  const std::string own_link = ".tavro-tmp-" + std::to_string(getpid()) + "-0";
  const std::string init_link = ".tavro-tmp-1-2";  // process 1 always exists
  for (const std::string& name :
       {dead_link, own_link, init_link, std::string(".tavro-tmp-Ab12xy"),
        std::string(".tavro-tmp-12x-3"), std::string("result.txt")})
    dir.write(name, "x\n");
  EXPECT_EQ(atomic_file_sweep(dir.file("result.txt").c_str()), 1);
  std::vector<std::string> kept = {own_link, init_link, ".tavro-tmp-Ab12xy", ".tavro-tmp-12x-3",
                                   "result.txt"};
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(names_in(dir.path), kept);
  EXPECT_EQ(atomic_file_sweep(dir.file("result.txt").c_str()), 0);
}

TEST(AtomicFiles, NothingVisibleUntilCommitted) {
  const atomic_case cases[] = {{true, false, true},  {true, true, true},  {true, false, false},
                               {true, true, false},  {false, false, true}, {false, true, true}};
  for (const atomic_case& c : cases) {
    SCOPED_TRACE(std::string(c.unnamed ? "unnamed" : "named") +
                 (c.target_exists ? ", replacing" : ", new") +
                 (c.commit ? ", committed" : ", killed"));
    temp_dir dir;
    const std::string target = dir.file("result.txt");
    if (c.target_exists) dir.write("result.txt", "old\n");
    const std::vector<std::string> before = names_in(dir.path);
    atomic_file_allow_unnamed(c.unnamed);
    pid_t pid = fork();
    if (pid == 0) {
      // The child writes; it dies with the file open when it must not commit.
      std::string temp;
      FILE* f = atomic_file_open(target.c_str(), &temp);
      if (!f) _exit(2);
      fputs("new\n", f);
      fflush(f);
      if ((temp.empty() != c.unnamed)) _exit(3);
      if (c.unnamed && names_in(dir.path) != before) _exit(4);
      if (!c.commit) raise(SIGKILL);
      _exit(atomic_file_commit(f, temp, target.c_str()) ? 0 : 5);
    }
    atomic_file_allow_unnamed(true);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    if (c.commit) {
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), 0);
      EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"result.txt"});
      EXPECT_EQ(read_file(target), "new\n");
    } else {
      ASSERT_TRUE(WIFSIGNALED(status)) << WEXITSTATUS(status);
      EXPECT_EQ(names_in(dir.path), before);
      if (c.target_exists) {
        EXPECT_EQ(read_file(target), "old\n");
      }
    }
  }
}

// The whole-file writer: the text whole, a file it replaces gone whole, and
// each writer's own line when the folder cannot take the file.
TEST(AtomicFiles, WholeFileWriterWritesAllOrSaysWhichStepFailed) {
  temp_dir dir;
  const std::string target = dir.file("record.json");
  dir.write("record.json", "an older and longer text\n");
  const std::string text(100000, 'x');
  EXPECT_EQ(error_of([&] { atomic_file_write(target, text, "polish: ", ""); }), "");
  EXPECT_EQ(read_file(target), text);
  EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"record.json"});
  const std::string missing = dir.file("no-such-folder/record.json");
  const struct {
    const char* who;
    const char* end;
  } writers[] = {{"", ""}, {"checkpoint: ", "\n"}, {"polish: ", ""}};
  for (const auto& w : writers) {
    SCOPED_TRACE(w.who);
    EXPECT_EQ(error_of([&] { atomic_file_write(missing, "x", w.who, w.end); }),
              std::string(w.who) + "Couldn't open file: " + missing);
  }
  EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"record.json"});
}

}  // namespace
