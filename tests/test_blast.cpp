// BLAST tabular output as node similarity: told by its content, ids with
// database prefixes, the best of repeated HSPs, the scales, refusals; and
// pair lists that hold more columns than are read say so.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "blast.h"
#include "carrier.h"
#include "graph.h"
#include "support.h"

namespace {

// Three tests share this outfmt 7 file, and their expected counts and scores are tied to its rows:
// 5 hits, of which 1 names a protein outside the networks and 1 repeats a pair, leaving 3 pairs. A
// changed row needs new numbers below.
const std::string kHits = std::string(TAVRO_SOURCE_DIR) + "/tests/fixtures/go/hits.blast";

// Vertex i takes the i-th name, so lookup(1, 1) below asks for A2 with B2 and lookup(0, 2) for A1
// with B3. Names alone matter here, hence no edges.
struct networks {
  test_graph_ptr g1 = make_finished_graph({"A1", "A2", "A3", "A4"});
  test_graph_ptr g2 = make_finished_graph({"B1", "B2", "B3", "B4", "B5"});
};

// One hit in the twelve default columns, with the E-value 0.0 and the bitscore 612 last. Both ids
// carry database prefixes, so the row also needs the id matching to reach A1 and B1.
const char* const kRow6 = "sp|A1|P53_HUMAN\tsp|B1|P53_MOUSE\t77.84\t393\t82\t2\t1\t393\t1\t390\t0.0\t612\n";

TEST(Blast, ToldByItsContent) {
  temp_dir dir;
  struct content_case {
    const char* name;
    std::string content;
    bool blast;
  };
  // Two cases are near misses with twelve TAB-separated columns: one has the word x where the
  // percent identity belongs, the other an identity of 101. Counting columns alone would take both
  // for BLAST output.
  const std::vector<content_case> cases = {
      {"outfmt 7", read_file(kHits), true},
      {"outfmt 6", kRow6, true},
      {"DIAMOND's comment", "# DIAMOND v2.1\n" + std::string(kRow6), true},
      {"a pair list", "A1 B1 0.5\nA2 B2 1\n", false},
      {"a pair list of tabs and 12 columns of names", "A1\tB1\tx\t1\t1\t1\t1\t1\t1\t1\t1\t1\n", false},
      {"a plain matrix", "2 3\n0.1 0.2 0.3\n0.4 0.5 0.6\n", false},
      {"a percent identity above 100", "q\ts\t101\t393\t82\t2\t1\t393\t1\t390\t0.0\t612\n", false},
      {"empty", "", false},
  };
  // Each case overwrites the same file "f", whose name has no extension, so nothing but the
  // content can decide the answer.
  for (const content_case& c : cases)
    EXPECT_EQ(blast_file_is(dir.write("f", c.content).c_str()), c.blast) << c.name;
  EXPECT_TRUE(blast_file_is(dir.write_gz("f.gz", kRow6).c_str()));
}

TEST(Blast, MatchesPrefixedIdsToNodeNames) {
  test_graph_ptr g = make_finished_graph({"P04637", "NP_000537", "TP53_HUMAN", "X.1"});
  // The number is the vertex index in the list above, -1 when nothing matches. Any field of a
  // prefixed id may hold the name: the third in the tr case, the fourth in the gi case. A numeric
  // version such as .3 is dropped to find NP_000537, but .x is not a version, so P04637.x finds
  // nothing.
  const std::vector<std::pair<std::string, int>> cases = {
      {"P04637", 0},
      {"sp|P04637|P53_HUMAN", 0},
      {"tr|Q00000|TP53_HUMAN", 2},
      {"ref|NP_000537.3|", 1},
      {"gi|120407068|ref|NP_000537.3|", 1},
      {"NP_000537.3", 1},
      {"X.1", 3},  // a name that ends in a version is found whole
      {"sp|Q99999|ZN_HUMAN", -1},
      {"P04637.x", -1},
  };
  for (const auto& [id, node] : cases) EXPECT_EQ(blast_find_node(g.get(), id), node) << id;
}

TEST(Blast, KeepsTheBestHitOfEachPairOnEachScale) {
  const networks n;
  struct scale_case {
    similarity_scale scale;
    float a1b1, a1b3, a2b2;
  };
  // On the max scale each bitscore is divided by 612, that of A1 with B1: A2 with B2 gets 306 /
  // 612 = 0.5 and A1 with B3 gets 45.1 / 612, about 0.074. by_format gives the same values for
  // BLAST input, and none keeps the raw bitscores. By E-value, 2e-05 becomes 4.699 / 180, about
  // 0.026.
  const std::vector<scale_case> cases = {
      {similarity_scale::by_format, 1.0f, 45.1f / 612, 0.5f},
      {similarity_scale::max, 1.0f, 45.1f / 612, 0.5f},
      {similarity_scale::none, 612, 45.1f, 306},
      // E = 0.0 is the cap itself; 2e-05 and 1e-50 by -log10(E) / 180.
      {similarity_scale::evalue, 1.0f, static_cast<float>(-std::log10(2e-5) / 180),
       static_cast<float>(50.0 / 180)},
  };
  for (const scale_case& c : cases) {
    std::vector<std::string> notes;
    std::string summary;
    // The reader returns an owning raw pointer; holding it here frees the table in each round,
    // also when the ASSERT below leaves the test early.
    std::unique_ptr<sparse_similarity> s(
        blast_similarity_read(kHits.c_str(), n.g1.get(), n.g2.get(), c.scale, &notes, &summary));
    EXPECT_EQ(s->pairs, 3u);
    EXPECT_FLOAT_EQ(s->lookup(0, 0), c.a1b1);
    EXPECT_FLOAT_EQ(s->lookup(0, 2), c.a1b3);
    EXPECT_FLOAT_EQ(s->lookup(1, 1), c.a2b2);
    // A pair without a hit, here A4 with B4, reads as 0 and is no error.
    EXPECT_EQ(s->lookup(3, 3), 0.0f);
    // This must be an ASSERT, because the next line indexes the first note.
    ASSERT_GE(notes.size(), 1u);
    EXPECT_EQ(notes[0], "skipped 1 hit naming proteins not in the networks (first: sp|Q99999|ZN_HUMAN)");
    // The first 60 characters hold the counts; the rest of the summary is left free.
    EXPECT_EQ(summary.substr(0, 60), "BLAST tabular: 5 hits, 3 pairs of the networks (1 repeated h");
  }
}

TEST(Blast, ReadsOtherColumnOrdersAndSwappedQueries) {
  const networks n;
  temp_dir dir;
  // -outfmt "7 sseqid qseqid bitscore evalue": subject first, queries of
  // Network 2.
  const std::string path = dir.write(
      "reordered.tsv",
      "# Fields: subject acc.ver, query acc.ver, bit score, evalue\nA1\tB1\t100\t1e-20\nA2\tB2\t50\t1e-5\nA2\tB2\t80\t1e-9\n");
  std::vector<std::string> notes;
  std::string summary;
  std::unique_ptr<sparse_similarity> s(blast_similarity_read(
      path.c_str(), n.g1.get(), n.g2.get(), similarity_scale::max, &notes, &summary));
  EXPECT_FLOAT_EQ(s->lookup(0, 0), 1.0f);
  // A2 with B2 appears twice, with bitscores 50 and 80. The better one is kept and divided by the
  // file's highest, 80 / 100 = 0.8. The lookup still takes the Network 1 vertex first although the
  // queries were of Network 2.
  EXPECT_FLOAT_EQ(s->lookup(1, 1), 0.8f);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0],
            "the BLAST file's queries are Network 2 proteins (3 hits match that way, 0 as "
            "given): read with query and subject swapped");
}

