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

// Returns the exit status and keeps standard output and standard error apart, since the tests
// compare each of them exactly.
int score(const std::string& arguments, std::string* out, std::string* err) {
  return run_command(std::string("'") + TAVRO_CLI_PATH + "' score " + arguments, out, err);
}

// Quotes a path for the shell, so that a space in the temporary folder's name does not split it.
// The path itself must hold no single quote.
std::string q(const std::string& path) { return "'" + path + "'"; }

// The record part of the output: from the "score " line to the
// node_correctness line.
std::string record_of(const std::string& out) {
  // The newline in the pattern keeps "node_score " and the like from matching. Without a score
  // line the whole output is returned, so that a failed comparison shows what was printed.
  const size_t at = out.rfind("\nscore ");
  if (at == std::string::npos) return out;
  const size_t last = out.find("node_correctness ", at);
  const size_t end = last == std::string::npos ? std::string::npos : out.find('\n', last);
  // The text starts one past the newline found at `at`, so a length of end - at includes the
  // newline that ends the last line. With at = 10 and end = 50 it is characters 11 to 50, matching
  // record(), whose last line also ends in a newline.
  return out.substr(at + 1, end == std::string::npos ? std::string::npos : end - at);
}

// Builds the expected record, to be compared as text. %f prints six decimals, so 1.0 / 3 becomes
// 0.333333, and a value that rounds differently in the sixth decimal fails.
std::string record(double s, double node, double ec, double ics, double s3, double nc) {
  char text[512];
  snprintf(text, sizeof text,
           "score %f\nnode_score %f\nEC_score %f\nICS_score %f\nS3_score %f\nnode_correctness %f\n",
           s, node, ec, ics, s3, nc);
  return text;
}

using graph_deleter = test_deleter;

// The example networks: a path a-b-c into the path w-x-y-z.
struct example_files {
  // The folder must stay the first member: members are initialized in the order of their
  // declaration, and the ones below write their files into it.
  temp_dir dir;
  std::string net1 = dir.write("n1.el", "a b\nb c\n");
  std::string net2 = dir.write("n2.el", "w x\nx y\ny z\n");
  // Both edges are kept: a-b goes to w-x and b-c to x-y, so every edge measure is 1.
  std::string identity = dir.write("id.align", "a w\nb x\nc y\n");
  // Only b-c is kept, as y-x; a-b goes to w-y, which is no edge.
  std::string swapped = dir.write("sw.align", "a w\nb y\nc x\n");
  std::string base() const { return "--net1 " + q(net1) + " --net2 " + q(net2); }
};

}  // namespace

// For the swapped alignment one of Network 1's two edges is conserved, so EC is 1/2. The images w,
// x and y span two edges, so ICS is 1/2 as well, and S3 is 1 / (2 + 2 - 1) = 1/3. The first row
// has no --measure and must give the S3 score, the default. The measure changes the score line
// alone; the other lines stay as they are. No names are shared, so node correctness is 0.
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
    // A complete alignment in the usual column order gives no warning.
    EXPECT_EQ(err, "");
  }
}

// The alignment sends p-q to p-r, which is no edge, so the measure adds nothing and the score
// comes from similarity alone. Alpha 0.25 is the measure's weight: 0.25 * 0 + 0.75 * 0.6 = 0.45.
// The images p and r span no edge, so ICS would be zero over zero and has to print as 0. One of
// the two nodes, p, goes to its own name, which gives the correctness of 0.5.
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
  // A node is written as its two names joined by "=". The comparison is exact, so the order of the
  // lines and of the two ends of each edge is pinned too.
  EXPECT_EQ(read_file(sif), "b=x i a=w\nc=y i b=x\n");
}

