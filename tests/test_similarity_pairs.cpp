// Similarity pair lists: reading, counts, refusals, and the same results as
// the matrix holding the same values.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "carrier.h"
#include "genetic.h"
#include "graph.h"
#include "polish.h"
#include "support.h"
#include "tavrouimain.h"
#include "utils.h"

using carrier_ptr = test_ptr<carrier>;

namespace {

// Networks of 2 and 3 nodes.
struct tiny {
  // Nodes are numbered in name order, so a and b are 0 and 1 here, and x, y and z are 0, 1 and 2
  // below. The index pairs passed to similarity() rest on this: "b z" in a file is similarity(1,
  // 2).
  test_graph_ptr g1 = make_finished_graph({"a", "b"});
  test_graph_ptr g2 = make_finished_graph({"x", "y", "z"});
};

// One accepted file and all that reading it must give. Expected values lie row by row, the value
// of Network 1 node i and Network 2 node v at i * 3 + v, and a pair the file doesn't list must
// read 0.
struct read_case {
  const char* name;
  const char* content;
  // With by_format a pair list is divided by its largest value, with none it is kept as read.
  // Where the largest is already 1 the division changes nothing, so those cases show the parsing
  // alone.
  similarity_scale scale;
  std::vector<float> expected;  // a-x a-y a-z b-x b-y b-z
  // Compared whole and in order, so a case with no notes also demands that reading adds none.
  std::vector<std::string> notes;
};

TEST(SimilarityPairs, ReadsCountsAndScales) {
  // Worked values: 20 and 80 become 20/80 = 0.25 and 80/80 = 1. A repeated pair keeps its larger
  // value in either order, 0.2 then 0.7 as well as 1 then 0.1. The skipped-pairs note counts lines
  // but names each unknown node once: q stands in two of the three skipped lines and is listed
  // once.
  const std::vector<read_case> cases = {
      {"white space", "a x 0.5\nb y 1\n", similarity_scale::by_format, {0.5f, 0, 0, 0, 1, 0}, {}},
      {"tabs commas quotes comments",
       "# name1 name2 bitscore\n\n\"a\",\"z\",0.25\r\n  # indented comment\nb\ty\t1\n",
       similarity_scale::by_format, {0, 0, 0.25f, 0, 1, 0}, {}},
      {"no line end at the end", "a y 1", similarity_scale::by_format, {0, 1, 0, 0, 0, 0}, {}},
      {"divided by the largest", "a x 20\nb z 80\n", similarity_scale::by_format,
       {0.25f, 0, 0, 0, 0, 1}, {}},
      {"kept as read",
       "a x 20\nb z 80\n",
       similarity_scale::none,
       {20, 0, 0, 0, 0, 80},
       {"node similarities reach 80.000000, above 1: they dominate the edge measure in the "
        "blend (divide them by the largest with node-sim-scale max)"}},
      {"negative zero", "a x -0\nb y 1\n", similarity_scale::by_format, {0, 0, 0, 0, 1, 0}, {}},
      {"unknown names skipped and counted",
       "a x 1\nq x 1\nb zz 1\nq r 1\nb y 0.5\n",
       similarity_scale::by_format,
       {1, 0, 0, 0, 0.5f, 0},
       {"skipped 3 pairs naming nodes not in the networks (first: q, zz, r)"}},
      {"a pair twice keeps the larger",
       "a x 0.2\na x 0.7\nb y 1\nb y 0.1\n",
       similarity_scale::by_format,
       {0.7f, 0, 0, 0, 1, 0},
       {"2 pairs listed more than once in the similarity pairs file: each keeps its largest "
        "value"}},
      // An ortholog list as it comes: two names a line, each pair 1.
      {"two names a line",
       "# orthologues\na x\nb\tz\nq r\n",
       similarity_scale::by_format,
       {1, 0, 0, 0, 0, 1},
       {"the similarity pairs file has two names a line and no values (3 pairs, an ortholog "
        "list): each listed pair has similarity 1",
        "skipped 1 pair naming nodes not in the networks (first: q, r)"}},
      {"two names a line, Network 2 first", "y a\nz b\n", similarity_scale::none,
       {0, 1, 0, 0, 0, 1},
       {"the similarity pairs file has two names a line and no values (2 pairs, an ortholog "
        "list): each listed pair has similarity 1",
        "the similarity pairs file lists Network 2 names first (2 pairs match that way, 0 as "
        "given): read with its two name columns swapped"}},
      {"Network 2 names first",
       "x a 1\ny b 0.5\nz q 1\n",
       similarity_scale::by_format,
       {1, 0, 0, 0, 0.5f, 0},
       {"the similarity pairs file lists Network 2 names first (2 pairs match that way, 0 as "
        "given): read with its two name columns swapped",
        "skipped 1 pair naming nodes not in the networks (first: q)"}},
  };
  tiny net;
  temp_dir dir;
  for (const read_case& c : cases) {
    // Each case overwrites the same file, so a case depends on nothing an earlier one wrote.
    const std::string path = dir.write("s.pairs", c.content);
    // Declared outside the lambda so that the checks below can reach the carrier once error_of has
    // returned the message of a failed creation.
    carrier* context = nullptr;
    const std::string error = error_of([&] {
      similarity_options o;
      o.scale = c.scale;
      context = carrier_create(net.g1.get(), net.g2.get(), 2, 0.5f, path.c_str(), o);
    });
    ASSERT_EQ(error, "") << c.name;
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(context->has_node_scores, 1);
    // A pair list counts as node scores but fills no matrix: values must be read through
    // similarity(), and code that indexes node_scores directly would meet a null pointer here.
    EXPECT_EQ(context->node_scores, nullptr) << c.name;
    std::vector<float> got;
    for (int i = 0; i < 2; ++i)
      for (int v = 0; v < 3; ++v) got.push_back(context->similarity(i, v));
    // Exact float comparison, in which -0 equals 0. The negative zero case therefore shows that -0
    // isn't refused as a negative number, not which sign is stored.
    EXPECT_EQ(got, c.expected) << c.name;
    EXPECT_EQ(context->notes, c.notes) << c.name;
    carrier_delete(context);
  }
}

TEST(SimilarityPairs, Refusals) {
  struct refusal {
    const char* name;
    const char* content;  // null: no such file
    const char* message;  // %s: the path
  };
  const std::vector<refusal> cases = {
      {"no such file", nullptr, "Couldn't open similarity pairs file: %s"},
      {"one name", "a x 1\nb\n", "Error in similarity pairs file (line = 2): needs two names and a value: %s"},
      // The first line tells whether the list has values; every line then agrees.
      {"value after a line without", "a x\nb y 0.5\n",
       "Error in similarity pairs file (line = 2): three fields, but line 1 has two: a pair "
       "list gives a value on every line or on none: %s"},
      {"no value after a line with one", "a x 0.5\nb y\n",
       "Error in similarity pairs file (line = 2): needs two names and a value: %s"},
      {"one name in a list without values", "a x\nb\n",
       "Error in similarity pairs file (line = 2): needs two names: %s"},
      {"word for a value", "# c\na x high\n",
       "Error in similarity pairs file (line = 2): needs two names and a value: %s"},
      {"number with junk", "a x 0.5q\n",
       "Error in similarity pairs file (line = 1): needs two names and a value: %s"},
      {"not finite", "a x inf\n", "Error in similarity pairs file (line = 1): needs two names and a value: %s"},
      {"not a number", "a x nan\n", "Error in similarity pairs file (line = 1): needs two names and a value: %s"},
      {"negative", "a x 1\n\nb y -0.5\n", "Disallowed negative number in similarity pairs file (line = 3): %s"},
      {"nothing matches", "p q 1\nr s 2\n",
       "No pair of the similarity pairs file names a node of Network 1 and a node of Network 2 "
       "(2 lines read): %s"},
      {"empty", "# only a comment\n",
       "No pair of the similarity pairs file names a node of Network 1 and a node of Network 2 "
       "(0 lines read): %s"},
  };
  tiny net;
  temp_dir dir;
  for (const refusal& c : cases) {
    // For a null content only a path is formed and nothing is written there, so opening it must
    // fail.
    const std::string path = c.content ? dir.write("s.pairs", c.content) : dir.file("none.pairs");
    carrier* context = nullptr;
    const std::string error = error_of(
        [&] { context = carrier_create(net.g1.get(), net.g2.get(), 2, 0.5f, path.c_str()); });
    std::string expected = c.message;
    // The path is put in by hand, at the first %s. Each message must hold one: without it find()
    // gives npos and replace() throws std::out_of_range.
    expected.replace(expected.find("%s"), 2, path);
    EXPECT_EQ(error, expected) << c.name;
    // Still null because the error leaves carrier_create before the assignment is made.
    EXPECT_EQ(context, nullptr) << c.name;
  }
  // A field longer than any name could be stops the reading at once.
  const std::string path = dir.write("long.pairs", "a x 1\nb " + std::string(70000, 'y') + " 1\n");
  EXPECT_EQ(error_of([&] { carrier_create(net.g1.get(), net.g2.get(), 2, 0.5f, path.c_str()); }),
            "Error in similarity pairs file (line = 2): a field longer than 65536 bytes: " + path);
  // A NUL byte inside a value is not read as the number before it.
  const std::string nul = dir.write("nul.pairs", std::string("a x 1\nb y 0.5\0junk\n", 19));
  // The length 19 given above is 6 for the first line, 7 for "b y 0.5", 1 for the NUL and 5 for
  // "junk" with its line feed. Without it the string would end at the NUL and the file would be a
  // valid list.
  EXPECT_EQ(error_of([&] { carrier_create(net.g1.get(), net.g2.get(), 2, 0.5f, nul.c_str()); }),
            "Error in similarity pairs file (line = 2): needs two names and a value: " + nul);
}

TEST(SimilarityPairs, FormatChosenByNameOrAskedFor) {
  struct name_case {
    const char* path;
    bool pairs;
  } cases[] = {{"s.pairs", true},  {"s.pairs.gz", true}, {"dir.pairs/s.txt", false},
               {"s.PAIRS", false}, {"s.pairs.txt", false}, {"s.csv", false}};
  // The ending is matched with case, on the file's own name and with .gz allowed after it. A
  // folder called dir.pairs doesn't make the s.txt inside it a pair list.
  for (const name_case& c : cases) EXPECT_EQ(similarity_path_is_pairs(c.path), c.pairs) << c.path;

  // Asked for, a name without the ending is read as a pair list too.
  tiny net;
  temp_dir dir;
  const std::string path = dir.write("s.txt", "b z 3\n");
  similarity_options o;
  o.format = similarity_format::pairs;
  carrier_ptr context(carrier_create(net.g1.get(), net.g2.get(), 2, 0.5f, path.c_str(), o));
  ASSERT_NE(context->sparse, nullptr);
  // The only value is also the largest, so it is scaled to 3/3 = 1.
  EXPECT_EQ(context->similarity(1, 2), 1.0f);
  EXPECT_EQ(context->similarity(0, 2), 0.0f);

  // The ending with .gz: a compressed list, read by name.
  const std::string plain = dir.write("z.pairs", "a y 2\nb x 4\n");
  // gzip replaces z.pairs by z.pairs.gz, so the reader can't fall back on the plain file.
  ASSERT_EQ(run_command("gzip '" + plain + "'"), 0);
  carrier_ptr zipped(
      carrier_create(net.g1.get(), net.g2.get(), 2, 0.5f, (plain + ".gz").c_str()));
  ASSERT_NE(zipped->sparse, nullptr);
  // The largest value is 4: a-y gives 2/4 = 0.5 and b-x gives 4/4 = 1.
  EXPECT_EQ(zipped->similarity(0, 1), 0.5f);
  EXPECT_EQ(zipped->similarity(1, 0), 1.0f);
}

TEST(SimilarityPairs, MatrixValuesAboveOneWarnAndCanBeScaled) {
  tiny net;
  temp_dir dir;
  const std::string path = dir.write("m.txt", "2 3\n0 1 2\n3 4 8\n");
  // With the default options a matrix isn't divided by its largest value, unlike a pair list, and
  // large values only bring a note.
  carrier_ptr kept(carrier_create(net.g1.get(), net.g2.get(), 2, 0.5f, path.c_str()));
  // The matrix is stored row by row with three columns, so index 5 is row 1, column 2: the 8.
  EXPECT_EQ(kept->node_scores[5], 8.0f);
  ASSERT_EQ(kept->notes.size(), 1u);
  EXPECT_NE(kept->notes[0].find("node similarities reach 8.000000, above 1"), std::string::npos);
  similarity_options o;
  o.scale = similarity_scale::max;
  carrier_ptr scaled(carrier_create(net.g1.get(), net.g2.get(), 2, 0.5f, path.c_str(), o));
  // 1/8 = 0.125, exact in a float. Once scaled no value is above 1, so the note is gone too.
  EXPECT_EQ(scaled->node_scores[1], 0.125f);
  EXPECT_EQ(scaled->node_scores[5], 1.0f);
  EXPECT_TRUE(scaled->notes.empty());
}

// Many pairs in one row and none in others: every stored pair is found,
// every other pair reads 0, whatever the probing has to walk over.
TEST(SimilarityPairs, CrowdedAndEmptyRows) {
  std::vector<named_pairs::pair> pairs;
  // Row 1 gets 334 pairs, at columns 0, 3, up to 999. Each value is 1 + v, different for every
  // column, so a lookup that stops at another pair's slot gives a wrong number.
  for (int v = 0; v < 1000; v += 3) pairs.push_back({1, v, 1.0f + v});
  // Column 999 is also in row 1, with value 1000, so a lookup that mixed up the rows would show
  // here.
  pairs.push_back({3, 999, 0.5f});
  // Starts at -1 so that the 0 checked below must have been written by the build.
  long long repeated = -1;
  std::unique_ptr<sparse_similarity> s(sparse_similarity_build(5, 1000, pairs, &repeated));
  EXPECT_EQ(repeated, 0);
  EXPECT_EQ(s->pairs, pairs.size());
  for (int i = 0; i < 5; ++i)
    for (int v = 0; v < 1000; ++v) {
      const float expected = i == 1 && v % 3 == 0 ? 1.0f + v : i == 3 && v == 999 ? 0.5f : 0.0f;
      ASSERT_EQ(s->lookup(i, v), expected) << i << " " << v;
    }
  // With 335 pairs this allows 1340 slots, against the 5000 cells of a full 5 by 1000 matrix:
  // memory must follow the pairs, not the network sizes.
  EXPECT_LE(s->slots.size(), 4 * pairs.size());
}

// Same values as a matrix and as a pair list: the same scores, the same
// polish and the same run files for one seed.
struct twin_files {
  // Declared before the paths because the constructor writes both files into this pair's own
  // folder.
  small_pair net{12, 15};
  std::string matrix, pairs;
  twin_files() {
    std::string m = "12 15\n", p = "# the same values as the matrix\n";
    unsigned state = 5;
    for (int i = 0; i < 12; ++i) {
      for (int v = 0; v < 15; ++v) {
        // Unsigned arithmetic wraps around by definition, so the sequence, and with it both files,
        // is the same in each run.
        state = state * 1103515245u + 12345u;
        // Mostly zero, like real lists; the largest value is 1 so that
        // dividing by it changes nothing.
        const int k = static_cast<int>((state >> 16) % 8);
        // k from 0 to 4 gives zero, 5 to 7 give 0.625, 0.75 and 0.875. Eighths are exact in a
        // float and in the six decimals std::to_string prints, so both files carry identical
        // values and the tests can compare results exactly.
        const float value = i == 0 && v == 0 ? 1.0f : k < 5 ? 0.0f : k / 8.0f;
        m += std::to_string(value) + (v + 1 < 15 ? " " : "\n");
        // Network 1 node i is the i-th in name order, as is node v of Network 2.
        if (value > 0)
          p += std::string(graph_find_vertex_name(net.g1.get(), i)) + "\t" +
               graph_find_vertex_name(net.g2.get(), v) + "\t" + std::to_string(value) + "\n";
      }
    }
    matrix = net.dir.write("sim.txt", m);
    pairs = net.dir.write("sim.pairs", p);
  }
};

TEST(SimilarityPairs, SameResultsAsTheMatrix) {
  twin_files f;
  carrier_ptr dense(carrier_create(f.net.g1.get(), f.net.g2.get(), 2, 0.4f, f.matrix.c_str()));
  carrier_ptr sparse(carrier_create(f.net.g1.get(), f.net.g2.get(), 2, 0.4f, f.pairs.c_str()));
  ASSERT_NE(sparse->sparse, nullptr);
  // Guards against a list so short that the comparisons below would say little.
  ASSERT_GT(sparse->sparse->pairs, 20u);
  std::unique_ptr<compute_aux_space, void (*)(compute_aux_space*)> space(
      compute_aux_space_malloc(f.net.g1.get(), f.net.g2.get()), compute_aux_space_delete);
  tv_srand(3);
  int nonzero = 0;
  for (int k = 0; k < 50; ++k) {
    std::unique_ptr<alignment, void (*)(alignment*)> a(
        alignment_calloc(f.net.g1.get(), f.net.g2.get()), alignment_delete);
    alignment_randomize(a.get());
    alignment_compute(a.get(), dense.get(), space.get());
    // Copied out because the next call computes the same alignment again and overwrites its
    // scores.
    const float dense_score = a->score, dense_node = a->node_score;
    alignment_compute(a.get(), sparse.get(), space.get());
    ASSERT_EQ(a->score, dense_score);
    ASSERT_EQ(a->node_score, dense_node);
    nonzero += dense_node > 0;
  }
  // Two zero node scores would agree whatever the lookup did, so more than 40 of the 50 random
  // alignments must touch a listed pair.
  EXPECT_GT(nonzero, 40);

  auto polished = [&](const carrier* context) {
    std::unique_ptr<alignment, void (*)(alignment*)> a(
        alignment_calloc(f.net.g1.get(), f.net.g2.get()), alignment_delete);
    // Seeded inside the lambda, so both calls polish the same random start. Seeding once outside
    // would give the second call another alignment.
    tv_srand(9);
    alignment_randomize(a.get());
    polish_options o;
    o.iterations = 20000;
    o.seed = 4;
    polish_alignment(a.get(), context, o);
    return a->perm->values;
  };
  EXPECT_EQ(polished(dense.get()), polished(sparse.get()));

  auto run = [&](const std::string& similarity, const std::string& name) {
    // A prefix for each run keeps the second from overwriting the files of the first.
    const std::string prefix = f.net.dir.file(name);
    run_options o;
    o.seed = 17;
    o.polish_iterations = 2000;
    run_simulation(f.net.path1.c_str(), f.net.path2.c_str(), nullptr, prefix.c_str(), 2, 20, 10,
                   15, 5, 0.4f, similarity.c_str(), 2, o);
    std::vector<std::string> files;
    // These files are compared whole, so they must not mention the output prefix or the similarity
    // path, which differ between the two runs.
    for (const char* end : {"_final_stats.txt", "_final_alignment.txt", "_final_visualize.sif",
                            "_stats.txt"})
      files.push_back(read_file(prefix + end));
    return files;
  };
  EXPECT_EQ(run(f.matrix, "dense"), run(f.pairs, "sparse"));
}

}  // namespace

