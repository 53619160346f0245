// The run context and the two node-similarity readers.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "carrier.h"
#include "graph.h"
#include "support.h"
#include "tavrouimain.h"

namespace {

using graph_ptr = test_graph_ptr;

// Only the first %s is replaced, and a message without one comes back unchanged. The text is never
// used as a printf format, so a percent sign in the path does no harm.
std::string with_path(std::string message, const std::string& path) {
  const size_t at = message.find("%s");
  if (at != std::string::npos) message.replace(at, 2, path);
  return message;
}

// Networks of 2 and 3 nodes: matrices of 2 rows and 3 columns.
struct networks {
  // Network 1 gives the rows and Network 2 the columns, so the pair (i, j) is element i * 3 + j: b
  // with z is 1 * 3 + 2 = 5.
  graph_ptr g1 = make_finished_graph({"a", "b"});
  graph_ptr g2 = make_finished_graph({"x", "y", "z"});
};

// Takes over the matrix: it copies n values and then frees the array, so the caller must not touch
// or delete m afterwards. The array must hold at least n values.
std::vector<float> as_vector(const float* m, size_t n) {
  std::vector<float> v(m, m + n);
  delete[] m;
  return v;
}

// The pointers are borrowed, so text built at run time has to outlive the call that gets the
// cases.
struct failure_case {
  const char* name;
  const char* content;  // null: no such file
  const char* message;  // %s: the path
};

// Runs one reader over all cases and checks the message and that no matrix came back. The flag csv
// chooses both the file name and the reader; the cases with content reuse one file, each
// overwriting the last.
void expect_failures(const std::vector<failure_case>& cases, bool csv) {
  networks net;
  temp_dir dir;
  for (const failure_case& c : cases) {
    // A case without content gets a name that is never written in this folder, so opening it must
    // fail.
    const std::string path = c.content ? dir.write(csv ? "m.csv" : "m.txt", c.content)
                                       : dir.file(csv ? "none.csv" : "none.txt");
    float* result = nullptr;
    const std::string error = error_of([&] {
      // The CSV reader needs the networks to turn names into indices, while the plain reader needs
      // only the expected numbers of rows and columns.
      result = csv ? matrix_read_csv(path.c_str(), net.g1.get(), net.g2.get())
                   : matrix_read(path.c_str(), 2, 3);
    });
    EXPECT_EQ(error, with_path(c.message, path)) << c.name;
    // The pointer is still null only if the reader ended the run before returning, since the
    // assignment is then never reached.
    EXPECT_EQ(result, nullptr) << c.name;
    delete[] result;
  }
}

}  // namespace

TEST(Carrier, WithoutPathHasNoMatrixAndKeepsArguments) {
  networks net;
  carrier* c = carrier_create(net.g1.get(), net.g2.get(), 7, 1.5f, nullptr);
  // Without a path the context says so twice, by the flag and by the null pointer.
  EXPECT_EQ(c->has_node_scores, 0);
  EXPECT_EQ(c->node_scores, nullptr);
  EXPECT_EQ(c->edge_measure, 7);  // stored without a range test
  EXPECT_EQ(c->alpha, 1.5f);
  carrier_delete(c);
}

// The one loader: both networks read and the context made from them; what a
// caller lends is used instead of reading (its path may name nothing); the
// order refused with the swap hint only when both came from files.
TEST(RunInputs, ReadsWhatIsNotLentAndRefusesTheLargerNetwork1) {
  // Declared first and so destroyed last: the lent graph and context belong to this object, and
  // the second result below keeps plain pointers to them.
  small_pair net;
  testing::internal::CaptureStdout();
  run_inputs read = run_inputs_load(net.path1.c_str(), net.path2.c_str(), 2, 1.0f, nullptr, {}, {}, {});
  // Network 1 and the context are lent, while the null between them leaves Network 2 to be read
  // from its path. The checks below follow this: what was lent leaves its owning pointer null,
  // what was read sets it.
  run_inputs lent = run_inputs_load("/no/such/file", net.path2.c_str(), 2, 1.0f, nullptr, {}, {}, {},
                                    net.g1.get(), nullptr, net.context.get());
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(read.network1->n_vertices, 12);
  EXPECT_EQ(read.network2->n_vertices, 15);
  EXPECT_EQ(read.context, read.owned_context.get());
  EXPECT_EQ(read.context->n2, 15);
  EXPECT_EQ(lent.network1, net.g1.get());
  EXPECT_EQ(lent.owned1, nullptr);
  EXPECT_NE(lent.owned2, nullptr);
  EXPECT_EQ(lent.context, net.context.get());
  EXPECT_EQ(lent.owned_context, nullptr);

  // The refusal carries the paths as given, for each front end to word the swap.
  std::string given1, given2;
  testing::internal::CaptureStdout();
  const std::string error = error_of([&] {
    // error_of keeps only the message, so the two paths have to be taken from the exception in
    // here. The bare throw passes the same exception on, and error_of still sees the run end.
    try {
      run_inputs_load(net.path2.c_str(), net.path1.c_str(), 2, 1.0f, nullptr, {}, {}, {});
    } catch (const tv_quit_exception& e) {
      given1 = e.swap_network1, given2 = e.swap_network2;
      throw;
    }
  });
  testing::internal::GetCapturedStdout();
  EXPECT_NE(error, "");
  // The paths come back in the order of the call, not already exchanged: the 15-node file was
  // given as Network 1.
  EXPECT_EQ(given1, net.path2);
  EXPECT_EQ(given2, net.path1);
}