// The command's measures on real networks equal those of a separate count
// over a set of edges.
TEST(CliScore, RealNetworksAgreeWithASeparateCount) {
  // The order of the files matters: Network 1 must not have more nodes than Network 2.
  const std::string p1 = data_path("SPombe.el"), p2 = data_path("RNorvegicus.el");
  std::unique_ptr<graph, graph_deleter> g1, g2;
  // Whatever graph_read prints is kept out of the test's own output. The captured text is dropped.
  testing::internal::CaptureStdout();
  g1.reset(graph_read(p1.c_str()));
  g2.reset(graph_read(p2.c_str()));
  testing::internal::GetCapturedStdout();
  temp_dir dir;
  for (unsigned int seed : {1u, 2u, 3u}) {
    // The permutation covers all of Network 2, and its first n_vertices values of Network 1 serve
    // as the images. Being a permutation, it never gives two nodes the same image, which the
    // alignment reader would refuse.
    permutation* perm = permutation_calloc(g2->n_vertices);
    // Seeding just before the shuffle makes each alignment repeatable, so a failure can be run
    // again.
    tv_srand(seed);
    permutation_randomize(perm);
    std::string text;
    for (int i = 0; i < g1->n_vertices; ++i)
      text += graph_find_vertex_name(g1.get(), i) + std::string(" ") +
              graph_find_vertex_name(g2.get(), perm->values[i]) + "\n";
    const std::string align = dir.write("r.align", text);

    // Counts how often each unordered pair of Network 2 vertices occurs, first as an edge of
    // Network 2 and then as the image of an edge of Network 1. Each key has its smaller index
    // first, so an edge stored as 5-2 and one stored as 2-5 meet under the same key.
    std::map<std::pair<int, int>, int> pairs;
    for (const edge* e : g2->edges)
      ++pairs[{std::min(e->vertex1, e->vertex2), std::max(e->vertex1, e->vertex2)}];
    for (const edge* e : g1->edges) {
      const int x = perm->values[e->vertex1], y = perm->values[e->vertex2];
      ++pairs[{std::min(x, y), std::max(x, y)}];
    }
    // Marks the Network 2 vertices that some Network 1 node is mapped to.
    std::vector<bool> image(g2->n_vertices, false);
    for (int i = 0; i < g1->n_vertices; ++i) image[perm->values[i]] = true;
    int conserved = 0, composite = 0, same_name = 0;
    for (const auto& [key, m] : pairs) {
      // Network 2 edges that leave the image belong to no measure. Mapped edges are never skipped
      // here, since both their ends are images.
      if (!image[key.first] || !image[key.second]) continue;
      ++composite;
      // A count of two means that both networks have the edge. This relies on each graph listing
      // an edge once.
      conserved += m >= 2;
    }
    // Making one side a std::string compares the characters of the names; two plain pointers would
    // compare addresses.
    for (int i = 0; i < g1->n_vertices; ++i)
      same_name += std::string(graph_find_vertex_name(g1.get(), i)) ==
                   graph_find_vertex_name(g2.get(), perm->values[i]);
    // The composite holds Network 1's edges and the induced ones, with the conserved counted once:
    // composite = edges1 + induced - conserved. Solved for induced, 4 conserved, 6 composite and 5
    // edges give 4 + 6 - 5 = 5.
    const int induced = conserved + composite - g1->n_edges;
    // Freed before the ASSERT below, which returns from the test when it fails and would leave the
    // permutation allocated.
    permutation_delete(perm);

    std::string out, err;
    ASSERT_EQ(
        score("--net1 " + q(p1) + " --net2 " + q(p2) + " --alignment " + q(align), &out, &err), 0)
        << err;
    const double s3 = static_cast<double>(conserved) / composite;
    // EC divides the conserved edges by all edges of Network 1, ICS by the induced edges and S3 by
    // the composite. With no measure and no similarity given, the score is S3 itself.
    EXPECT_EQ(record_of(out),
              record(static_cast<float>(s3), 0, static_cast<double>(conserved) / g1->n_edges,
                     static_cast<double>(conserved) / induced, s3,
                     static_cast<double>(same_name) / g1->n_vertices));
    EXPECT_NE(out.find("conserved_edges " + std::to_string(conserved) + "\n"), std::string::npos);
    EXPECT_NE(out.find("induced_edges " + std::to_string(induced) + "\n"), std::string::npos);
  }
}

