// The database downloads read as they come (tests/fixtures/downloads, made
// up after the published layouts): what each reader keeps and drops, by
// reason, for the identifier, type, organism and score asked; how a file's
// format is told; and the edge list's warnings and refusals.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "graph.h"
#include "graph_formats.h"
#include "support.h"

namespace {

// Ends in a slash, so a fixture's file name is appended to it directly.
const std::string kDownloads = std::string(TAVRO_SOURCE_DIR) + "/tests/fixtures/downloads/";

using dropped_list = std::vector<std::pair<std::string, long long>>;

// One reading of a fixture and everything it must give. The rows further down are
// brace-initialised by position, so a field added or moved here must be added or moved in each of
// them.
struct download_case {
  const char* label;
  const char* file;
  // What is asked of the reader. Several cases read the same file and differ only here, so their
  // counts can be compared with one another.
  network_read_options options;
  const char* format;
  // Data rows seen in the file and rows left after the choices; the difference must be covered
  // exactly by the counts in dropped.
  long long rows, kept;
  // Compared as a whole vector, so the wording of a reason, its count and the order of the reasons
  // all matter. A reason that dropped no row must be absent, not listed with 0.
  dropped_list dropped;
  // The network after merging, which is why edges can be far below kept. The STRING fixture lists
  // links twice: 38 kept rows become 19 edges and 19 merged repeats.
  int vertices, edges, merged, self_loops;
  // Left empty in the cases that ask for one organism by number, since the reading then reports no
  // taxa; with kTaxonAll or no taxon asked they are expected.
  std::vector<long long> taxa;  // the kept rows' taxa, most frequent first
};

// GoogleTest prints a parameter through this operator; without it a failure would show the raw
// bytes of the struct instead of the label.
std::ostream& operator<<(std::ostream& out, const download_case& c) { return out << c.label; }

// Builds the options of a case; whatever is left out means "the reader's own default". That is not
// the same as no filter: with taxon 0 the rat file still loses its one row of another organism,
// and with min_score -1 STRING links are still cut at 700. To keep every organism a case must pass
// kTaxonAll.
network_read_options with(const char* identifier, const char* type = "physical",
                          long long taxon = 0, int min_score = -1) {
  network_read_options o;
  o.identifier = identifier;
  o.interaction_type = type;
  o.taxon = taxon;
  o.min_score = min_score;
  return o;
}

// Reads a network while holding back what the reader prints, and hands the text over through
// console if asked. On a failed read it records a test failure and returns an empty pointer, so
// callers assert on the result before using it. GoogleTest allows only one capture of stdout at a
// time: don't call this with one already open.
test_graph_ptr read_quietly(const std::string& path, const network_read_options& options,
                            std::string* console = nullptr) {
  graph* g = nullptr;
  testing::internal::CaptureStdout();
  // The lambda stores the graph in g outside it, because error_of itself returns only the error
  // text, which is empty when nothing went wrong.
  const std::string error = error_of([&] { g = graph_read(path.c_str(), options); });
  // The capture ends before the check below, so that a failure message is not swallowed with the
  // reader's output.
  const std::string out = testing::internal::GetCapturedStdout();
  if (console) *console = out;
  // EXPECT and not ASSERT: the ASSERT macros return without a value and can't be used in a
  // function that returns one.
  EXPECT_EQ(error, "") << path;
  // From here the smart pointer owns the graph; g is still null if the read failed.
  return test_graph_ptr(g);
}

// Adds nothing to the base class; TEST_P needs a named fixture to attach the table of cases to.
class DownloadRead : public testing::TestWithParam<download_case> {};

// Each case is read from the fixture, from its gzipped copy and from that
// copy under the plain name: the same network and the same counts.
TEST_P(DownloadRead, KeepsAndDropsByReason) {
  const download_case& c = GetParam();
  const std::string plain = read_file(kDownloads + c.file);
  temp_dir dir;
  // The copies keep the fixture's own name, with or without .gz, because the name takes part in
  // telling the format. The third copy holds gzip data under a name that doesn't say so, so the
  // reader has to notice it from the content.
  for (const std::string& path : {kDownloads + c.file, dir.write_gz(std::string(c.file) + ".gz", plain),
                                  dir.write(c.file, gzip(plain))}) {
    // Names the copy being read in any failure, as the same checks run three times.
    SCOPED_TRACE(path);
    std::string console;
    test_graph_ptr g = read_quietly(path, c.options, &console);
    // Stops the test here on a failed read, since everything below goes through g.
    ASSERT_TRUE(g);
    const network_reading& r = g->reading;
    EXPECT_EQ(r.format, c.format);
    EXPECT_EQ(r.rows, c.rows);
    EXPECT_EQ(r.kept, c.kept);
    EXPECT_EQ(r.dropped, c.dropped);
    EXPECT_EQ(g->n_vertices, c.vertices);
    EXPECT_EQ(g->n_edges, c.edges);
    EXPECT_EQ(g->n_merged_duplicates, c.merged);
    EXPECT_EQ(g->n_dropped_self_loops, c.self_loops);
    std::vector<long long> taxa;
    // Only the taxon numbers are compared, so their order by frequency is checked but not their
    // counts.
    for (const auto& t : r.taxa) taxa.push_back(t.first);
    EXPECT_EQ(taxa, c.taxa);
    // Every kept row is a pair, a merged repeat or a dropped self-loop.
    EXPECT_EQ(r.kept, c.edges + c.merged + c.self_loops);
    // A row is counted under one reason only, the first that applies, so the sums close: for the
    // TAB 3.0 defaults 76 rows = 43 kept + 30 genetic + 3 without an Entrez Gene id.
    long long dropped = 0;
    for (const auto& d : r.dropped) dropped += d.second;
    EXPECT_EQ(r.rows, r.kept + dropped);
    // The summary must stand on a line of its own, indented by two spaces; the newlines on both
    // sides rule out a match inside a longer line.
    EXPECT_NE(console.find("\n  " + network_reading_text(r) + "\n"), std::string::npos) << console;
  }
}

// The reason given when physical rows are asked for; a case that asks for genetic ones expects
// "physical" as the reason instead.
const char* const kGenetic = "genetic";
const char* const kNoEntrez = "without an Entrez Gene id";
const std::string kOtherThanHuman = "of other organisms than 9606";

// The counts show the order of the filters. For TAB 3.0 limited to human, 30 of 76 rows go by
// type, 20 of the other 46 by organism and 2 of the last 26 for want of an id, which leaves 24.
// For STRING an organism asked for is applied before the score (4 + 38 dropped), but the default
// one after it: at 400, 22 rows fall by score and only 2 by organism. Labels become test names, so
// they must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, DownloadRead,
    testing::Values(
        download_case{"biogrid_tab3_defaults", "BIOGRID-made-up.tab3.txt", with(""),
                      "BioGRID TAB 3.0", 76, 43, {{kGenetic, 30}, {kNoEntrez, 3}}, 35, 39, 1, 3,
                      {9606, 10090}},
        download_case{"biogrid_tab3_human", "BIOGRID-made-up.tab3.txt", with("entrez", "physical", 9606),
                      "BioGRID TAB 3.0", 76, 24,
                      {{kGenetic, 30}, {kOtherThanHuman, 20}, {kNoEntrez, 2}}, 22, 21, 1, 2, {}},
        download_case{"biogrid_tab3_symbols", "BIOGRID-made-up.tab3.txt", with("symbol"),
                      "BioGRID TAB 3.0", 76, 46, {{kGenetic, 30}}, 37, 42, 1, 3, {9606, 10090}},
        download_case{"biogrid_tab3_uniprot_trembl_fills_in", "BIOGRID-made-up.tab3.txt",
                      with("uniprot"), "BioGRID TAB 3.0", 76, 45,
                      {{kGenetic, 30}, {"without a UniProt id", 1}}, 36, 41, 1, 3, {9606, 10090}},
        download_case{"biogrid_tab3_genetic", "BIOGRID-made-up.tab3.txt", with("entrez", "genetic"),
                      "BioGRID TAB 3.0", 76, 29, {{"physical", 46}, {kNoEntrez, 1}}, 31, 28, 1, 0,
                      {9606, 10090}},
        download_case{"biogrid_tab3_all", "BIOGRID-made-up.tab3.txt", with("entrez", "all"),
                      "BioGRID TAB 3.0", 76, 72, {{kNoEntrez, 4}}, 37, 66, 3, 3, {9606, 10090}},
        download_case{"biogrid_tab2_old_header_spelling", "BIOGRID-made-up.tab2.txt", with(""),
                      "BioGRID TAB 2.0", 76, 43, {{kGenetic, 30}, {kNoEntrez, 3}}, 35, 39, 1, 3,
                      {9606, 10090}},
        download_case{"biogrid_tab2_systematic", "BIOGRID-made-up.tab2.txt", with("systematic"),
                      "BioGRID TAB 2.0", 76, 27,
                      {{kGenetic, 30}, {"without a systematic name id", 19}}, 27, 23, 1, 3,
                      {9606, 10090}},
        download_case{"biogrid_mitab25_defaults", "BIOGRID-made-up.mitab.txt", with(""),
                      "PSI-MITAB 2.5", 60, 27, {{kGenetic, 30}, {kNoEntrez, 3}}, 26, 25, 1, 1,
                      {9606, 10090}},
        download_case{"biogrid_mitab25_genetic_human", "BIOGRID-made-up.mitab.txt",
                      with("entrez", "genetic", 9606), "PSI-MITAB 2.5", 60, 16,
                      {{"physical", 30}, {kOtherThanHuman, 12}, {kNoEntrez, 2}}, 21, 16, 0, 0, {}},
        download_case{"biogrid_mitab25_symbols_from_alternative_ids", "BIOGRID-made-up.mitab.txt",
                      with("symbol"), "PSI-MITAB 2.5", 60, 30, {{kGenetic, 30}}, 29, 28, 1, 1,
                      {9606, 10090}},
        download_case{"biogrid_mitab25_swissprot", "BIOGRID-made-up.mitab.txt", with("uniprot"),
                      "PSI-MITAB 2.5", 60, 17, {{kGenetic, 30}, {"without a UniProt id", 13}}, 20,
                      17, 0, 0, {9606, 10090}},
        download_case{"intact_mitab27_uniprot", "intact-made-up.txt", with("uniprot"),
                      "PSI-MITAB 2.7", 80, 40,
                      {{"negative (listed as not interacting)", 5},
                       {kGenetic, 15},
                       {"neither physical nor genetic", 15},
                       {"without a UniProt id", 5}},
                      38, 38, 0, 2, {9606, 10090}},
        download_case{"intact_mitab27_uniprot_human", "intact-made-up.txt",
                      with("uniprot", "physical", 9606), "PSI-MITAB 2.7", 80, 25,
                      {{"negative (listed as not interacting)", 5},
                       {kGenetic, 15},
                       {"neither physical nor genetic", 15},
                       {kOtherThanHuman, 19},
                       {"without a UniProt id", 1}},
                      29, 23, 0, 2, {}},
        download_case{"intact_mitab27_gene_names", "intact-made-up.txt", with("symbol"),
                      "PSI-MITAB 2.7", 80, 41,
                      {{"negative (listed as not interacting)", 5},
                       {kGenetic, 15},
                       {"neither physical nor genetic", 15},
                       {"without an official symbol id", 4}},
                      39, 39, 0, 2, {9606, 10090}},
        download_case{"intact_mitab27_every_type", "intact-made-up.txt", with("uniprot", "all"),
                      "PSI-MITAB 2.7", 80, 65,
                      {{"negative (listed as not interacting)", 5}, {"without a UniProt id", 10}},
                      39, 61, 1, 3, {9606, 10090}},
        download_case{"string_high_confidence", "9606.protein.links.v12.0.txt", with(""),
                      "STRING links", 80, 38, {{"below score 700", 42}}, 22, 19, 19, 0,
                      {9606}},  // the two mouse links are weak
        download_case{"string_human_high_confidence", "9606.protein.links.v12.0.txt",
                      with("string", "physical", 9606), "STRING links", 80, 38,
                      {{kOtherThanHuman, 4}, {"below score 700", 38}}, 22, 19, 19, 0, {}},
        download_case{"string_medium_confidence", "9606.protein.links.v12.0.txt",
                      with("", "physical", 0, 400), "STRING links", 80, 56,
                      {{"of other organisms than 9606", 2}, {"below score 400", 22}}, 25, 28, 28, 0,
                      {9606, 10090}},
        download_case{"string_medium_confidence_every_organism", "9606.protein.links.v12.0.txt",
                      with("", "physical", kTaxonAll, 400), "STRING links", 80, 58,
                      {{"below score 400", 22}}, 25, 29, 29, 0, {9606, 10090}},
        // 49 of the 50 interactors are rat's: the default keeps rat's rows.
        download_case{"rat_default_keeps_rat", "rat-made-up.tab3.txt", with(""), "BioGRID TAB 3.0",
                      74, 73, {{"of other organisms than 10116", 1}}, 49, 73, 0, 0, {10116, 9606}},
        download_case{"rat_asked", "rat-made-up.tab3.txt", with("", "physical", 10116),
                      "BioGRID TAB 3.0", 74, 73, {{"of other organisms than 10116", 1}}, 49, 73, 0,
                      0, {}},
        download_case{"rat_every_organism", "rat-made-up.tab3.txt", with("", "physical", kTaxonAll),
                      "BioGRID TAB 3.0", 74, 74, {}, 50, 74, 0, 0, {10116, 9606}},
        download_case{"string_full_sixteen_columns", "9606.protein.links.full.v12.0.txt", with(""),
                      "STRING links", 24, 10, {{"below score 700", 14}}, 10, 5, 5, 0, {9606}}),
    [](const testing::TestParamInfo<download_case>& info) { return std::string(info.param.label); });