TEST(Carrier, FormatIsChosenByTheLastFourBytesOfThePath) {
  networks net;
  temp_dir dir;
  const std::string csv = "a x 1\na y 2\na z 3\nb x 4\nb y 5\nb z 6\n";
  const std::string plain = "2 3\n1 2 3\n4 5 6\n";
  struct row {
    // Only a lowercase ".csv" at the end selects the CSV reader. "m.CSV" and "m.Csv" get the plain
    // one, and so does "csv", which lacks the dot. Each file holds the format its name should
    // select, so a wrong choice would not yield the values 1 to 6.
    std::string name, content;
  } rows[] = {{"m.csv", csv}, {"m.CSV", plain}, {"m.Csv", plain},  {"m.txt", plain},
              {"csv", plain}, {"m", plain},     {"x.tsv.csv", csv}};
  for (const row& r : rows) {
    const std::string path = dir.write(r.name, r.content);
    carrier* c = nullptr;
    EXPECT_EQ(
        error_of([&] { c = carrier_create(net.g1.get(), net.g2.get(), 2, 0.4f, path.c_str()); }),
        "")
        << r.name;
    ASSERT_TRUE(c);
    EXPECT_EQ(c->has_node_scores, 1);
    EXPECT_EQ(std::vector<float>(c->node_scores, c->node_scores + 6),
              (std::vector<float>{1, 2, 3, 4, 5, 6}))
        << r.name;
    carrier_delete(c);
  }
  // A path that is exactly ".csv" names a CSV file.
  char old_dir[4096];
  // The bare name ".csv" can only be given relative to the working directory, so the test moves
  // into the folder for one call. That directory belongs to the whole process; it is restored
  // before any result is checked, and error_of keeps a failed read from skipping the way back.
  ASSERT_TRUE(getcwd(old_dir, sizeof old_dir));
  dir.write(".csv", csv);
  ASSERT_EQ(chdir(dir.path.c_str()), 0);
  carrier* c = nullptr;
  const std::string error =
      error_of([&] { c = carrier_create(net.g1.get(), net.g2.get(), 2, 0.4f, ".csv"); });
  ASSERT_EQ(chdir(old_dir), 0);
  EXPECT_EQ(error, "");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->node_scores[5], 6.0f);
  carrier_delete(c);
}

TEST(MatrixRead, ValuesAreStoredRowMajorWhateverTheLineBreaks) {
  temp_dir dir;
  // Line breaks carry no meaning: the first two numbers are the size, and the next six fill the
  // matrix row by row, however they are spread over lines.
  const char* layouts[] = {"2 3\n0.5 1 2\n3 4 5\n", "2\n3\n0.5\n1\n2\n3\n4\n5\n",
                           "  2 3 0.5 1 2 3 4 5", "2 3\r\n0.5 1\r\n2 3 4\r\n5\r\n\r\n"};
  for (const char* text : layouts) {
    const std::string path = dir.write("m.txt", text);
    float* m = nullptr;
    EXPECT_EQ(error_of([&] { m = matrix_read(path.c_str(), 2, 3); }), "") << text;
    ASSERT_TRUE(m);
    // as_vector frees the matrix, so this loop has no delete of its own.
    EXPECT_EQ(as_vector(m, 6), (std::vector<float>{0.5f, 1, 2, 3, 4, 5})) << text;
  }
  // A negative zero is accepted as 0, although negative numbers are refused.
  const std::string zero = dir.write("z.txt", "2 3 -0 0 0 0 0 1e-3");
  float* m = matrix_read(zero.c_str(), 2, 3);
  EXPECT_EQ(m[0], 0.0f);
  EXPECT_EQ(m[5], 1e-3f);
  delete[] m;
}