// Each row is a well-formed command that fails on its files or their contents, hence status 1 and
// not the 2 of a usage error.
TEST(CliScore, FailuresEndWithStatusOneAndTheirMessage) {
  example_files f;
  // Both a and b go to w, and the message must name w, the vertex used twice.
  const std::string bad = f.dir.write("bad.align", "a w\nb w\nc y\n");
  const std::string missing = f.dir.file("missing.align");
  // The folders on this path do not exist, so only the opening of the output file can fail; the
  // inputs of that row are good.
  const std::string sif = f.dir.file("no/such/dir/c.sif");
  struct row {
    std::string arguments, message;
  } rows[] = {
      {f.base() + " --alignment " + q(missing), "Couldn't open alignment file: " + missing},
      {f.base() + " --alignment " + q(bad),
       "Vertex mapped to twice in alignment file: " + bad + ": w"},
      {"--net1 " + q(f.net2) + " --net2 " + q(f.net1) + " --alignment " + q(f.identity),
       "The number of nodes in Network 1 need to be less or equal to to the nodes in Network 2 "
       "(Network 1 has 4 nodes, Network 2 has 3). Swap them: --net1 " +
           f.net1 + " --net2 " + f.net2},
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
    // The whole of standard error is compared: the message, one newline and nothing else.
    EXPECT_EQ(err, r.message + "\n") << r.arguments;
  }
}

TEST(CliScore, UsageErrorsEndWithStatusTwo) {
  example_files f;
  const std::string sim = f.dir.write("s.txt", "3 4\n");
  // Every file named in these rows exists, so a refusal comes from the options. The rows leave out
  // the alignment or Network 2, name an unknown measure or scale, give a similarity without
  // --alpha or the reverse, set alpha above 1, or give both kinds of similarity file.
  const std::string rows[] = {
      f.base(),
      "--net1 " + q(f.net1) + " --alignment " + q(f.identity),
      f.base() + " --alignment " + q(f.identity) + " --measure s4",
      f.base() + " --alignment " + q(f.identity) + " --node-sim " + q(sim),
      f.base() + " --alignment " + q(f.identity) + " --alpha 0.5",
      f.base() + " --alignment " + q(f.identity) + " --node-sim " + q(sim) + " --alpha 1.5",
      f.base() + " --alignment " + q(f.identity) + " --node-sim-pairs " + q(sim),
      f.base() + " --alignment " + q(f.identity) + " --node-sim-pairs " + q(sim) +
          " --node-sim " + q(sim) + " --alpha 0.5",
      f.base() + " --alignment " + q(f.identity) + " --node-sim-pairs " + q(sim) +
          " --alpha 0.5 --node-sim-scale most",
  };
  for (const std::string& arguments : rows) {
    std::string out, err;
    EXPECT_EQ(score(arguments, &out, &err), 2) << arguments;
    // Only the presence of a message is checked here, not its wording.
    EXPECT_NE(err, "") << arguments;
  }
}

namespace {

// A hand-counted pair: a-b, b-c, c-d, a-c and e-f into w-x, x-y, y-z, x-z,
// v-w and s-t. The full alignment below conserves a-b, b-c, c-d (a-c goes
// to w-z, not an edge) and e-f: two conserved pieces, the larger with four
// nodes and three edges. Its images span w-x, x-y, y-z, x-z and s-t.
struct counted_files {
  temp_dir dir;
  std::string net1 = dir.write("n1.el", "a b\nb c\nc d\na c\ne f\n");
  // Network 2 has seven nodes to Network 1's six; v is the one left without a partner in the full
  // alignment.
  std::string net2 = dir.write("n2.el", "w x\nx y\ny z\nx z\nv w\ns t\n");
  std::string full = dir.write("full.align", "a w\nb x\nc z\nd y\ne s\nf t\n");
  std::string base() const { return "--net1 " + q(net1) + " --net2 " + q(net2); }
};

// The lines after the record proper.
std::string counts(long long conserved, long long induced, int lccs_nodes, long long lccs_edges,
                   int unaligned) {
  // The 5 and 6 edges are written into the text, so these lines fit counted_files only.
  char text[256];
  snprintf(text, sizeof text,
           "conserved_edges %lld\nedges1 5\nedges2 6\ninduced_edges %lld\nlccs_nodes %d\n"
           "lccs_edges %lld\nunaligned_nodes %d\n",
           conserved, induced, lccs_nodes, lccs_edges, unaligned);
  return text;
}

}  // namespace