TEST(DownloadNames, StringNamesLoseTheirTaxonPrefix) {
  test_graph_ptr g = read_quietly(kDownloads + "9606.protein.links.v12.0.txt", with(""));
  ASSERT_TRUE(g);
  // rfind with position 0 can match only at the very start, so 0 means the name begins with ENSP;
  // a name still carrying "9606." would give npos.
  for (const vertex* v : g->vertex_by_number) EXPECT_EQ(v->name.rfind("ENSP", 0), 0u) << v->name;
}

// Asks for all interaction types so that rows of every type, not just the physical ones, are
// searched for a leftover isoform suffix.
TEST(DownloadNames, IsoformsAreTheirProtein) {
  // IntAct lists isoforms as P10000-2: the node is P10000.
  test_graph_ptr g = read_quietly(kDownloads + "intact-made-up.txt", with("uniprot", "all"));
  ASSERT_TRUE(g);
  for (const vertex* v : g->vertex_by_number)
    EXPECT_EQ(v->name.find('-'), std::string::npos) << v->name;
  // The loop would also pass on an empty network or one that dropped the isoforms; this makes sure
  // the protein itself is there.
  EXPECT_GE(graph_find_vertex_number(g.get(), "P10000"), 0);
}

// ------------------------------------------------------------ the format