TEST(Blast, RefusesDamagedLines) {
  const networks n;
  temp_dir dir;
  struct refusal {
    const char* name;
    std::string content, message;
  };
  const std::vector<refusal> cases = {
      {"short line", std::string(kRow6) + "A2\tB2\t50\t100\n",
       "Error in BLAST file (line = 2): 4 TAB-separated columns, needs 12 (qseqid sseqid pident "
       "length mismatch gapopen qstart qend sstart send evalue bitscore): "},
      {"a word for the E-value", "A2\tB2\t50\t100\t1\t1\t1\t1\t1\t1\tsmall\t40\n",
       "Error in BLAST file (line = 1): the E-value and bitscore must be numbers of at least 0: "},
      {"a negative bitscore", "A2\tB2\t50\t100\t1\t1\t1\t1\t1\t1\t1e-5\t-40\n",
       "Error in BLAST file (line = 1): the E-value and bitscore must be numbers of at least 0: "},
      {"Fields without bit score", "# Fields: query acc.ver, subject acc.ver, evalue\n",
       "Error in BLAST file (line = 1): the Fields line names no query, subject, evalue or bit "
       "score column: "},
      {"no hit of the networks", "q\ts\t50\t100\t1\t1\t1\t1\t1\t1\t1e-5\t40\n",
       "No hit of the BLAST file names a protein of Network 1 and one of Network 2 (1 hits "
       "read): "},
  };
  for (const refusal& c : cases) {
    const std::string path = dir.write("bad.blast", c.content);
    std::vector<std::string> notes;
    std::string summary;
    // The delete matters only if the reader accepts a damaged file: the table is then freed and
    // the empty error text fails the comparison.
    EXPECT_EQ(error_of([&] {
                delete blast_similarity_read(path.c_str(), n.g1.get(), n.g2.get(),
                                             similarity_scale::max, &notes, &summary);
              }),
              c.message + path)
        << c.name;
  }
}