// The complete alignment conserves 4 of 5 edges and its images span 5, so EC and ICS are 4/5 and
// S3 is 4 / (5 + 5 - 4). Unaligned nodes do not shrink EC's divisor: the partial file scores 2/5,
// while its ICS is 2/2. With a single pair nothing is conserved or induced, and ICS must print as
// 0.
TEST(CliScore, PartialAndReversedAlignmentsAreScoredWithTheirCounts) {
  counted_files f;
  struct row {
    const char* name;
    std::string content;
    std::string expected;  // from the "score" line on
    std::string warning;   // in standard error, "" for none
  } rows[] = {
      {"complete", read_file(f.full),
       record(4.0 / 6, 0, 0.8, 0.8, 4.0 / 6, 0) + counts(4, 5, 4, 3, 0), ""},
      {"reversed columns", "w a\nx b\nz c\ny d\ns e\nt f\n",
       record(4.0 / 6, 0, 0.8, 0.8, 4.0 / 6, 0) + counts(4, 5, 4, 3, 0),
       "Warning: the alignment file lists Network 2 names first: read with its two columns "
       "swapped\n"},
      // d, e and f unaligned: a-b and b-c conserved; images w, x, z span w-x and x-z;
      // S3 = 2 / (5 + 2 - 2).
      {"partial", "a w\nb x\n# a comment\nc z\n", record(0.4, 0, 0.4, 1, 0.4, 0) + counts(2, 2, 3, 2, 3),
       "Warning: 3 of 6 Network 1 nodes are not in the alignment file: scored as unaligned\n"},
      {"one pair, reversed", "s e\n", record(0, 0, 0, 0, 0, 0) + counts(0, 0, 0, 0, 5),
       "Warning: the alignment file lists Network 2 names first: read with its two columns "
       "swapped\nWarning: 5 of 6 Network 1 nodes are not in the alignment file: scored as "
       "unaligned\n"},
  };
  for (const row& r : rows) {
    const std::string path = f.dir.write("a.align", r.content);
    std::string out, err;
    ASSERT_EQ(score(f.base() + " --alignment " + q(path), &out, &err), 0) << r.name << err;
    // Everything from the score line to the end of the output is compared, so a further line after
    // the counts would fail. If the line is missing, npos + 1 wraps to 0 and the whole output is
    // shown.
    EXPECT_EQ(out.substr(out.rfind("\nscore ") + 1), r.expected) << r.name;
    // The text is exact, so when a file is both reversed and partial, the warning about the
    // columns has to come first.
    EXPECT_EQ(err, r.warning) << r.name;
  }
}