TEST(NetworkFormat, ByTheNameThenByTheFirstLines) {
  // 23 characters is the length of "#BioGRID Interaction ID", the first column title alone.
  const std::string tab3_header = read_file(kDownloads + "BIOGRID-made-up.tab3.txt").substr(0, 23);
  const std::string mitab_row = read_file(kDownloads + "intact-made-up.txt");
  // Everything after the header line, not just one row. With no header to go by, the format has to
  // be told from the shape of the rows.
  const std::string first_row = mitab_row.substr(mitab_row.find('\n') + 1);
  // Here the name is part of the input, not a label: the file is written under it.
  struct format_case {
    const char* name;
    std::string content;
    network_format format;
  };
  // .sif and .gw settle the format even against the content, and so does a download's name on an
  // empty file. Otherwise comments and blank lines are skipped to find a known header, then a
  // row's shape counts: "1" and 23 tabs make the 24 columns of TAB 2.0. With nothing to go by, the
  // file is an edge list.
  const std::vector<format_case> cases = {
      {"net.el", "a b\n", network_format::edge_list},
      {"net.sif", "#BioGRID Interaction ID\n", network_format::sif},  // the name decides
      {"net.gw", "protein1 protein2 combined_score\n", network_format::gw},
      {"anything.txt", "# a comment\n\n#BioGRID Interaction ID\tEntrez\n", network_format::biogrid_tab},
      {"x.tab3.txt", tab3_header + "\n", network_format::biogrid_tab},
      {"intact.txt", "#ID(s) interactor A\tID(s) interactor B\n", network_format::mitab},
      {"biogrid.txt", "#ID Interactor A\tID Interactor B\n", network_format::mitab},
      {"headerless.txt", first_row, network_format::mitab},
      {"links.txt", "protein1 protein2 combined_score\n9606.A 9606.B 900\n",
       network_format::string_links},
      {"9606.protein.links.v12.0.txt", "9606.A 9606.B 900\n", network_format::string_links},
      {"headerless.tab2.txt", "1" + std::string(23, '\t') + "\n", network_format::biogrid_tab},
      {"only-comments.txt", "# nothing\n", network_format::edge_list},
      {"empty.mitab.txt", "", network_format::mitab},
  };
  temp_dir dir;
  for (const format_case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.write(c.name, c.content);
    // Declared outside the lambda so that the opened input can be examined after error_of returns.
    network_input in;
    const std::string error = error_of([&] { in = network_open(path.c_str()); });
    ASSERT_EQ(error, "");
    EXPECT_EQ(in.format, c.format);
    EXPECT_FALSE(in.compressed);
  }
  // gzip data under a plain name is decompressed; a plain file under .gz is read as it is.
  const std::string packed = dir.write("packed.el", gzip("protein1 protein2 combined_score\n"));
  // Unlike .sif, the .el ending doesn't settle the format: the STRING header found after unpacking
  // wins.
  network_input in = network_open(packed.c_str());
  EXPECT_TRUE(in.compressed);
  EXPECT_EQ(in.format, network_format::string_links);
}