TEST(Blast, AcceptedWhereverPairListsAreAndWiderListsSaySo) {
  const networks n;
  temp_dir dir;
  // By content: a pair list option, a name the matrix rule would read, gzip.
  const std::string copy = dir.write("hits.txt", read_file(kHits));
  const std::string gz = dir.write_gz("hits.gz", read_file(kHits));
  for (const std::string& path : {kHits, copy, gz})
    for (similarity_format format : {similarity_format::by_name, similarity_format::pairs}) {
      similarity_options o;
      o.format = format;
      test_ptr<carrier> c(carrier_create(n.g1.get(), n.g2.get(), 2, 0.5f, path.c_str(), o));
      ASSERT_TRUE(c->sparse) << path;
      // A2 with B2 has the scaled score 306 / 612 = 0.5, so this also shows that the file was read
      // as BLAST hits and not as names with the third column as value.
      EXPECT_FLOAT_EQ(c->similarity(1, 1), 0.5f) << path;
    }
  // A pair list of four columns reads three and says so with the line.
  const std::string wide = dir.write("wide.pairs", "A1 B1 0.5\nA2 B2 1 0.3\nA3 B3 0.2 0.1 9\n");
  test_ptr<carrier> c(carrier_create(n.g1.get(), n.g2.get(), 2, 0.5f, wide.c_str(), {}));
  ASSERT_EQ(c->notes.size(), 1u);
  EXPECT_EQ(c->notes[0],
            "the similarity pairs file has 2 lines of more fields than two names and a value "
            "(line 2: 4 fields): only the first are read");
  EXPECT_FLOAT_EQ(c->similarity(1, 1), 1.0f);
  // E-values are BLAST's only.
  similarity_options by_evalue;
  by_evalue.scale = similarity_scale::evalue;
  EXPECT_EQ(error_of([&] { carrier_delete(carrier_create(n.g1.get(), n.g2.get(), 2, 0.5f, wide.c_str(), by_evalue)); }),
            "The similarity file is not BLAST tabular output, so it has no E-values to scale "
            "(node-sim-scale evalue): " + wide);
}

}  // namespace