// A truth pair is known when both its names are in the networks, and recovered when the alignment
// maps the one to the other. In the first row c y and d z are known but not recovered, which gives
// 2 of 4. A repeated pair counts once, while a node with two partners gives two known pairs, of
// which a one-to-one alignment can recover only one.
TEST(CliScore, TruthCountsTheKnownPairsInBothNetworks) {
  counted_files f;
  // The full alignment maps a to w, b to x, c to z, d to y.
  struct row {
    const char* name;
    const char* truth;
    // At least one pair must be known in every row, since the expected correctness divides by this
    // count.
    long long known, recovered;
    std::string warning;
  } rows[] = {
      {"as given", "a w\nb x\nc y\nd z\n", 4, 2, ""},
      {"Network 2 first", "w a\nx b\ny c\nz d\n", 4, 2,
       "Warning: the truth file lists Network 2 names first: read with its two columns "
       "swapped\n"},
      {"repeats and unknown names", "# orthologs\na w\na w\nq w\nd y\nr p\n", 2, 2,
       "Warning: skipped 2 pairs naming nodes not in the networks (first: q, r, p)\n"},
      // The column that is not read is named, with its first line.
      {"with a score column", "a w 0.9\nb y 0.1\n", 2, 1,
       "Warning: the truth file has 2 lines of more fields than two names (line 1: 3 fields): "
       "only the first are read\n"},
      {"one to many", "a w\na x\nc z\n", 3, 2, ""},
  };
  for (const row& r : rows) {
    const std::string truth = f.dir.write("t.txt", r.truth);
    std::string out, err;
    ASSERT_EQ(score(f.base() + " --alignment " + q(f.full) + " --truth " + q(truth), &out, &err),
              0)
        << r.name << err;
    char expected[256];
    snprintf(expected, sizeof expected,
             "truth_pairs_known %lld\ntruth_pairs_recovered %lld\ntruth_node_correctness %f\n",
             r.known, r.recovered, static_cast<double>(r.recovered) / r.known);
    // The truth lines must follow directly after the counts, because both are looked for as one
    // piece of text.
    EXPECT_NE(out.find(counts(4, 5, 4, 3, 0) + expected), std::string::npos) << r.name << out;
    EXPECT_NE(out.find("Truth: " + std::to_string(r.recovered) + " of " +
                       std::to_string(r.known) + " known pairs recovered\n"),
              std::string::npos)
        << r.name << out;
    EXPECT_EQ(err, r.warning) << r.name;
  }
}

// The rows that break off on the second or third line show that the file is checked as a whole,
// and the message has to name the offending vertex or line.
TEST(CliScore, RefusedAlignmentAndTruthFiles) {
  counted_files f;
  struct row {
    const char* name;
    std::string options;
    const char* content;  // written to the file named in the message
    std::string message;  // %s: that file's path
  } rows[] = {
      {"unknown name", "--alignment", "a w\nb q\n", "Unknown vertex name in alignment file: %s: q"},
      {"listed twice", "--alignment", "a w\nb x\na y\n",
       "Vertex listed twice in alignment file: %s: a"},
      {"mapped to twice", "--alignment", "a w\nb w\n",
       "Vertex mapped to twice in alignment file: %s: w"},
      {"one name on a line", "--alignment", "a w\nb\n",
       "Error in alignment file (line = 2): needs two names: %s"},
      {"empty truth", "--truth", "# nothing\n",
       "No pair of the truth file names a node of Network 1 and a node of Network 2 (0 lines "
       "read): %s"},
      {"truth of other networks", "--truth", "p q\nr s\n",
       "No pair of the truth file names a node of Network 1 and a node of Network 2 (2 lines "
       "read): %s"},
      {"no truth file", "--truth", nullptr, "Couldn't open truth file: %s"},
  };
  for (const row& r : rows) {
    // A row without content names a file that is never written, so opening it fails.
    const std::string path = r.content ? f.dir.write("x.txt", r.content) : f.dir.file("none");
    std::string arguments = f.base() + " " + r.options + " " + q(path);
    // A row about the truth file gets the good alignment, so that the truth file is the only thing
    // left to refuse.
    if (r.options != "--alignment") arguments += " --alignment " + q(f.full);
    std::string message = r.message;
    // Each message must hold "%s": without it find gives npos, and replace throws.
    message.replace(message.find("%s"), 2, path);
    std::string out, err;
    EXPECT_EQ(score(arguments, &out, &err), 1) << r.name;
    EXPECT_EQ(err, message + "\n") << r.name;
  }
}