// ------------------------------------------------------------ edge lists

int cli_info(const std::string& path, std::string* out, std::string* err) {
  // The single quotes keep a path with spaces as one argument, so the path itself must not contain
  // a single quote. The program's exit status is returned.
  return run_command(std::string("'") + TAVRO_CLI_PATH + "' info '" + path + "'", out, err);
}

TEST(EdgeListWarnings, HeaderAndExtraFieldsSaidOnceWithTheLine) {
  struct warning_case {
    const char* label;
    std::string content;
    const char* summary;  // the info line after the path
    std::string warnings;  // %s: the path
  };
  const std::vector<warning_case> cases = {
      {"biogrid_symbol_header",
       "# cut from a download\nOfficial Symbol Interactor A\tOfficial Symbol Interactor B\nTP53\tMDM2\n"
       "MDM2\tEP300\n",
       "3 vertices, 2 edges",
       "Warning: network file %s, line 2 is a header (\"Official Symbol Interactor A Official "
       "Symbol Interactor B\"): skipped\n"},
      {"source_target_header", "source target\na b\n", "2 vertices, 1 edges",
       "Warning: network file %s, line 1 is a header (\"source target\"): skipped\n"},
      {"weights_and_more", "a b 0.5\nb c\nc d 0.7 x\n", "4 vertices, 3 edges",
       "Warning: network file %s, line 1 has 3 fields: the first two are read as the two nodes "
       "and the rest is ignored (2 lines have more than two fields)\n"},
      {"header_and_weights", "protein1\tprotein2\tweight\nA\tB\t1\n", "2 vertices, 1 edges",
       "Warning: network file %s, line 1 is a header (\"protein1 protein2 weight\"): skipped\n"
       "Warning: network file %s, line 2 has 3 fields: the first two are read as the two nodes "
       "and the rest is ignored (1 line has more than two fields)\n"},
      // Names that merely look like words stay nodes.
      {"plain_names", "a b\nnode gene\n", "4 vertices, 2 edges", ""},
      // Few lines of three fields starting with a number: a weighted list, not ids.
      {"numbered_but_short", "1 a 5\n2 b 5\n3 c 5\n", "6 vertices, 3 edges",
       "Warning: network file %s, line 1 has 3 fields: the first two are read as the two nodes "
       "and the rest is ignored (3 lines have more than two fields)\n"},
  };
  temp_dir dir;
  for (const warning_case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string path = dir.write(std::string(c.label) + ".txt", c.content);
    std::string out, err;
    ASSERT_EQ(cli_info(path, &out, &err), 0) << err;
    std::string expected = c.warnings;
    // Fills in each placeholder, as a case may expect two warnings. The search restarts from the
    // beginning, so it ends only if the path itself holds no "%s".
    for (size_t at = expected.find("%s"); at != std::string::npos; at = expected.find("%s"))
      expected.replace(at, 2, path);
    // Compares the whole of stderr, so an extra or repeated warning fails too, and "plain_names"
    // must print nothing there.
    EXPECT_EQ(err, expected);
    // The path in front and the comma behind pin the counts at both ends, so "1 edges" can't be
    // matched by "11 edges".
    EXPECT_NE(out.find(path + ": " + c.summary + ","), std::string::npos) << out;
  }
}

