// Valid inputs that used to hang a run or corrupt its files: similarities
// near the float limit, .gw names with white space, networks too large for
// one 15-bit draw.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "genetic.h"
#include "carrier.h"
#include "graph.h"
#include "support.h"
#include "permutation.h"
#include "tavrouimain.h"
#include "utils.h"

namespace {

std::string matrix_of(int n1, int n2, const std::string& value) {
  std::string text = std::to_string(n1) + " " + std::to_string(n2) + "\n";
  for (int i = 0; i < n1; ++i) {
    for (int j = 0; j < n2; ++j) text += value + " ";
    text += "\n";
  }
  return text;
}

struct similarity_case {
  const char* value;
  float alpha;
};

// Every similarity near the float limit: the node-score sum stays finite, so
// the run ranks, draws its parents and ends with a finite fitness.
TEST(HugeSimilarities, RunEndsWithAFiniteFitness) {
  const similarity_case cases[] = {{"3e37", 0.5f}, {"3e37", 0.0f}, {"3.4e38", 0.0f},
                                   {"3.4e38", 1.0f}, {"0.25", 0.5f}};
  small_pair net(14, 18);
  temp_dir out;
  for (const similarity_case& c : cases) {
    SCOPED_TRACE(std::string(c.value) + ", alpha " + std::to_string(c.alpha));
    const std::string sim = out.write("sim.txt", matrix_of(14, 18, c.value));
    const std::string prefix = out.file("run");
    run_options options;
    options.seed = 3u;
    run_report report;
    testing::internal::CaptureStdout();
    const std::string error = error_of([&] {
      report = run_simulation(net.path1.c_str(), net.path2.c_str(), nullptr, prefix.c_str(), 2,
                              10, 3, 5, 0, c.alpha, sim.c_str(), 2, options);
    });
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(error, "");
    const double value = std::stod(c.value);
    EXPECT_TRUE(std::isfinite(report.fitness));
    EXPECT_FLOAT_EQ(static_cast<float>(report.node_score), static_cast<float>(value));
    EXPECT_NEAR(report.fitness, c.alpha * report.s3 + (1 - c.alpha) * value,
                1e-6 * (1 + (1 - c.alpha) * value));
    EXPECT_EQ(read_file(prefix + "_final_stats.txt").find("inf"), std::string::npos);
  }
}

// The mean node score of a partial alignment (what `score` gives one) stays
// finite where the float sum of its similarities overflows, and its
// unaligned nodes add nothing.
TEST(HugeSimilarities, PartialNodeScoreMeanStaysFinite) {
  small_pair net(14, 18);
  temp_dir out;
  const std::string sim = out.write("sim.txt", matrix_of(14, 18, "3.4e38"));
  testing::internal::CaptureStdout();
  test_graph_ptr g1(graph_read(net.path1.c_str())), g2(graph_read(net.path2.c_str()));
  std::unique_ptr<carrier, test_deleter> context(
      carrier_create(g1.get(), g2.get(), 2, 0.5f, sim.c_str(), similarity_options{}));
  testing::internal::GetCapturedStdout();
  std::vector<int> image(14, -1);
  for (int u = 0; u < 7; ++u) image[u] = u;
  float kept = 0;
  const double mean = node_score_mean(context.get(), image, 18, &kept);
  EXPECT_TRUE(std::isfinite(kept));
  EXPECT_DOUBLE_EQ(mean, 3.4e38f * 0.5);
  EXPECT_FLOAT_EQ(kept, static_cast<float>(3.4e38f * 0.5));
}

// A fitness that is not a number (here from a weight the form would refuse)
// is refused before the first generation.
TEST(HugeSimilarities, FitnessThatIsNotFiniteIsRefused) {
  small_pair net(14, 18);
  temp_dir out;
  const std::string sim = out.write("sim.txt", matrix_of(14, 18, "0.5"));
  const std::string prefix = out.file("run");
  testing::internal::CaptureStdout();
  const std::string error = error_of([&] {
    run_simulation(net.path1.c_str(), net.path2.c_str(), nullptr, prefix.c_str(), 2, 10, 3, 5, 0,
                   std::nanf(""), sim.c_str(), 2);
  });
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(error.find("The fitness of an alignment is not a finite number"), 0u) << error;
  EXPECT_FALSE(std::filesystem::exists(prefix + "_final_stats.txt"));
}

// ------------------------------------------------------------ .gw names

struct gw_case {
  const char* label;
  std::string nodes;  // the node section after the count
  int count;
  int line;  // of the refused name
  const char* name;
};

TEST(GwNames, WhiteSpaceInANameIsRefusedWithFileLineAndName) {
  const std::string header = "LEDA.GRAPH\nstring\nshort\n-2\n";
  const gw_case cases[] = {
      {"space", "|{a}|\n|{b c}|\n", 2, 7, "b c"},
      {"tab", "|{a\tb}|\n|{c}|\n", 2, 6, "a\tb"},
      {"leading space, blank line after the count", "\n|{ a}|\n", 1, 7, " a"},
      {"crlf and form feed", "|{x}|\r\n|{y\fz}|\r\n", 2, 7, "y\fz"},
  };
  temp_dir dir;
  for (const gw_case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string path =
        dir.write("n.gw", header + std::to_string(c.count) + "\n" + c.nodes + "0\n");
    const std::string error = error_of([&] { graph_delete(graph_read(path.c_str())); });
    EXPECT_EQ(error, "Node name with white space in network file " + path + " (line " +
                         std::to_string(c.line) + "): \"" + c.name +
                         "\". White space separates the names in the alignment and SIF files.");
  }
}

// ------------------------------------------------------------ wide shuffles

// The images of a shuffle of 100,000 nodes fall evenly over the whole range.
// With one 15-bit draw modulo k, no position could swap with one beyond
// 32,767: 63% of the images of positions 0-32,767 landed in 32,768-65,535.
// (Ranges up to 32,768 keep their remainder and its bias, so the positions
// they finish are left out of the even test.)
TEST(WideShuffle, ImagesAreUniformAt100000Nodes) {
  constexpr int n = 100000, rounds = 20, bins = 10, width = n / bins, first_bin = 4;
  tv_srand(12345u);
  std::vector<long long> count(bins * bins, 0);  // [position bin][image bin]
  double middle_share = 0;
  for (int r = 0; r < rounds; ++r) {
    std::unique_ptr<permutation, void (*)(permutation*)> p(permutation_calloc(n),
                                                          permutation_delete);
    permutation_randomize(p.get());
    for (int i = 0; i < n; ++i) ++count[static_cast<size_t>(i / width) * bins + evaluate(p.get(), i) / width];
    int middle = 0;
    for (int i = 0; i < 32768; ++i) middle += evaluate(p.get(), i) / 32768 == 1;
    middle_share += middle / 32768.0 / rounds;
  }
  EXPECT_NEAR(middle_share, 32768.0 / n, 0.01);
  // Chi-square over the cells of positions 40,000 and up, each expecting
  // rounds * width / bins entries: 59 degrees of freedom, so 110 lies past
  // the 0.01% tail (the one-draw shuffle gave some 40,000).
  const double expected = static_cast<double>(rounds) * width / bins;
  double chi = 0;
  for (size_t k = first_bin * bins; k < count.size(); ++k)
    chi += (count[k] - expected) * (count[k] - expected) / expected;
  EXPECT_LT(chi, 110.0);
}

// Ranges up to 32,768 keep their single draw and its remainder, so results
// on smaller networks are the same as before.
TEST(WideShuffle, RangesUpTo32768KeepTheirDraws) {
  for (int n : {1, 2, 7, 1000, 32767, 32768}) {
    tv_srand(99u);
    std::vector<int> got;
    for (int k = 0; k < 50; ++k) got.push_back(random_range(n));
    tv_srand(99u);
    for (int k = 0; k < 50; ++k) EXPECT_EQ(got[k], tv_rand() % n) << n;
  }
  tv_srand(5u);
  for (int k = 0; k < 1000; ++k) {
    const int r = random_range(100000);
    ASSERT_GE(r, 0);
    ASSERT_LT(r, 100000);
  }
}

}  // namespace
