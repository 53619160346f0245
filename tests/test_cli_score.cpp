// tavro-cli score: the record it prints, the SIF it writes, its statuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "graph.h"
#include "permutation.h"
#include "support.h"
#include "utils.h"

namespace {

int score(const std::string& arguments, std::string* out, std::string* err) {
  return run_command(std::string("'") + TAVRO_CLI_PATH + "' score " + arguments, out, err);
}

std::string q(const std::string& path) { return "'" + path + "'"; }

// The record part of the output: everything from the "score " line on.
std::string record_of(const std::string& out) {
  const size_t at = out.rfind("\nscore ");
  return at == std::string::npos ? out : out.substr(at + 1);
}

std::string record(double s, double node, double ec, double ics, double s3, double nc) {
  char text[512];
  snprintf(text, sizeof text,
           "score %f\nnode_score %f\nEC_score %f\nICS_score %f\nS3_score %f\nnode_correctness %f\n",
           s, node, ec, ics, s3, nc);
  return text;
}

struct graph_deleter {
  void operator()(graph* g) const { graph_delete(g); }
};

// The example networks: a path a-b-c into the path w-x-y-z.
struct example_files {
  temp_dir dir;
  std::string net1 = dir.write("n1.el", "a b\nb c\n");
  std::string net2 = dir.write("n2.el", "w x\nx y\ny z\n");
  std::string identity = dir.write("id.align", "a w\nb x\nc y\n");
  std::string swapped = dir.write("sw.align", "a w\nb y\nc x\n");
  std::string base() const { return "--net1 " + q(net1) + " --net2 " + q(net2); }
};

}  // namespace

TEST(CliScore, ExampleRecordsForEachMeasure) {
  example_files f;
  struct row {
    std::string alignment, options, expected;
  } rows[] = {
      {f.swapped, "", record(1.0 / 3, 0, 0.5, 0.5, 1.0 / 3, 0)},
      {f.swapped, "--measure S3", record(1.0 / 3, 0, 0.5, 0.5, 1.0 / 3, 0)},
      {f.swapped, "--measure EC", record(0.5, 0, 0.5, 0.5, 1.0 / 3, 0)},
      {f.swapped, "--measure ICS", record(0.5, 0, 0.5, 0.5, 1.0 / 3, 0)},
      {f.identity, "--measure EC", record(1, 0, 1, 1, 1, 0)},
  };
  for (const row& r : rows) {
    std::string out, err;
    EXPECT_EQ(score(f.base() + " --alignment " + q(r.alignment) + " " + r.options, &out, &err), 0)
        << err;
    EXPECT_EQ(record_of(out), static_cast<std::string>(r.expected)) << r.options;
    EXPECT_NE(out.find("Alignment " + r.alignment + " read.\n"), std::string::npos);
    EXPECT_EQ(err, "");
  }
}

TEST(CliScore, NodeSimilarityBlendsAndNamesCountForCorrectness) {
  temp_dir dir;
  const std::string net1 = dir.write("n1.el", "p q\n");
  const std::string net2 = dir.write("n2.el", "p q\nq r\n");
  const std::string align = dir.write("a.align", "p p\nq r\n");
  // p = 0, q = 1 in Network 1; p, q, r = 0, 1, 2 in Network 2.
  const std::string sim = dir.write("s.csv", "p p 0.8\np q 0\np r 0\nq p 0\nq q 0\nq r 0.4\n");
  std::string out, err;
  ASSERT_EQ(score("--net1 " + q(net1) + " --net2 " + q(net2) + " --alignment " + q(align) +
                      " --node-sim " + q(sim) + " --alpha 0.25 --measure EC",
                  &out, &err),
            0)
      << err;
  // No edge conserved: score = 0.75 * the node score, (0.8 + 0.4) / 2.
  const float sum = 0.8f + 0.4f;
  EXPECT_EQ(record_of(out), record(static_cast<float>(0.75 * (static_cast<double>(sum) / 2)),
                                   sum / 2, 0, 0, 0, 0.5));
}

TEST(CliScore, ConservedSubgraphIsWritten) {
  example_files f;
  const std::string sif = f.dir.file("conserved.sif");
  std::string out, err;
  ASSERT_EQ(
      score(f.base() + " --alignment " + q(f.identity) + " --conserved " + q(sif), &out, &err), 0)
      << err;
  EXPECT_EQ(read_file(sif), "b=x i a=w\nc=y i b=x\n");
}