TEST(EdgeListWarnings, AreKeptWithTheNetwork) {
  temp_dir dir;
  const std::string path = dir.write("w.el", "from to\na b 1\n");
  // Captures of stderr and stdout are separate, so this one may stay open around read_quietly. Its
  // text is dropped, as the warnings are checked in the graph itself.
  testing::internal::CaptureStderr();
  test_graph_ptr g = read_quietly(path, {});
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(g);
  EXPECT_EQ(g->reading.warnings.size(), 2u);
  // A plain edge list leaves the format empty, and there is then no summary text for it either.
  EXPECT_EQ(g->reading.format, "");
  EXPECT_EQ(network_reading_text(g->reading), "");
  // The options of the downloads choose nothing in a plain file: said, not ignored.
  const std::string plain = dir.write("p.sif", "a pp b\n");
  testing::internal::CaptureStderr();
  // Asking for a taxon doesn't make the read fail here: the file is read whole, with a warning.
  test_graph_ptr s = read_quietly(plain, with("", "physical", 9606));
  // Ends the capture before the assertion, which could otherwise leave the test with stderr still
  // captured.
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(s);
  EXPECT_EQ(err, "Warning: network file " + plain + " (SIF) is read as it is: identifier, "
                 "interaction-type, taxon and min-score choose the rows of database "
                 "downloads only\n");
}

