/*
 * Runs the whole simulation through run_simulation and checks what it leaves behind: the result
 * files, the console text, the report in tv_finalstr and the error, if any. The fixture holds the
 * input networks, a results folder and the output prefix; its run method captures the console and
 * returns the error text, and the tests then read the files back. Runs within one test share the
 * folder and the global report, so a test clears or redirects them where leftovers would spoil a
 * check. The last tests compare search strategies by the score in the final statistics file.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "genetic.h"
#include "carrier.h"
#include "graph.h"
#include "support.h"
#include "tavrouimain.h"

namespace {

// A set makes the comparison independent of the order in which the system lists the folder.
std::set<std::string> files_in(const std::string& dir) {
  std::set<std::string> names;
  for (auto& e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename());
  return names;
}

// The generation labels of a statistics file, in order.
std::vector<std::string> labels_of(const std::string& text) {
  std::vector<std::string> labels;
  size_t at = 0;
  while ((at = text.find("generation ", at)) != std::string::npos) {
    size_t end = text.find('\n', at);
    // "generation " is 11 characters long, so "generation 30" followed by a newline gives "30".
    // Without a newline the rest of the text is taken and the next search ends the loop.
    labels.push_back(text.substr(at + 11, end - at - 11));
    at = end;
  }
  return labels;
}

// Networks in one folder, results in another, so that listing the results
// shows exactly what a run wrote.
struct driver_test : ::testing::Test {
  small_pair net;
  temp_dir out;
  // Built from `out`, so it must be declared after it: members are initialized in the order of
  // their declaration.
  std::string prefix = out.file("run");
  // Replaced by each run, so it has to be checked before the next one.
  std::string console;
  // Runs and returns the error it ended with ("" for a complete run).
  std::string run(int measure, int size, int elite, int generations, int frequency, int threads,
                  const run_options& options = run_options(), const char* pop_path = nullptr) {
    testing::internal::CaptureStdout();
    // error_of sits inside the capture, so the capture is ended for failed runs too.
    std::string error = error_of([&] {
      run_simulation(net.path1.c_str(), net.path2.c_str(), pop_path, prefix.c_str(), measure, size,
                     elite, generations, frequency, 0.5f, nullptr, threads, options);
    });
    console = testing::internal::GetCapturedStdout();
    return error;
  }
};

TEST_F(driver_test, OutputTiming) {
  struct timing_case {
    int measure, size, elite, generations, frequency, threads;
    std::vector<int> written;  // generations with an intermediate output
  };
  // The frequency is the number of intervals, not their length: 10 generations at 3 give a step of
  // 10 / 3 = 3 and outputs at 0, 3, 6 and 9, so the last generation can be left out. 2000 at 1
  // gives only 0 and 2000, and frequency 0 gives none.
  const timing_case cases[] = {
      {2, 4, 2, 0, 0, 1, {}},
      {2, 4, 2, 10, 3, 2, {0, 3, 6, 9}},
      {0, 5, 1, 10, 10, 1, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {1, 2, 1, 2000, 1, 1, {0, 2000}},
      {2, 10, 5, 50, 0, 3, {}},
  };
  // Indexed by the measure number; the name becomes part of each intermediate file name, as in
  // run_ICS_2_2000_0.txt.
  const char* names[] = {"EC", "ICS", "S3"};
  for (const timing_case& c : cases) {
    SCOPED_TRACE(std::to_string(c.generations) + " generations, frequency " +
                 std::to_string(c.frequency));
    // A fresh folder for each case, since the list of files must match exactly.
    std::filesystem::remove_all(out.path);
    std::filesystem::create_directory(out.path);
    // Cleared so that the report of the previous case cannot satisfy the check below.
    memset(tv_finalstr, 0, sizeof tv_finalstr);
    ASSERT_EQ(run(c.measure, c.size, c.elite, c.generations, c.frequency, c.threads), "");

    std::set<std::string> expected = {"run_final_stats.txt", "run_final_alignment.txt",
                                      "run_final_visualize.sif"};
    std::vector<std::string> labels;
    for (int g : c.written) {
      expected.insert("run_" + std::string(names[c.measure]) + "_" + std::to_string(c.size) + "_" +
                      std::to_string(c.generations) + "_" + std::to_string(g) + ".txt");
      labels.push_back(std::to_string(g));
    }
    // The running statistics file exists only if there are intermediate outputs.
    if (c.frequency != 0) expected.insert("run_stats.txt");
    EXPECT_EQ(files_in(out.path), expected);
    if (c.frequency != 0) {
      EXPECT_EQ(labels_of(read_file(prefix + "_stats.txt")), labels);
    }

    const std::string final_stats = read_file(prefix + "_final_stats.txt");
    EXPECT_EQ(labels_of(final_stats), std::vector<std::string>{"final"});
    if (!c.written.empty() && c.written.back() == c.generations) {
      // The last output was made after the last generation: same best member.
      std::string stats = read_file(prefix + "_stats.txt");
      std::string last = stats.substr(stats.rfind("generation "));
      // Compared from the first newline on, because the heading lines differ: one carries a
      // number, the other "final".
      EXPECT_EQ(last.substr(last.find('\n')), final_stats.substr(final_stats.find('\n')));
      EXPECT_EQ(read_file(prefix + "_final_alignment.txt"),
                read_file(out.file("run_" + std::string(names[c.measure]) + "_" +
                                   std::to_string(c.size) + "_" + std::to_string(c.generations) +
                                   "_" + std::to_string(c.generations) + ".txt")));
    }

    const std::string report = "Final alignment statistics saved to " + prefix +
                               "_final_stats.txt\nFinal alignment saved to " + prefix +
                               "_final_alignment.txt\nCommon conserved subgraph saved to " +
                               prefix + "_final_visualize.sif\n";
    EXPECT_EQ(std::string(tv_finalstr), "TAVRO++ has finished running.\n" + report);
    // Only the end of the console text is fixed; progress lines may come before it.
    EXPECT_EQ(console.substr(console.size() - report.size()), report);
  }
}

TEST_F(driver_test, NetworkSizesAndPopulationOfOne) {
  // Equal node counts run.
  small_pair equal(9, 9);
  // Only the paths are taken over, so each local pair has to live until its run is over.
  net.path1 = equal.path1;
  net.path2 = equal.path2;
  EXPECT_EQ(run(2, 3, 1, 2, 0, 1), "");
  // Network 1 with one node more than Network 2 is refused; nothing written.
  std::filesystem::remove_all(out.path);
  // The run above succeeded and left its files here; they must go before "nothing written" can be
  // checked.
  std::filesystem::create_directory(out.path);
  small_pair bigger(10, 9);
  net.path1 = bigger.path1;
  net.path2 = bigger.path2;
  // Frequency 1 asks for an output at generation 0 already, so an empty folder shows that the
  // refusal comes before any writing.
  EXPECT_EQ(run(2, 3, 1, 2, 1, 1),
            "The number of nodes in Network 1 need to be less or equal to to the nodes in "
            "Network 2");
  EXPECT_TRUE(files_in(out.path).empty());
  // One member with a child slot is refused before anything is read.
  small_pair fine;
  net.path1 = fine.path1;
  net.path2 = fine.path2;
  // Size 1 less 0 elite leaves one child to produce. The empty console shows that the networks
  // were not even read.
  EXPECT_EQ(run(2, 1, 0, 5, 0, 1),
            "\"Population Size\" must be at least 2: a population of one member cannot supply "
            "two different parents");
  EXPECT_EQ(console, "");
  EXPECT_TRUE(files_in(out.path).empty());
  // One member that is all elite is fine.
  EXPECT_EQ(run(2, 1, 1, 5, 0, 1), "");
}

TEST_F(driver_test, TooLongOutputNameIsRefusedWhole) {
  // 240 characters alone would be a legal file name; it is the whole path that is too long.
  prefix = out.file(std::string(240, 'p'));
  // With the folder in front every name is longer than 255 characters.
  std::string error = run(2, 4, 2, 2, 1, 1);
  ASSERT_NE(error, "");
  EXPECT_EQ(error.find("Output file name too long"), 0u) << error;
  EXPECT_NE(error.find(prefix), std::string::npos);
  EXPECT_TRUE(files_in(out.path).empty());
  EXPECT_EQ(console, "");
}

TEST_F(driver_test, SameSeedSameThreadsSameFiles) {
  temp_dir second;
  std::map<std::string, std::string> runs[2];
  for (int i = 0; i < 2; ++i) {
    // Each run gets its own folder but the same "run" stem, so the file names match and can serve
    // as keys.
    prefix = (i == 0 ? out.path : second.path) + "/run";
    run_options options;
    options.seed = 123456u;
    ASSERT_EQ(run(2, 24, 6, 12, 4, 3, options), "");
    for (const std::string& name : files_in(i == 0 ? out.path : second.path))
      runs[i][name] = read_file((i == 0 ? out.path : second.path) + "/" + name);
  }
  // Five alignments, the running statistics and the three final files: 5 + 1 + 3 = 9.
  EXPECT_EQ(runs[0].size(), 9u);  // outputs at 0, 3, 6, 9, 12
  EXPECT_EQ(runs[0], runs[1]);
}

TEST_F(driver_test, TimeLimitProgressAndPolish) {
  run_options options;
  // A limit that has passed by the first time it is checked. Generation 0 is still completed and
  // the final files are still written.
  options.time_limit_seconds = 1e-9;
  std::vector<int> seen;
  options.progress = [&seen](int g, int n, float) {
    seen.push_back(g);
    EXPECT_EQ(n, 1000);
  };
  ASSERT_EQ(run(2, 6, 2, 1000, 0, 2, options), "");
  EXPECT_NE(console.find("Time limit reached after generation 0 of 1000.\n"), std::string::npos);
  EXPECT_EQ(seen, std::vector<int>{0});
  EXPECT_TRUE(files_in(out.path).count("run_final_alignment.txt"));

  run_options counted;
  counted.progress = [&seen](int g, int, float) { seen.push_back(g); };
  seen.clear();
  ASSERT_EQ(run(2, 6, 2, 4, 0, 1, counted), "");
  // Four generations give five calls, because the initial population is reported as generation 0.
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(console.find("Polish"), std::string::npos);

  run_options polished;
  polished.seed = 4u;
  polished.polish_iterations = 5000;
  ASSERT_EQ(run(2, 6, 2, 2, 0, 2, polished), "");
  size_t at = console.find("Polish: fitness ");
  ASSERT_NE(at, std::string::npos) << console;
  double before = 0, after = 0;
  ASSERT_EQ(sscanf(console.c_str() + at, "Polish: fitness %lf -> %lf", &before, &after), 2);
  EXPECT_GE(after, before);
  char score_line[64];
  // The polished fitness from the console is printed again with six decimals and must be found in
  // the saved statistics, which shows that the polished alignment is the one that was saved.
  snprintf(score_line, sizeof score_line, "score %f\n", after);
  EXPECT_NE(read_file(prefix + "_final_stats.txt").find(score_line), std::string::npos);
}

TEST_F(driver_test, UnwritableOutputsAbandonWithTheConsoleLine) {
  // The folder "missing" is never created, so every output under this prefix fails to open.
  prefix = out.file("missing/run");
  strcpy(tv_finalstr, "previous report");
  // With frequency 1 the first file to fail is the alignment of generation 0; without intermediate
  // outputs, below, it is the final statistics.
  EXPECT_EQ(run(2, 4, 2, 2, 1, 1), "alignment_write: Couldn't open file: " + prefix +
                                       "_S3_4_2_0.txt");
  EXPECT_STREQ(tv_finalstr, "previous report");  // never begun
  EXPECT_EQ(run(2, 4, 2, 2, 0, 1),
            "population_save_best_stats: Couldn't open file: " + prefix + "_final_stats.txt");
}

TEST_F(driver_test, InitialPopulationFromAList) {
  // A population of one elite member: the listed alignment is the result.
  std::string text;
  // Pairs vertex i with vertex i, in the number order of the first network, which needs the second
  // network to have at least as many vertices. The final file is compared with this text byte for
  // byte.
  for (int i = 0; i < net.g1->n_vertices; ++i)
    text += std::string(graph_find_vertex_name(net.g1.get(), i)) + " " +
            graph_find_vertex_name(net.g2.get(), i) + "\n";
  net.dir.write("start.aln", text);
  std::string list = net.dir.write("list.txt", "start.aln\n");
  // Size 1 with 1 elite leaves no child slot, so three generations pass without changing the
  // member.
  ASSERT_EQ(run(2, 1, 1, 3, 0, 1, run_options(), list.c_str()), "");
  EXPECT_NE(console.find("Reading alignments from: " + list + "\n"), std::string::npos);
  EXPECT_EQ(read_file(prefix + "_final_alignment.txt"), text);
}

// Every strategy beyond the form's: a complete run, the same files for the
// same seed and move budgets, never below its first ranking, and a trace of
// the best fitness that never falls.
TEST_F(driver_test, StrategiesRepeatAndKeepTheirBest) {
  const run_strategy strategies[] = {run_strategy::rank, run_strategy::tournament,
                                     run_strategy::memetic, run_strategy::seeded,
                                     run_strategy::polish};
  for (run_strategy strategy : strategies) {
    SCOPED_TRACE(static_cast<int>(strategy));
    std::string alignments[2];
    // Both runs write to the same prefix and the second replaces the files of the first, so each
    // result is read before the next run.
    for (std::string& alignment : alignments) {
      run_options options;
      options.seed = 21;
      options.strategy = strategy;
      options.inner_polish_iterations = 2000;
      options.polish_iterations = 5000;
      float first = -1;
      options.progress = [&](int g, int, float best) {
        // Generation 0 gives the best of the starting population, the floor for the final score.
        if (g == 0) first = best;
      };
      std::vector<double> trace;
      options.trace = [&](double, double fitness) { trace.push_back(fitness); };
      ASSERT_EQ(run(2, 10, 2, 6, 0, 3, options), "");
      alignment = read_file(prefix + "_final_alignment.txt");
      const std::string stats = read_file(prefix + "_final_stats.txt");
      // "score " is 6 characters long. The number was rounded when written, hence the tolerance in
      // the next check.
      const float final_score = std::stof(stats.substr(stats.find("score ") + 6));
      EXPECT_GE(final_score, first - 1e-6f);
      // An empty trace would pass the loop below without checking anything.
      ASSERT_FALSE(trace.empty());
      // The polish counts its fitness apart from the scoring: equal up to rounding.
      for (size_t i = 1; i < trace.size(); ++i) EXPECT_GE(trace[i], trace[i - 1] - 1e-6) << i << " " << ::testing::PrintToString(trace);
    }
    EXPECT_EQ(alignments[0], alignments[1]);
  }
}

// Polishing children inside the generations finds more than the same
// generations without: the memetic run ends above the tournament run.
TEST_F(driver_test, MemeticPolishesInsideTheGenerations) {
  float finals[2];
  int k = 0;
  for (run_strategy strategy : {run_strategy::tournament, run_strategy::memetic}) {
    // Both runs use the same seed, sizes and budgets and no polish at the end, so the strategy is
    // the only difference.
    run_options options;
    options.seed = 4;
    options.strategy = strategy;
    options.inner_polish_iterations = 3000;
    ASSERT_EQ(run(2, 10, 2, 5, 0, 2, options), "");
    const std::string stats = read_file(prefix + "_final_stats.txt");
    // Filled in loop order: index 0 is the tournament run and index 1 the memetic one.
    finals[k++] = std::stof(stats.substr(stats.find("score ") + 6));
  }
  EXPECT_GT(finals[1], finals[0]);
}

}  // namespace