// The node table shows how the degrees relate. Node a has degree 2 but conserved degree 1, because
// a-c goes to w-z, which is no edge. Node c has degree 3, its image z has 2, and b-c and c-d are
// conserved.
TEST(CliScore, OutWritesStatisticsNodeTableAndRunRecord) {
  counted_files f;
  // Pairs that are not listed count as 0. The pair with q names no node of Network 1: it is
  // skipped, and the run record has to say so.
  const std::string sim = f.dir.write("s.pairs", "a w 4\nb x 2\nf t 1\nq w 3\n");
  // The alignment maps a to w but b to x, so one of these two known pairs is recovered.
  const std::string truth = f.dir.write("t.txt", "a w\nb y\n");
  const std::string prefix = f.dir.file("result");
  std::string out, err;
  ASSERT_EQ(score(f.base() + " --alignment " + q(f.full) + " --node-sim-pairs " + q(sim) +
                      " --alpha 0.5 --truth " + q(truth) + " --out " + q(prefix),
                  &out, &err),
            0)
      << err;
  // Scaled by the largest, 4: a-w 1, b-x 0.5, f-t 0.25; the node score is 1.75 / 6.
  EXPECT_EQ(read_file(prefix + "_nodes.tsv"),
            "key\tnode\timage\tsimilarity\tdegree1\tdegree2\tconserved_degree\n"
            "a=w\ta\tw\t1\t2\t2\t1\n"
            "b=x\tb\tx\t0.5\t2\t3\t2\n"
            "c=z\tc\tz\t0\t3\t2\t2\n"
            "d=y\td\ty\t0\t1\t2\t1\n"
            "e=s\te\ts\t0\t1\t1\t1\n"
            "f=t\tf\tt\t0.25\t1\t1\t1\n");
  const std::string stats = read_file(prefix + "_stats.txt");
  // rfind with position 0 matches at the very start only, so the statistics have to open with
  // these two lines.
  EXPECT_EQ(stats.rfind("generation final\nscore ", 0), 0u) << stats;
  EXPECT_NE(stats.find("truth_pairs_known 2\ntruth_pairs_recovered 1\n"), std::string::npos);
  char node_line[64];
  // The node score averages over all six Network 1 nodes, not just the three with a similarity:
  // 1.75 / 6 = 0.291667.
  snprintf(node_line, sizeof node_line, "node_score %f\n", 1.75f / 6);
  EXPECT_NE(stats.find(node_line), std::string::npos) << stats;

  const std::string json = read_file(prefix + "_run.json");
  std::string digest;
  // The expected digest comes from a separate program. Its output starts with 64 hexadecimal
  // digits, followed by the file's name, which is cut off below.
  ASSERT_EQ(run_command("sha256sum " + q(f.net2), &digest), 0);
  // The pieces are looked for one by one, so the order of the record's fields is free. The seed is
  // null for score, and 24 bytes is the size of n2.el, six lines of four characters each. A
  // fixture with other lines needs a new number here.
  for (const std::string& piece :
       {std::string("\"command\": \"score\""), std::string("\"seed\": null"),
        "\"sha256\": \"" + digest.substr(0, 64) + "\"", std::string("\"bytes\": 24"),
        std::string("\"network1\": {\"nodes\": 6, \"edges\": 5}"),
        std::string("\"network2\": {\"nodes\": 7, \"edges\": 6}"),
        std::string("\"truth_pairs_recovered\": 1"), std::string("\"conserved_edges\": 4"),
        std::string("\"lccs_nodes\": 4"), std::string("\"alpha\": 0.5"),
        std::string("\"wall_seconds\": "), std::string("\"processor_seconds\": "),
        std::string("skipped 1 pair naming nodes not in the networks (first: q)"),
        std::string("\"--node-sim-pairs\""), std::string("\"version\": \"")})
    EXPECT_NE(json.find(piece), std::string::npos) << piece << "\n" << json;
  // Valid JSON, checked by a separate parser when there is one.
  if (run_command("command -v python3 >/dev/null") == 0) {
    // Looking for pieces of text would not notice a missing comma or bracket; the parser does.
    // Without python3 the test passes on the pieces alone.
    EXPECT_EQ(run_command("python3 -m json.tool " + q(prefix + "_run.json") + " >/dev/null"), 0);
  }
}