TEST(EdgeListRefusals, WhereTheNetworkWouldBeWrong) {
  std::string id_table;
  // Twenty lines such as "1 701 801 physical". The first column never repeats and stays at 1 to
  // 20, while the second runs from 700 to 703, so no id is ever a node. The number of lines
  // matters: three lines of this kind only earn a warning in the test above.
  for (int i = 1; i <= 20; ++i)
    id_table += std::to_string(i) + "\t" + std::to_string(700 + i % 4) + "\t" +
                std::to_string(800 + i % 3) + "\tphysical\n";
  // detail is the text the command line puts in parentheses after the path.
  struct refusal {
    const char* label;
    std::string content;
    const char* detail;
  };
  // "a, b" does split into two fields at the space and must still be refused for its comma. The
  // binary and zip cases give their lengths, 8 and 10, because a string built from the literal
  // alone would end at the first zero byte; "binary" would then be refused for holding one name
  // instead.
  const std::vector<refusal> cases = {
      {"comma_separated", "a b\nc,d\n",
       "line 2, \"c,d\": the names are separated by commas; an edge list separates them by white "
       "space (a TAB or spaces)"},
      {"comma_and_space", "a, b\n",
       "line 1, \"a, b\": the names are separated by commas; an edge list separates them by "
       "white space (a TAB or spaces)"},
      {"one_name", "a b\n\n# x\nc\n", "line 4 holds one name, \"c\": an edge needs two"},
      {"interaction_id_header", "Interaction ID\tInteractor A\tInteractor B\n1\t2\t3\n",
       "line 1 is a header whose first column, \"Interaction ID\", is not a node: read as an edge "
       "list every interaction id would become a node; keep the two node columns alone (e.g. cut "
       "-f2,3 FILE) or give the database's own download"},
      {"interaction_id_column", id_table,
       "each of its 20 lines has three or more fields and starts with a number of its own that "
       "is never a node of the second column: an interaction id, not a node; keep the two node "
       "columns alone (e.g. cut -f2,3 FILE) or give the database's own download"},
      {"binary", std::string("a b\nc\0d\n", 8), "line 2 holds a zero byte: the file is not text"},
      {"zip_archive", std::string("PK\x03\x04\x14\0\0\0\x08\0", 10),
       "a zip archive, not a network file: unzip it and give the file inside"},
  };
  temp_dir dir;
  for (const refusal& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string path = dir.write(std::string(c.label) + ".txt", c.content);
    std::string out, err;
    EXPECT_EQ(cli_info(path, &out, &err), 1);
    // The message is compared whole, so a refused file must print no warnings before it.
    EXPECT_EQ(err, "Error reading network file: " + path + " (" + c.detail + ")\n");
    // The window and the library keep the message the readers always gave.
    EXPECT_EQ(error_of([&] { graph_delete(graph_read(path.c_str())); }),
              "Error reading network file: " + path);
  }
  // A numbered table whose numbers are also nodes is a network after all.
  std::string numbered;
  // A ring: 1 to 2, 2 to 3, up to 20 to 1. Each number of the first column also appears in the
  // second, which is what sets it apart from the table of ids above, although it has as many lines
  // and three fields in each.
  for (int i = 1; i <= 20; ++i)
    numbered += std::to_string(i) + " " + std::to_string(i % 20 + 1) + " 1\n";
  std::string out, err;
  EXPECT_EQ(cli_info(dir.write("ring.txt", numbered), &out, &err), 0) << err;
}

TEST(EdgeListGzip, UnderAPlainNameIsRead) {
  temp_dir dir;
  const std::string path = dir.write("net.el", gzip("a b\nb c\n"));
  std::string console;
  test_graph_ptr g = read_quietly(path, {}, &console);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->n_vertices, 3);
  // An edge list prints this line alone, without the indented summary that follows it for a
  // download.
  EXPECT_EQ(console, "Graph " + path + " read. 3 vertices, 2 edges.\n");
  // A damaged one is a read error, as under a .gz name.
  const std::string whole = gzip("a b\nb c\n");
  // A gzip stream ends with a four-byte checksum and a four-byte length. Cutting the last four
  // bytes removes only the length, so all the text can still be unpacked and the read must fail
  // all the same.
  const std::string cut = dir.write("cut.el", whole.substr(0, whole.size() - 4));
  // Captured by hand because read_quietly would report the expected error as a failure.
  testing::internal::CaptureStdout();
  EXPECT_EQ(error_of([&] { graph_delete(graph_read(cut.c_str())); }),
            "Error reading network file: " + cut);
  // The text isn't needed, but the capture has to be closed or the next one in this process would
  // abort.
  testing::internal::GetCapturedStdout();
}

}  // namespace