// The command's measures on real networks equal those of a separate count
// over a set of edges.
TEST(CliScore, RealNetworksAgreeWithASeparateCount) {
  const std::string p1 = data_path("SPombe.el"), p2 = data_path("RNorvegicus.el");
  std::unique_ptr<graph, graph_deleter> g1, g2;
  testing::internal::CaptureStdout();
  g1.reset(graph_read(p1.c_str()));
  g2.reset(graph_read(p2.c_str()));
  testing::internal::GetCapturedStdout();
  temp_dir dir;
  for (unsigned int seed : {1u, 2u, 3u}) {
    permutation* perm = permutation_calloc(g2->n_vertices);
    tv_srand(seed);
    permutation_randomize(perm);
    std::string text;
    for (int i = 0; i < g1->n_vertices; ++i)
      text += graph_find_vertex_name(g1.get(), i) + std::string(" ") +
              graph_find_vertex_name(g2.get(), perm->values[i]) + "\n";
    const std::string align = dir.write("r.align", text);

    std::map<std::pair<int, int>, int> pairs;
    for (const edge* e : g2->edges)
      ++pairs[{std::min(e->vertex1, e->vertex2), std::max(e->vertex1, e->vertex2)}];
    for (const edge* e : g1->edges) {
      const int x = perm->values[e->vertex1], y = perm->values[e->vertex2];
      ++pairs[{std::min(x, y), std::max(x, y)}];
    }
    std::vector<bool> image(g2->n_vertices, false);
    for (int i = 0; i < g1->n_vertices; ++i) image[perm->values[i]] = true;
    int conserved = 0, composite = 0, same_name = 0;
    for (const auto& [key, m] : pairs) {
      if (!image[key.first] || !image[key.second]) continue;
      ++composite;
      conserved += m >= 2;
    }
    for (int i = 0; i < g1->n_vertices; ++i)
      same_name += std::string(graph_find_vertex_name(g1.get(), i)) ==
                   graph_find_vertex_name(g2.get(), perm->values[i]);
    const int induced = conserved + composite - g1->n_edges;
    permutation_delete(perm);

    std::string out, err;
    ASSERT_EQ(
        score("--net1 " + q(p1) + " --net2 " + q(p2) + " --alignment " + q(align), &out, &err), 0)
        << err;
    const double s3 = static_cast<double>(conserved) / composite;
    EXPECT_EQ(record_of(out),
              record(static_cast<float>(s3), 0, static_cast<double>(conserved) / g1->n_edges,
                     static_cast<double>(conserved) / induced, s3,
                     static_cast<double>(same_name) / g1->n_vertices));
  }
}

TEST(CliScore, FailuresEndWithStatusOneAndTheirMessage) {
  example_files f;
  const std::string bad = f.dir.write("bad.align", "a w\nb w\nc y\n");
  const std::string missing = f.dir.file("missing.align");
  const std::string sif = f.dir.file("no/such/dir/c.sif");
  struct row {
    std::string arguments, message;
  } rows[] = {
      {f.base() + " --alignment " + q(missing), "Couldn't open alignment file: " + missing},
      {f.base() + " --alignment " + q(bad),
       "Vertex mapped to twice in alignment file: " + bad + ": w"},
      {"--net1 " + q(f.net2) + " --net2 " + q(f.net1) + " --alignment " + q(f.identity),
       "The number of nodes in Network 1 need to be less or equal to to the nodes in Network 2"},
      {"--net1 " + q(f.dir.file("none.el")) + " --net2 " + q(f.net2) + " --alignment " +
           q(f.identity),
       "Couldn't open network file: " + f.dir.file("none.el")},
      {f.base() + " --alignment " + q(f.identity) + " --node-sim " + q(f.dir.file("s.txt")) +
           " --alpha 0.5",
       "Error opening matrix file: " + f.dir.file("s.txt")},
      {f.base() + " --alignment " + q(f.identity) + " --conserved " + q(sif),
       "alignment_common_subgraph_write: Couldn't open file: " + sif},
  };
  for (const row& r : rows) {
    std::string out, err;
    EXPECT_EQ(score(r.arguments, &out, &err), 1) << r.arguments;
    EXPECT_EQ(err, r.message + "\n") << r.arguments;
  }
}

TEST(CliScore, UsageErrorsEndWithStatusTwo) {
  example_files f;
  const std::string sim = f.dir.write("s.txt", "3 4\n");
  const std::string rows[] = {
      f.base(),
      "--net1 " + q(f.net1) + " --alignment " + q(f.identity),
      f.base() + " --alignment " + q(f.identity) + " --measure s3",
      f.base() + " --alignment " + q(f.identity) + " --node-sim " + q(sim),
      f.base() + " --alignment " + q(f.identity) + " --alpha 0.5",
      f.base() + " --alignment " + q(f.identity) + " --node-sim " + q(sim) + " --alpha 1.5",
  };
  for (const std::string& arguments : rows) {
    std::string out, err;
    EXPECT_EQ(score(arguments, &out, &err), 2) << arguments;
    EXPECT_NE(err, "") << arguments;
  }
}