TEST(MatrixRead, FailuresInTheirOrder) {
  // Several cases fix which fault is reported first. Seven values ending in -1 are refused for the
  // sign, not the count, and a 3 by 2 header is refused although it also promises six values. The
  // i in a message counts values from 0: in "1 2 3 4 five 6" the word is i = 4. 1e39 is a number
  // but exceeds the largest float, about 3.4e38, and is refused like a word.
  expect_failures(
      {
          {"no file", nullptr, "Error opening matrix file: %s"},
          {"empty", "", "Error reading matrix file: %s"},
          {"one header number", "2", "Error reading matrix file: %s"},
          {"header not numbers", "two three 1 2 3 4 5 6", "Error reading matrix file: %s"},
          {"transposed header", "3 2 1 2 3 4 5 6",
           "Need 6 = 2x3, not 3x2, elements in matrix file: %s"},
          {"five values", "2 3 1 2 3 4 5", "Need 6 = 2*3 elements in matrix file: %s"},
          {"no values", "2 3\n", "Need 6 = 2*3 elements in matrix file: %s"},
          {"seven values", "2 3 1 2 3 4 5 6 7", "Need 6 = 2*3 elements in matrix file: %s"},
          {"word after four", "2 3 1 2 3 4 five 6", "Error (i = 4) reading matrix file: %s"},
          {"negative half", "2 3 1 -0.5 3 4 5 6", "Disallowed negative number in matrix file: %s"},
          {"negative before count", "2 3 1 2 3 4 5 6 -1",
           "Disallowed negative number in matrix file: %s"},
          {"nan", "2 3 1 2 nan 4 5 6", "Error (i = 2) reading matrix file: %s"},
          {"infinity", "2 3 1 2 3 inf 5 6", "Error (i = 3) reading matrix file: %s"},
          {"overflow", "2 3 1e39 2 3 4 5 6", "Error (i = 0) reading matrix file: %s"},
      },
      false);
}

TEST(MatrixRead, NoMemoryForTheMatrix) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "an address-space limit does not mix with the sanitizers' shadow memory";
#else
  temp_dir dir;
  // The file holds only its header. Getting the memory error and not the one for missing values
  // shows that the allocation comes before the first value is read.
  const std::string path = dir.write("m.txt", "30000 30000\n");
  // This must run in the child process of EXPECT_EXIT: lowering the hard limit as well cannot be
  // undone by an ordinary process and would starve the tests after it. The size is 30000 * 30000 *
  // 4 bytes, against a limit of 2 GiB.
  auto limited = [&] {
    struct rlimit limit;
    limit.rlim_cur = limit.rlim_max = 2ull << 30;  // the matrix needs 3.6 GB
    setrlimit(RLIMIT_AS, &limit);
    const std::string error = error_of([&] { delete[] matrix_read(path.c_str(), 30000, 30000); });
    // The child can report only through its exit status, so the message is compared here.
    _exit(error == "Error allocating matrix. Not enough memory?" ? 0 : 1);
  };
  EXPECT_EXIT(limited(), testing::ExitedWithCode(0), "");
#endif
}

TEST(MatrixReadCsv, LayoutsOfOneLine) {
  networks net;
  temp_dir dir;
  // Each line must read as a, y and 0.5. Spaces, tabs and commas separate, also several in a row,
  // and quotes are dropped. Whatever follows the number is ignored, even when it touches it as in
  // 0.5abc or is a second value as in 0.5,0.9.
  const char* lines[] = {"a y 0.5",        "a\ty\t0.5",
                         "a,y,0.5",        "\"a\",\"y\",\"0.5\"",
                         "  a , y ,, 0.5", "a y 0.5abc trailing words",
                         "a y 0.5\r",      "a y 0.5,0.9"};
  // The other five pairs, all 1, because a matrix with a pair left out is refused. The line under
  // test comes last, so it can also end the file.
  const std::string rest = "a x 1\na z 1\nb x 1\nb y 1\nb z 1\n";
  for (const char* line : lines) {
    for (const char* end : {"\n", ""}) {  // also as the last line, without a line end
      const std::string path = dir.write("m.csv", rest + line + end);
      float* m = nullptr;
      EXPECT_EQ(error_of([&] { m = matrix_read_csv(path.c_str(), net.g1.get(), net.g2.get()); }),
                "")
          << line;
      ASSERT_TRUE(m);
      // Names are numbered as given: a = 0, b = 1; x = 0, y = 1, z = 2.
      EXPECT_EQ(as_vector(m, 6), (std::vector<float>{1, 0.5f, 1, 1, 1, 1})) << line;
    }
  }
}

