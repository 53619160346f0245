/*
 * Runs the command-line program as a separate process and judges it by its exit status, its
 * console text and the files it leaves. The fixture holds a small pair of networks and an output
 * directory, and its align() refills the captured texts at each run, so the checks on one run must
 * come before the next. The tests outside the fixture use larger or example networks and hand the
 * final alignment to the score command, which must print the same statistics as the run's own
 * file.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "carrier.h"
#include "genetic.h"
#include "graph.h"
#include "support.h"

namespace {

const std::string kCli = TAVRO_CLI_PATH;

// The keys are file names without their directory, so the maps of two output directories are equal
// exactly when the same names hold the same bytes.
std::map<std::string, std::string> contents_of(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (auto& e : std::filesystem::directory_iterator(dir))
    files[e.path().filename()] = read_file(e.path());
  return files;
}

// The record of a statistics file without its generation line and blank end.
std::string record_values(const std::string& record) {
  // Without any line end, find gives npos, and adding 1 wraps it to 0, so the whole text is kept.
  std::string values = record.substr(record.find('\n') + 1);
  while (!values.empty() && values.back() == '\n') values.pop_back();
  // One line end is put back so that a search for the record matches its last value to the end of
  // the line: a last value of 0.5 must not be found in 0.51.
  return values + "\n";
}

// Counts line ends, so a last line without one is left out.
int count_lines(const std::string& text) {
  int n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

struct cli_align_test : ::testing::Test {
  small_pair net;
  temp_dir out;
  std::string out_text, err_text;
  // The arguments go into the command as they are, so one string can hold several options. An
  // empty dir stands for the fixture's own output directory.
  int align(const std::string& args, const std::string& dir = "") {
    return run_command(kCli + " align --net1 " + net.path1 + " --net2 " + net.path2 +
                           " --out-dir " + (dir.empty() ? out.path : dir) + " " + args,
                       &out_text, &err_text);
  }
};

TEST_F(cli_align_test, StatusCodes) {
  struct status_case {
    std::string args;
    int status;
    std::string stderr_has;
  };
  // Status 2 is for a command line that cannot be understood, status 1 for one that is understood
  // but refused or whose run fails. Thus --pop-size many gives 2, and --pop-size 0, a number out
  // of range, gives 1. The name x_S3_4_2_0.txt is made of prefix, measure, population size,
  // generations and the generation written.
  const status_case cases[] = {
      {"--prefix ok --pop-size 6 --generations 3 --threads 2 --quiet", 0, ""},
      {"--measure XY", 2, "--measure"},
      {"--no-such-option 1", 2, "no-such-option"},
      {"--pop-size many", 2, "--pop-size"},
      {"--pop-size 0", 1, "\"Population Size\" must be a positive integer (--pop-size)\n"},
      {"--elite 1", 1,
       "\"Fraction of Elite Members\" must be between 0 and 1 exclusive (--elite)\n"},
      {"--node-sim " + out.file("none.sim"), 1,
       "\"Node Comparison File\". No such file: " + out.file("none.sim") + " (--node-sim)\n"},
      // The run abandoned: an output file that cannot be created, a
      // population that cannot breed.
      {"--prefix nodir/x --pop-size 4 --generations 2 --freq 1 --quiet", 1,
       "alignment_write: Couldn't open file: " + out.path + "/nodir/x_S3_4_2_0.txt\n"},
      {"--pop-size 1 --generations 2 --quiet", 1, "cannot supply two different parents"},
  };
  for (const status_case& c : cases) {
    EXPECT_EQ(align(c.args), c.status) << c.args << "\n" << err_text;
    EXPECT_NE(err_text.find(c.stderr_has), std::string::npos) << c.args << "\n" << err_text;
  }
  // A network that cannot be read ends the run with status 1.
  std::string bad = net.dir.write("bad.el", "lonely\n");
  // The command is spelled out because align() would pass the fixture's readable Network 1.
  EXPECT_EQ(run_command(kCli + " align --net1 " + bad + " --net2 " + net.path2 + " --out-dir " +
                            out.path + " --pop-size 4 --generations 1",
                        &out_text, &err_text),
            1);
  EXPECT_NE(err_text.find(bad), std::string::npos) << err_text;
}

TEST_F(cli_align_test, WarningProgressAndQuiet) {
  // 10 is not a multiple of 3, which earns a warning but no failure: the status stays 0. The
  // warning must be the first text on standard error, ahead of the progress lines.
  EXPECT_EQ(align("--prefix w --pop-size 6 --generations 10 --freq 3 --threads 1"), 0);
  EXPECT_EQ(err_text.find("Warning: You probably want the \"Frequency of Output\" to divide the "
                          "\"Number of Generations\". (--freq)\n"),
            0u)
      << err_text;
  // Not a terminal: plain progress lines, the last one at the end.
  EXPECT_NE(err_text.find("generation 10/10, best "), std::string::npos) << err_text;
  // --freq is the number of outputs, not the distance between them: 10 / 3 gives a step of 3, so
  // the last regular output is that of generation 9.
  EXPECT_TRUE(std::filesystem::exists(out.file("w_S3_6_10_9.txt")));
  EXPECT_EQ(align("--prefix q --pop-size 6 --generations 10 --quiet"), 0);
  // Progress goes to standard error, and --quiet must silence it completely.
  EXPECT_EQ(err_text, "");
}

// With a polish after the generations the console shows the generations,
// then the polish, then the final statistics and the saved-to lines once:
// nothing before the polish looks like a finished run.
TEST_F(cli_align_test, PolishedRunShowsItsFinalStatisticsOnceAtTheEnd) {
  ASSERT_EQ(align("--prefix p --pop-size 20 --generations 5 --threads 2 --quiet --seed 4 "
                  "--polish-iterations 2000"),
            0)
      << err_text;
  // The positions of three texts in the output are compared, which proves their order as well as
  // their presence.
  const size_t polish = out_text.find("Polish: fitness ");
  const size_t final_stats = out_text.find("generation final\n");
  const size_t saved = out_text.find("Final alignment saved to ");
  ASSERT_NE(polish, std::string::npos) << out_text;
  ASSERT_NE(final_stats, std::string::npos) << out_text;
  EXPECT_LT(polish, final_stats) << out_text;
  EXPECT_LT(final_stats, saved) << out_text;
  // Searching again from one character past the first find shows that the text does not come a
  // second time.
  EXPECT_EQ(out_text.find("generation final\n", final_stats + 1), std::string::npos) << out_text;
  EXPECT_EQ(out_text.find("Final alignment saved to ", saved + 1), std::string::npos) << out_text;
  // The statistics shown are the polished alignment's, as in the file.
  EXPECT_NE(out_text.find(read_file(out.file("p_final_stats.txt"))), std::string::npos);
}

// --time-limit without --generations: the time alone ends the generations,
// the progress counts them without a total, and the record says there was
// none. --freq, which spreads outputs over a known number, needs one.
TEST_F(cli_align_test, TimeLimitWithoutGenerationsLetsTheTimeGovern) {
  ASSERT_EQ(align("--prefix t --pop-size 6 --threads 1 --seed 2 --time-limit 0.5"), 0)
      << err_text;
  EXPECT_NE(out_text.find("Time limit reached after generation "), std::string::npos) << out_text;
  // Neither the closing message nor the progress may name a total: the line reads "generation 0,
  // best" here, against "generation 10/10, best" when the number is given.
  EXPECT_EQ(out_text.find(" of "), std::string::npos) << out_text;
  EXPECT_EQ(err_text.find("/2000"), std::string::npos) << err_text;
  EXPECT_NE(err_text.find("generation 0, best "), std::string::npos) << err_text;
  EXPECT_NE(read_file(out.file("t_run.json")).find("\"generations\": null"), std::string::npos);
  // A number of generations given keeps its meaning: it ends the run first.
  ASSERT_EQ(align("--prefix g --pop-size 6 --threads 1 --seed 2 --time-limit 60 "
                  "--generations 3 --quiet"),
            0);
  // 60 seconds is far more than three small generations take, so the number of generations must
  // end this run.
  EXPECT_EQ(out_text.find("Time limit reached"), std::string::npos) << out_text;
  EXPECT_NE(read_file(out.file("g_run.json")).find("\"generations\": 3"), std::string::npos);
  // The refusal comes with status 2, as for other faults of the command line.
  EXPECT_EQ(align("--prefix f --pop-size 6 --time-limit 1 --freq 2"), 2);
  EXPECT_NE(err_text.find("--freq requires --generations"), std::string::npos) << err_text;
}

TEST_F(cli_align_test, PrintedSeedRepeatsTheRun) {
  // The first run picks its own seed and prints it; the second and third are given that seed.
  // Equal files then show that the printed seed is the one really used, and that three threads do
  // not make the result depend on their timing.
  temp_dir first, second, third;
  const std::string args = "--prefix s --pop-size 30 --generations 8 --freq 4 --threads 3 --quiet";
  ASSERT_EQ(align(args, first.path), 0);
  unsigned long seed = 0;
  ASSERT_EQ(out_text.rfind("Seed: ", 0), 0u) << out_text;
  // The number starts after the six characters of "Seed: ", and stoul stops at the line end.
  seed = std::stoul(out_text.substr(6));
  ASSERT_EQ(align(args + " --seed " + std::to_string(seed), second.path), 0);
  EXPECT_EQ(out_text.rfind("Seed: " + std::to_string(seed) + "\n", 0), 0u);
  ASSERT_EQ(align(args + " --seed " + std::to_string(seed), third.path), 0);
  std::map<std::string, std::string> a = contents_of(first.path), b = contents_of(second.path),
                                      c = contents_of(third.path);
  // The five alignments, two statistics files, final alignment, conserved subgraph, run record and
  // node table make 11.
  EXPECT_EQ(a.size(), 11u);  // outputs at 0, 2, 4, 6, 8; the run record and node table
  // The run records differ in their paths, command lines and times.
  for (auto* files : {&a, &b, &c}) EXPECT_EQ(files->erase("s_run.json"), 1u);
  EXPECT_EQ(a, b);
  EXPECT_EQ(b, c);
}

TEST(CliAlignReal, FilesAgreeWithScore) {
  temp_dir out;
  const std::string net1 = data_path("SPombe.el"), net2 = data_path("RNorvegicus.el");
  std::string stdout_text, stderr_text;
  // The output directory is given with a trailing slash, yet the paths printed must have a single
  // one, as the text expected below is built with "/pr".
  ASSERT_EQ(run_command(kCli + " align --net1 " + net1 + " --net2 " + net2 + " --out-dir " +
                            out.path + "/ --prefix pr --pop-size 40 --generations 6 --freq 2 "
                            "--threads 4 --seed 11 --quiet",
                        &stdout_text, &stderr_text),
            0)
      << stderr_text;
  // Two outputs over 6 generations are 3 apart, which gives the files for 0, 3 and 6.
  const std::set<std::string> expected = {
      "pr_S3_40_6_0.txt", "pr_S3_40_6_3.txt",     "pr_S3_40_6_6.txt",       "pr_stats.txt",
      "pr_final_stats.txt", "pr_final_alignment.txt", "pr_final_visualize.sif",
      "pr_nodes.tsv",       "pr_run.json"};
  // Comparing whole sets makes an unexpected file fail the test just like a missing one. The names
  // must be gathered before the score command adds rescored.sif to the same directory.
  std::set<std::string> names;
  for (auto& [name, text] : contents_of(out.path)) names.insert(name);
  EXPECT_EQ(names, expected);
  const std::string prefix = out.path + "/pr";
  EXPECT_NE(stdout_text.find("Final alignment statistics saved to " + prefix +
                             "_final_stats.txt\nFinal alignment saved to " + prefix +
                             "_final_alignment.txt\nCommon conserved subgraph saved to " +
                             prefix + "_final_visualize.sif\n"),
            std::string::npos)
      << stdout_text;

  std::string score_text;
  ASSERT_EQ(run_command(kCli + " score --net1 " + net1 + " --net2 " + net2 + " --alignment " +
                            prefix + "_final_alignment.txt --conserved " + out.path +
                            "/rescored.sif",
                        &score_text, &stderr_text),
            0)
      << stderr_text;
  const std::string stats = read_file(prefix + "_final_stats.txt");
  EXPECT_EQ(stats.rfind("generation final\n", 0), 0u);
  // The heading "generation final" belongs to the run's file, so the values alone are looked for
  // in the output of score.
  EXPECT_NE(score_text.find(record_values(stats)), std::string::npos)
      << score_text << "\n---\n" << stats;

  // One line per conserved edge: EC x E1 of Network 1 (8754 distinct edges).
  const std::string sif = read_file(prefix + "_final_visualize.sif");
  double ec = 0;
  ASSERT_EQ(sscanf(stats.c_str() + stats.find("EC_score "), "EC_score %lf", &ec), 1);
  // EC is read back from decimal text, so the product can miss a whole number slightly. With six
  // decimals the error is at most 0.0000005 * 8754, about 0.004, and rounding restores the count.
  EXPECT_EQ(count_lines(sif), static_cast<int>(std::lround(ec * 8754)));
  // Rules out an agreement between two empty results.
  EXPECT_GT(count_lines(sif), 0);
  EXPECT_EQ(sif, read_file(out.path + "/rescored.sif"));
}

}  // namespace

namespace {

TEST(CliAlignExamples, NodeSimilarityAndInitialPopulationAgreeWithScore) {
  const std::string ex = std::string(TAVRO_SOURCE_DIR) + "/examples/";
  // The same run is made with a plain matrix and with a CSV one; the end of the file name selects
  // the reader.
  for (const char* sim : {"example.sim", "example.sim.csv"}) {
    // Each format gets its own directory, as both runs use the prefix e and would otherwise write
    // the same file names.
    temp_dir out;
    std::string stdout_text, stderr_text;
    const std::string nets = " --net1 " + ex + "network1.el --net2 " + ex + "network2.el";
    ASSERT_EQ(run_command(kCli + " align" + nets + " --out-dir " + out.path +
                              " --prefix e --pop-size 20 --generations 5 --threads 2 --seed 3 "
                              "--quiet --alpha 0.6 --node-sim " + ex + sim +
                              " --init-pop " + ex + "init_pop.txt",
                          &stdout_text, &stderr_text),
              0)
        << stderr_text;
    // The file given to --init-pop lists further alignment files, and the console must report them
    // in this order.
    EXPECT_NE(stdout_text.find("Reading alignments from: " + ex + "init_pop.txt\nAlignment " + ex +
                               "init_alignment1.txt read.\nAlignment " + ex +
                               "init_alignment2.txt read.\n"),
              std::string::npos)
        << stdout_text;
    std::string score_text;
    // The alpha and the similarity file must be the same as in the run, since the statistics
    // compared below depend on them.
    ASSERT_EQ(run_command(kCli + " score" + nets + " --alignment " + out.path +
                              "/e_final_alignment.txt --alpha 0.6 --node-sim " + ex + sim,
                          &score_text, &stderr_text),
              0)
        << stderr_text;
    const std::string stats = read_file(out.path + "/e_final_stats.txt");
    EXPECT_NE(score_text.find(record_values(stats)), std::string::npos)
        << score_text << "\n---\n" << stats;
    // With a node score of zero the agreement above would say nothing about the matrix having been
    // read and used.
    EXPECT_EQ(stats.find("node_score 0.000000"), std::string::npos) << stats;
  }
}

}  // namespace
