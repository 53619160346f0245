// tavro-cli info: its lines, its exit statuses and its messages.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "support.h"

namespace {

// Runs the info subcommand of the built program as a shell command and checks its exit status
// together with the text it leaves on standard output and standard error. The tests share no
// state: those that need small networks write them into a temporary folder of their own, and one
// reads a real network from the test data. Paths go through shell_quoted before they join the
// argument string, because the shell splits that string into words. Status 0 stands for success, 1
// for a network that can't be read and 2 for a wrong command line.
int info(const std::string& arguments, std::string* out, std::string* err) {
  return run_command(std::string("'") + TAVRO_CLI_PATH + "' info " + arguments, out, err);
}

std::string shell_quoted(const std::string& path) { return "'" + path + "'"; }

}  // namespace

TEST(CliInfo, SummarisesEachNetwork) {
  temp_dir dir;
  // Two components (a-b-c with a repeat and a self-loop, d-e) and a SIF hub.
  std::string el = dir.write("n.el", "a b\nb c\nc b\nc c\nd e\n");
  std::string sif = dir.write("n.sif", "h pp x y z\n");
  std::string out, err;
  ASSERT_EQ(info(shell_quoted(el) + " " + shell_quoted(sif), &out, &err), 0) << err;
  // The whole output is compared, so the order of the files matters too. In the first network "c
  // b" repeats "b c" and "c c" is dropped, leaving a-b, b-c and d-e; b has the largest degree, 2,
  // because the repeat doesn't count again. The one SIF line gives h three neighbours.
  EXPECT_EQ(out,
            "Graph " + el + " read. 5 vertices, 3 edges.\n" + el +
                ": 5 vertices, 3 edges, 1 duplicate entries merged, 1 self-loops dropped, "
                "2 connected components, largest component 3 vertices, largest degree 2\n"
                "Graph " + sif + " read. 4 vertices, 3 edges.\n" + sif +
                ": 4 vertices, 3 edges, 0 duplicate entries merged, 0 self-loops dropped, "
                "1 connected components, largest component 4 vertices, largest degree 3\n");
  EXPECT_EQ(err, "");
}

TEST(CliInfo, EmptyNetworkIsNoFailure) {
  temp_dir dir;
  std::string el = dir.write("empty.el", "");
  std::string out, err;
  ASSERT_EQ(info(shell_quoted(el), &out, &err), 0) << err;
  // Just the summary line is looked for, so other output may surround it. With no vertices, the
  // component count and both maxima are 0.
  EXPECT_NE(out.find(el + ": 0 vertices, 0 edges, 0 duplicate entries merged, 0 self-loops "
                          "dropped, 0 connected components, largest component 0 vertices, "
                          "largest degree 0\n"),
            std::string::npos)
      << out;
}

TEST(CliInfo, ReadingErrorsEndWithStatusOne) {
  temp_dir dir;
  std::string good = dir.write("good.el", "a b\n");
  std::string subdir = dir.file("folder.el");
  // A folder whose name ends like a network file: the path exists, but the command has to refuse
  // it as a directory.
  ASSERT_EQ(mkdir(subdir.c_str(), 0755), 0);
  struct failure {
    std::string path;
    std::string message;
    // Stays empty where the message ends with the path.
    std::string after = "";
  };
  // The command line adds what is wrong where: the line and the reason.
  for (const failure& f :
       {failure{dir.write("short.el", "a\n"), "Error reading network file: ",
                " (line 1 holds one name, \"a\": an edge needs two)"},
        failure{dir.write("short.sif", "a pp\n"), "Error reading network file: "},
        failure{dir.write("nocount.gw", "1\n2\n3\n4\n"), "File format error in network file: "},
        failure{dir.file("missing.el"), "Couldn't open network file: "},
        failure{subdir, "Couldn't open network file: ", ": is a directory"}}) {
    SCOPED_TRACE(f.path);
    std::string out, err;
    // The good file before it is reported; the bad one ends the command.
    EXPECT_EQ(info(shell_quoted(good) + " " + shell_quoted(f.path) + " " + shell_quoted(good), &out, &err), 1);
    EXPECT_EQ(err, f.message + f.path + f.after + "\n");
    EXPECT_EQ(out.find("Graph " + f.path), std::string::npos);
    EXPECT_NE(out.find(good + ": 2 vertices, 1 edges"), std::string::npos) << out;
    // The good file is named before and after the bad one. Equal first and last positions mean its
    // "Graph" line isn't printed a second time, so the command didn't go on.
    EXPECT_EQ(out.find("Graph " + good), out.rfind("Graph " + good)) << "stopped at the bad file";
  }
}

TEST(CliInfo, UsageErrorsEndWithStatusTwo) {
  std::string out, err;
  EXPECT_EQ(info("", &out, &err), 2);
  EXPECT_NE(err.find("NETWORK"), std::string::npos) << err;
  EXPECT_EQ(info("--no-such-option x.el", &out, &err), 2);
  // Help was asked for, so it counts as success and goes to standard output.
  EXPECT_EQ(info("--help", &out, &err), 0);
  EXPECT_NE(out.find("self-loops dropped"), std::string::npos) << out;
}

TEST(CliInfo, RealNetworkCounts) {
  std::string out, err;
  std::string path = data_path("SPombe.el");
  ASSERT_EQ(info(shell_quoted(path), &out, &err), 0) << err;
  // The searched text stops after the largest component, so the largest degree isn't checked here.
  EXPECT_NE(out.find(path + ": 2876 vertices, 8754 edges, 2941 duplicate entries merged, "
                            "0 self-loops dropped, 39 connected components, largest component "
                            "2782 vertices"),
            std::string::npos)
      << out;
}