TEST(MatrixReadCsv, LaterLinesWinAndLongLinesStayWhole) {
  networks net;
  temp_dir dir;
  // Longer than a usual line buffer. If such a line were read in pieces, the rest of it would be
  // taken for a line of its own and refused for an unknown name.
  const std::string junk(5000, 'q');
  const std::string path =
      dir.write("m.csv", "a x 1\na y 2\na z 3\nb x 4\nb y 5\nb z 6\na x 9\nb z -0 " + junk + "\n" +
                             "b y 7 " + junk + " 8\n");
  float* m = matrix_read_csv(path.c_str(), net.g1.get(), net.g2.get());
  // Three of the six pairs are given twice and the later value stays: a x goes from 1 to 9, b y
  // from 5 to 7, and b z from 6 to -0, which compares equal to 0.
  EXPECT_EQ(as_vector(m, 6), (std::vector<float>{9, 2, 3, 4, 7, 0}));
}

TEST(MatrixReadCsv, EndlessInputIsRefusedAtOnce) {
  networks net;
  // This device never ends and never sends a line break, so a reader that first collected a whole
  // line would not return. The refusal has to come while the first name is being read.
  for (const char* path : {"/dev/zero"}) {
    float* m = nullptr;
    EXPECT_EQ(
        error_of([&] { m = matrix_read_csv(path, net.g1.get(), net.g2.get()); }).substr(0, 45),
        "Unknown vertex name in matrix file (line = 1)")
        << path;
    EXPECT_EQ(m, nullptr);
  }
}

TEST(MatrixReadCsv, FailuresInTheirOrder) {
  const std::string full = "a x 1\na y 1\na z 1\nb x 1\nb y 1\n";  // b z is line 6
  const std::string long_name(3000, 'a');
  const std::string long_line = full + long_name + " z 1\n";
  // The cases below hold c_str() pointers into these strings, so the vector must stay alive and
  // unchanged until they have run. They refer to it by position: a new entry in the middle shifts
  // every index after it.
  const std::vector<std::string> contents = {
      "n1,n2,score\n" + full + "b z 1\n",
      full + "\nb z 1\n",
      full + "b z\n",
      full + "b z",
      full + "b z,\n",
      full + "b z \r\n",
      full + "b z abc\n",
      full + "b z nan\n",
      full + "b z inf\n",
      full + "b z -0.5\n",
      full,
      full + "b Z 1\n",
      full + "z b 1\n",
      full + "b a 1\n",
      long_line,
      full + "b z 1e39\n",
  };
  // A line that breaks off after "b z" is an unknown name when a line end follows, but a plain
  // error at the end of the file. Once a separator follows the name, only the value is at fault. A
  // pair left out shows only after the last line, with 5 of 6 elements set, so that message has no
  // line number. Names must match in case and column: Z is not z, and a belongs to Network 1 only.
  expect_failures(
      {
          {"no file", nullptr, "Error opening matrix file: %s"},
          {"title line", contents[0].c_str(), "Unknown vertex name in matrix file (line = 1): %s"},
          {"blank line", contents[1].c_str(), "Unknown vertex name in matrix file (line = 6): %s"},
          {"ends after second name", contents[2].c_str(),
           "Unknown vertex name in matrix file (line = 6): %s"},
          {"last line ends after second name", contents[3].c_str(),
           "Error in matrix file (line = 6): %s"},
          {"separator then line end", contents[4].c_str(), "Error in matrix file (line = 6): %s"},
          {"space then CRLF", contents[5].c_str(), "Error in matrix file (line = 6): %s"},
          {"value not a number", contents[6].c_str(), "Error in matrix file (line = 6): %s"},
          {"nan", contents[7].c_str(), "Error in matrix file (line = 6): %s"},
          {"infinity", contents[8].c_str(), "Error in matrix file (line = 6): %s"},
          {"negative", contents[9].c_str(),
           "Disallowed negative number in matrix file (line = 6): %s"},
          {"pair left out", contents[10].c_str(), "Need 6 = 2*3 elements in matrix file: %s"},
          {"case differs", contents[11].c_str(),
           "Unknown vertex name in matrix file (line = 6): %s"},
          {"columns swapped", contents[12].c_str(),
           "Unknown vertex name in matrix file (line = 6): %s"},
          {"Network 1 name in column two", contents[13].c_str(),
           "Unknown vertex name in matrix file (line = 6): %s"},
          {"long unknown name", contents[14].c_str(),
           "Unknown vertex name in matrix file (line = 6): %s"},
          {"overflow", contents[15].c_str(), "Error in matrix file (line = 6): %s"},
      },
      true);
}
