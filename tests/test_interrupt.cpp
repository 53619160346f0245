#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <string>

#include "genetic.h"
#include "genetic_fixture.h"
#include "tavrouimain.h"
#include "utils.h"

namespace {

std::map<std::string, std::string> final_files(const std::string& prefix) {
  std::map<std::string, std::string> files;
  for (const char* tail : {"_final_stats.txt", "_final_alignment.txt", "_final_visualize.sif"})
    files[tail] = read_file(prefix + tail);
  return files;
}

struct stop_test : ::testing::Test {
  small_pair net{14, 18};
  temp_dir out;
  std::string console;
  void TearDown() override { tv_clear_stop(); }
  run_report run(const std::string& prefix, int generations, const run_options& options,
                 std::string* error = nullptr) {
    run_report report;
    testing::internal::CaptureStdout();
    std::string e = error_of([&] {
      report = run_simulation(net.path1.c_str(), net.path2.c_str(), nullptr, prefix.c_str(), 2,
                              12, 4, generations, 0, 0.5f, nullptr, 3, options);
    });
    console = testing::internal::GetCapturedStdout();
    if (error) *error = e;
    EXPECT_EQ(e, "");
    return report;
  }
};

// A stop seen after generation k leaves exactly the final files that a run of
// k generations writes: the boundary is clean and nothing is lost.
TEST_F(stop_test, StopAtABoundaryWritesTheBestSoFar) {
  for (int k : {0, 1, 5}) {
    SCOPED_TRACE("stop after generation " + std::to_string(k));
    run_options short_run;
    short_run.seed = 99u;
    const run_report whole = run(out.file("short" + std::to_string(k)), k, short_run);
    EXPECT_FALSE(whole.stopped);
    EXPECT_EQ(whole.generation, k);

    run_options stopping = short_run;
    stopping.progress = [k](int g, int, float) {
      if (g == k) tv_request_stop(SIGINT);
    };
    const std::string prefix = out.file("stopped" + std::to_string(k));
    const run_report stopped = run(prefix, 50, stopping);
    tv_clear_stop();
    EXPECT_TRUE(stopped.stopped);
    EXPECT_EQ(stopped.stop_reason, SIGINT);
    EXPECT_EQ(stopped.generation, k);
    EXPECT_EQ(stopped.seed, 99u);
    EXPECT_NE(console.find("Run stopped after generation " + std::to_string(k) + " of 50.\n"),
              std::string::npos)
        << console;
    EXPECT_EQ(final_files(prefix), final_files(out.file("short" + std::to_string(k))));
    EXPECT_EQ(stopped.alignment_path, prefix + "_final_alignment.txt");
    EXPECT_EQ(stopped.stats_path, prefix + "_final_stats.txt");
    EXPECT_EQ(stopped.sif_path, prefix + "_final_visualize.sif");
    EXPECT_DOUBLE_EQ(stopped.fitness, whole.fitness);
    EXPECT_GT(stopped.s3, 0);
    EXPECT_STRNE(tv_finalstr, "");
    EXPECT_EQ(std::string(tv_finalstr).find("TAVRO++ was stopped after generation"), 0u);
  }
}

}  // namespace