namespace {

// Quotes a path for the shell, so that one with spaces stays a single argument.
std::string q(const std::string& path) { return "'" + path + "'"; }

TEST(SimilarityPairsCommandLine, EachCommandTakesAPairList) {
  twin_files f;
  const std::string cli = std::string("'") + TAVRO_CLI_PATH + "' ";
  const std::string nets = " --net1 " + q(f.net.path1) + " --net2 " + q(f.net.path2);
  // The name doesn't end in .pairs, so it is the --node-sim-pairs option that makes the commands
  // read it as a pair list.
  const std::string plain = f.net.dir.write("sim.txt.list", read_file(f.pairs));
  const std::string align = cli + "align --quiet --seed 3 --pop-size 10 --generations 4 " +
                            "--threads 1 --out-dir " + q(f.net.dir.path) + nets;
  struct row {
    std::string command;
    // Options that conflict or have a bad value end with 2, a file that can't be read as a pair
    // list with 1.
    int status;
    const char* in_err;  // expected in standard error
  } rows[] = {
      {align + " --prefix a --node-sim-pairs " + q(plain) + " --alpha 0.3", 0, ""},
      {align + " --prefix b --node-sim-pairs " + q(plain) + " --node-sim-scale none --alpha 0.3", 0, ""},
      {align + " --prefix c --node-sim-pairs " + q(plain) + " --node-sim " + q(f.matrix), 2,
       "excludes"},
      {align + " --prefix d --node-sim-pairs " + q(plain) + " --node-sim-scale half", 2,
       "--node-sim-scale"},
      // A matrix given as a pair list: its header reads as two names without a value,
      // and its first row then has too many fields.
      {align + " --prefix e --node-sim-pairs " + q(f.matrix), 1,
       "Error in similarity pairs file (line = 2): three fields, but line 1 has two"},
      {cli + "polish --iterations 100 --random-start --seed 2 --threads 1 --out " +
           q(f.net.dir.file("p.align")) + nets + " --node-sim-pairs " + q(plain),
       0, ""},
  };
  // Each align row has a prefix of its own, so the alignments of rows a and b both remain for the
  // comparison after the loop.
  for (const row& r : rows) {
    std::string out, err;
    EXPECT_EQ(run_command(r.command, &out, &err), r.status) << r.command << "\n" << err;
    EXPECT_NE(err.find(r.in_err), std::string::npos) << r.command << "\n" << err;
  }
  // The pair list's values already reach 1 at most: dividing by the largest
  // changes nothing, so both runs wrote the same alignment.
  EXPECT_EQ(read_file(f.net.dir.file("a_final_alignment.txt")),
            read_file(f.net.dir.file("b_final_alignment.txt")));
}

}  // namespace
