// Networks: orders, lookups, the three readers, their mend of repeated pairs
// and self-loops, and every refusal.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "graph.h"
#include "support.h"
#include "tavrouimain.h"

namespace {

using graph_ptr = std::unique_ptr<graph, void (*)(graph*)>;
using pairs = std::vector<std::pair<int, int>>;

// Returns an owned network, or a null one when the read failed: a failure is only recorded here,
// so callers need their own ASSERT_TRUE before using the result. The printed text goes to console
// when the caller asks for it and is swallowed otherwise.
graph_ptr read_graph(const std::string& path, std::string* console = nullptr) {
  testing::internal::CaptureStdout();
  graph* g = nullptr;
  // g is set only if graph_read returns, so a read that ends with an error leaves it null. The
  // captured output is collected after either outcome.
  std::string error = error_of([&] { g = graph_read(path.c_str()); });
  std::string out = testing::internal::GetCapturedStdout();
  if (console) *console = out;
  EXPECT_EQ(error, "") << path;
  return graph_ptr(g, graph_delete);
}

// The message a read ends with, and whatever it printed on the way.
std::string read_error(const std::string& path, std::string* console = nullptr) {
  // Googletest allows one stdout capture at a time, so each capture started here must be ended
  // before the function returns, or the next read in the same test would abort.
  testing::internal::CaptureStdout();
  std::string error = error_of([&] {
    // Owning the result inside the lambda frees the network at once if a read that was expected to
    // fail succeeds. The caller then sees an empty message instead of the one it wants.
    graph_ptr g(graph_read(path.c_str()), graph_delete);
  });
  std::string out = testing::internal::GetCapturedStdout();
  if (console) *console = out;
  return error;
}

// Looks each number up through graph_find_vertex_name, so comparing the list checks that lookup
// along with the numbering.
std::vector<std::string> names_by_number(const graph& g) {
  std::vector<std::string> names;
  for (int i = 0; i < g.n_vertices; ++i) names.push_back(graph_find_vertex_name(&g, i));
  return names;
}

// Here the index is a rank in the name order, not a vertex number. The two lists differ as soon as
// names do not arrive in descending order.
std::vector<std::string> names_in_name_order(const graph& g) {
  std::vector<std::string> names;
  for (int i = 0; i < g.n_vertices; ++i) names.push_back(g.vertex_by_name[i]->name);
  return names;
}

// Pairs come out in stored order and stored orientation, so comparing the result checks both: {2,
// 0} and {0, 2} count as different.
pairs edge_pairs(const graph& g) {
  pairs result;
  for (int i = 0; i < g.n_edges; ++i) result.emplace_back(g.edges[i]->vertex1, g.edges[i]->vertex2);
  return result;
}

// The invariants every finished network keeps.
void expect_finished(const graph& g) {
  // The sizes are asserted first because the loops below index the arrays up to these counts. A
  // failed ASSERT leaves only this helper; the calling test goes on.
  ASSERT_EQ(g.vertex_by_name.size(), static_cast<size_t>(g.n_vertices));
  ASSERT_EQ(g.vertex_by_number.size(), static_cast<size_t>(g.n_vertices));
  ASSERT_EQ(g.edges.size(), static_cast<size_t>(g.n_edges));
  for (int i = 0; i < g.n_vertices; ++i) EXPECT_EQ(g.vertex_by_number[i]->number, i);
  // Names run from highest to lowest, so a vertex never compares below its successor. Equal names,
  // which a .gw file may hold, are ordered by ascending number, which keeps the order fully
  // determined.
  for (int i = 1; i < g.n_vertices; ++i) {
    int r = vertex_cmp(g.vertex_by_name[i - 1], g.vertex_by_name[i]);
    EXPECT_GE(r, 0) << i;
    if (r == 0) {
      EXPECT_LT(g.vertex_by_name[i - 1]->number, g.vertex_by_name[i]->number);
    }
  }
  // The comparison is strict, so the same ordered pair cannot occur twice. {0, 1} and {1, 0} are
  // different to edge_cmp, so a reversed repeat would not be noticed here.
  for (int i = 1; i < g.n_edges; ++i) EXPECT_GT(edge_cmp(g.edges[i - 1], g.edges[i]), 0) << i;
}

// A network made by hand, vertices in number order (as while reading).
graph_ptr hand_graph(const std::vector<std::string>& names, const pairs& edges) {
  // Nothing is sorted, merged or dropped: a test sees the edges exactly as it gave them until it
  // calls the sort functions itself.
  graph_ptr g(graph_malloc(), graph_delete);
  graph_vertex_malloc(g.get(), static_cast<int>(names.size()));
  for (size_t i = 0; i < names.size(); ++i) {
    vertex* v = vertex_malloc(names[i].c_str(), static_cast<int>(i));
    // Both arrays hold the same vertex object. Until graph_sort_vertices runs, vertex_by_name is
    // therefore in number order, and only the unsorted lookup can be relied on.
    g->vertex_by_name[i] = v;
    g->vertex_by_number[i] = v;
  }
  graph_edge_malloc(g.get(), static_cast<int>(edges.size()));
  for (size_t i = 0; i < edges.size(); ++i) g->edges[i] = edge_malloc(edges[i].first, edges[i].second);
  return g;
}

}  // namespace

// ------------------------------------------------------------ orders, lookups

TEST(GraphModel, OrdersAndLookups) {
  // The numbers are b = 0, a = 1, c = 2. Sorting by descending name gives c, b, a, while the
  // numbers stay with their vertices, so the edges need no renumbering.
  graph_ptr g = hand_graph({"b", "a", "c"}, {{0, 1}, {0, 2}, {1, 2}});
  // The unsorted lookup is tried before any sorting, the state a network is in while it is being
  // read. A missing name gives -1, since 0 is a valid number.
  EXPECT_EQ(graph_find_vertex_number_unsorted(g.get(), "c"), 2);
  EXPECT_EQ(graph_find_vertex_number_unsorted(g.get(), "d"), -1);
  graph_sort_vertices(g.get());
  graph_sort_edges(g.get());
  expect_finished(*g);
  EXPECT_EQ(names_in_name_order(*g), (std::vector<std::string>{"c", "b", "a"}));
  EXPECT_EQ(names_by_number(*g), (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_EQ(edge_pairs(*g), (pairs{{1, 2}, {0, 2}, {0, 1}}));
  for (const char* name : {"a", "b", "c"})
    EXPECT_EQ(graph_find_vertex_number(g.get(), name), graph_find_vertex_number_unsorted(g.get(), name));
  // Exact, case-sensitive, no trimming.
  EXPECT_EQ(graph_find_vertex_number(g.get(), "A"), -1);
  EXPECT_EQ(graph_find_vertex_number(g.get(), "a "), -1);
  EXPECT_EQ(graph_find_vertex_number(g.get(), ""), -1);
}

// A network with no vertices or edges must pass through both sorts and both lookups without
// touching an element.
TEST(GraphModel, EmptyNetworkLookups) {
  graph_ptr g(graph_malloc(), graph_delete);
  EXPECT_EQ(g->n_vertices, 0);
  EXPECT_EQ(g->n_edges, 0);
  graph_sort_vertices(g.get());
  graph_sort_edges(g.get());
  EXPECT_EQ(graph_find_vertex_number(g.get(), "a"), -1);
  EXPECT_EQ(graph_find_vertex_number_unsorted(g.get(), "a"), -1);
}

TEST(GraphModel, BytesAboveAsciiCompareUnsigned) {
  // The first byte is 0xC3, or 195, above 'z' (122). Compared as signed char it would be negative
  // and the name would sort last instead of first, so the order would depend on the platform's
  // char type.
  const std::string high = "\xc3\xa9t\xc3\xa9";  // UTF-8 "ete" with accents
  graph_ptr g = hand_graph({"zeta", high, "Alpha", "m"}, {});
  graph_sort_vertices(g.get());
  EXPECT_EQ(g->vertex_by_name[0]->name, high);
  EXPECT_EQ(names_in_name_order(*g), (std::vector<std::string>{high, "zeta", "m", "Alpha"}));
  EXPECT_EQ(graph_find_vertex_number(g.get(), high.c_str()), 1);
  EXPECT_EQ(graph_find_vertex_number(g.get(), "Alpha"), 2);
  EXPECT_GT(vertex_cmp(g->vertex_by_number[1], g->vertex_by_number[0]), 0);
}

TEST(GraphModel, EdgeOrderComparesBothEnds) {
  // vertex1 decides first and vertex2 only breaks ties: {3, 0} is above {2, 7} although its second
  // end is smaller. The result is exactly -1, 0 or 1, not just a sign.
  edge a{2, 5}, b{2, 7}, c{3, 0};
  EXPECT_EQ(edge_cmp(&a, &a), 0);
  EXPECT_EQ(edge_cmp(&a, &b), -1);
  EXPECT_EQ(edge_cmp(&b, &a), 1);
  EXPECT_EQ(edge_cmp(&c, &b), 1);
  EXPECT_EQ(edge_cmp(&b, &c), -1);
}

// x has the numbers 0, 2, 4 and y has 1, 3. Descending names put the y vertices first, and each
// group keeps its ascending numbers: 1, 3, 0, 2, 4.
TEST(GraphModel, SortIsStableForEqualNames) {
  graph_ptr g = hand_graph({"x", "y", "x", "y", "x"}, {});
  graph_sort_vertices(g.get());
  std::vector<int> numbers;
  for (vertex* v : g->vertex_by_name) numbers.push_back(v->number);
  EXPECT_EQ(numbers, (std::vector<int>{1, 3, 0, 2, 4}));
}

// ------------------------------------------------------------------ reading

struct read_case {
  const char* label;
  const char* file_name;
  std::string content;
  std::vector<std::string> names;  // by number
  pairs edges;                     // in the finished order
  // Pairs left out because the same two nodes were already joined, in either direction: three
  // lines joining a and b in turn leave one edge and count 2 here. Self-loops are counted apart.
  int merged;
  int self_loops;
};

// Lets googletest show a failing case by its label instead of its raw content, which may hold NUL
// and other unprintable bytes.
std::ostream& operator<<(std::ostream& out, const read_case& c) { return out << c.label; }

class GraphRead : public testing::TestWithParam<read_case> {};

// Every case is also read from the same file gzipped, under its name + ".gz".
std::string write_case(const temp_dir& dir, const std::string& name, const std::string& content,
                       bool compressed) {
  // Returns the path actually written, with .gz added in the compressed case. Tests must use it
  // both for reading and for the expected message, since messages quote the full path.
  return compressed ? dir.write_gz(name + ".gz", content) : dir.write(name, content);
}

TEST_P(GraphRead, BuildsTheNetwork) {
  const read_case& c = GetParam();
  for (bool compressed : {false, true}) {
    temp_dir dir;
    std::string path = write_case(dir, c.file_name, c.content, compressed);
    SCOPED_TRACE(path);
    std::string console;
    graph_ptr g = read_graph(path, &console);
    // read_graph returns null after a failed read, and everything below dereferences g.
    ASSERT_TRUE(g);
    expect_finished(*g);
    EXPECT_EQ(names_by_number(*g), c.names);
    EXPECT_EQ(edge_pairs(*g), c.edges);
    EXPECT_EQ(g->n_merged_duplicates, c.merged);
    EXPECT_EQ(g->n_dropped_self_loops, c.self_loops);
    // The console line reports the finished network, after merging and dropping. For "a b", "b a",
    // "a b" it says 2 vertices, 1 edges, not 3 edges.
    EXPECT_EQ(console, "Graph " + path + " read. " + std::to_string(c.names.size()) +
                           " vertices, " + std::to_string(c.edges.size()) + " edges.\n");
    // Every name is found (a .gw file may repeat one: either vertex will do).
    for (const std::string& name : c.names) {
      // With the names p, q, p a search for p may give 0 or 2. Comparing the name at the found
      // number accepts both, where comparing the number itself would not.
      int found = graph_find_vertex_number(g.get(), name.c_str());
      ASSERT_GE(found, 0) << name;
      EXPECT_EQ(c.names[found], name);
    }
  }
}

// A .gw file starts with four header lines before its node count. Their content is not checked, as
// the case header_may_hold_any_bytes shows.
const std::string kGwHeader = "LEDA.GRAPH\nstring\nshort\n-2\n";

// Names are numbered as they first appear: "a b", "b c" gives a = 0, b = 1, c = 2, and the edges
// finish in descending order, {1, 2} before {0, 1}. Only the first two tokens of a line count. A #
// starts a comment only as the first thing on a line; in second place, as in "a #b", it belongs to
// the name. A node seen only in a self-loop stays as a vertex.
INSTANTIATE_TEST_SUITE_P(
    EdgeList, GraphRead,
    testing::Values(
        read_case{"numbers_follow_first_occurrence", "n.el", "a b\nb c\n", {"a", "b", "c"},
                  {{1, 2}, {0, 1}}, 0, 0},
        read_case{"crlf_and_no_final_newline", "n.el", "a\tb\r\nb  c", {"a", "b", "c"},
                  {{1, 2}, {0, 1}}, 0, 0},
        read_case{"same_node_twice_is_a_dropped_self_loop", "n.el", "x x\n", {"x"}, {}, 0, 1},
        read_case{"reversed_repeat_is_merged", "n.el", "a b\nb a\na b\n", {"a", "b"}, {{0, 1}}, 2,
                  0},
        read_case{"first_occurrence_keeps_its_numbers", "n.el", "c d\na b\nd c\nb a\n",
                  {"c", "d", "a", "b"}, {{2, 3}, {0, 1}}, 2, 0},
        read_case{"comments_blank_lines_and_extra_tokens", "n.el",
                  "#x y\n\n   \n\t\na #b extra tokens\n  # c d\n", {"a", "#b"}, {{0, 1}}, 0, 0},
        read_case{"vertical_tab_separates_tokens", "n.el", "a\vb\fc\n", {"a", "b"}, {{0, 1}}, 0,
                  0},
        read_case{"no_edge_is_an_empty_network", "n.el", "", {}, {}, 0, 0},
        read_case{"only_comments_is_an_empty_network", "n.el", "# nothing\n\n", {}, {}, 0, 0},
        read_case{"one_node_no_edge", "n.el", "solo solo\n", {"solo"}, {}, 0, 1},
        read_case{"markup_after_the_first_data_line_is_names", "n.el", "a b\n<?xml x\n",
                  {"a", "b", "<?xml", "x"}, {{2, 3}, {0, 1}}, 0, 0},
        read_case{"commented_markup_is_a_comment", "n.el", "# <?xml\n#graph [\na b\n",
                  {"a", "b"}, {{0, 1}}, 0, 0},
        read_case{"graph_without_bracket_is_a_name", "n.el", "graph node\ngraphics [\n",
                  {"graph", "node", "graphics", "["}, {{2, 3}, {0, 1}}, 0, 0}),
    [](const testing::TestParamInfo<read_case>& info) { return std::string(info.param.label); });

// A line is a source, an interaction type and any number of targets, one edge for each target. The
// type plays no part in merging: "a pp b b" and "b xx a" are three pairs of the same nodes, so one
// edge stays and two are merged. Unlike in edge lists, \v and \f inside a line do not split
// tokens, though they are dropped at its end.
INSTANTIATE_TEST_SUITE_P(
    Sif, GraphRead,
    testing::Values(
        read_case{"one_source_many_targets", "n.sif", "a pp b c d\n", {"a", "b", "c", "d"},
                  {{0, 3}, {0, 2}, {0, 1}}, 0, 0},
        read_case{"target_equal_to_source", "n.sif", "a pp a b\n", {"a", "b"}, {{0, 1}}, 0, 1},
        read_case{"reversed_line_and_repeated_target", "n.sif", "a pp b b\nb xx a\n", {"a", "b"},
                  {{0, 1}}, 2, 0},
        read_case{"other_white_space_belongs_to_names", "n.sif", "\va\fx pp b\v\r\n",
                  {"\va\fx", "b"}, {{0, 1}}, 0, 0},
        read_case{"comments_and_blank_lines", "n.sif", "# a pp b\n\n \t \na pp b\n\n", {"a", "b"},
                  {{0, 1}}, 0, 0},
        read_case{"empty_file", "n.sif", "", {}, {}, 0, 0}),
    [](const testing::TestParamInfo<read_case>& info) { return std::string(info.param.label); });

// Edge lines give node positions from 1, stored from 0 in the written direction: "3 1" becomes {2,
// 0}. When a pair repeats, the first direction wins, so "2 1" followed by "1 2" stays {1, 0}.
// Because edges use positions and not names, two nodes called p remain separate. The header case
// passes its length, 16, since the string starts with a NUL that would otherwise end it at once.
INSTANTIATE_TEST_SUITE_P(
    Gw, GraphRead,
    testing::Values(
        read_case{"orientation_kept_blank_lines_after_counts", "n.gw",
                  "any\nthing\n\n at all\n3\n\n\n|{a}|\n|{b}|\n|{c}|\n2\n\n3 1 0 |{}|\n1 2 0 |{x}|\n",
                  {"a", "b", "c"}, {{2, 0}, {0, 1}}, 0, 0},
        read_case{"reversed_repeat_merged_self_loop_dropped", "n.gw",
                  kGwHeader + "3\n|{a}|\n|{b}|\n|{c}|\n4\n2 1 0 |{}|\n1 2 0 |{}|\n3 3 0 |{}|\n2 1 0 |{}|\n",
                  {"a", "b", "c"}, {{1, 0}}, 2, 1},
        // Names with white space are refused (test_hazards.cpp).
        read_case{"crlf_line_ends", "n.gw",
                  kGwHeader + "2\r\n|{a}|\r\n|{c}|\r\n1\r\n1 2 0 |{}|\r\n", {"a", "c"},
                  {{0, 1}}, 0, 0},
        read_case{"repeated_names_stay_two_vertices", "n.gw",
                  kGwHeader + "3\n|{p}|\n|{q}|\n|{p}|\n1\n1 3 0 |{}|\n", {"p", "q", "p"},
                  {{0, 2}}, 0, 0},
        read_case{"header_may_hold_any_bytes", "n.gw",
                  std::string("\0\xff\n|{x}|\n7 7 0\n\n", 16) + "1\n|{v}|\n0\n", {"v"}, {}, 0, 0},
        read_case{"zero_counts", "n.gw", kGwHeader + "0\n0\n", {}, {}, 0, 0},
        read_case{"one_node", "n.gw", kGwHeader + "1\n|{only}|\n0\n", {"only"}, {}, 0, 0}),
    [](const testing::TestParamInfo<read_case>& info) { return std::string(info.param.label); });

TEST(GraphReadFormat, ChosenByTheExactEnding) {
  // One content, read three ways: as SIF the middle token is the
  // interaction type, as an edge list it is a node, as .gw it has no count.
  const std::string content = "a pp b\n";
  struct choice {
    const char* file_name;
    const char* reader;
  };
  // The ending is compared with its dot and in lower case, after one final .gz is taken off. So
  // "gw" and "n.GW" are edge lists, "n.sif.gz" is SIF, and "n.gz.sif" is plain SIF because .gz is
  // not last.
  for (const choice& c :
       {choice{"n.gw", "gw"}, choice{"n.sif", "sif"}, choice{"n.txt", "el"}, choice{"n", "el"},
        choice{"n.gwx", "el"}, choice{"n.GW", "el"}, choice{"n.sif.txt", "el"},
        choice{"gw", "el"}, choice{"n.gw.gz", "gw"}, choice{"n.sif.gz", "sif"},
        choice{"n.gz", "el"}, choice{"n.sif.GZ", "el"}, choice{"n.gz.sif", "sif"}}) {
    SCOPED_TRACE(c.file_name);
    temp_dir dir;
    const std::string name = c.file_name;
    // The length test comes first because size() - 3 would wrap round for a name as short as "n",
    // and compare would throw. Names ending in .GZ are written as plain text.
    const bool compressed = name.size() > 3 && name.compare(name.size() - 3, 3, ".gz") == 0;
    std::string path = compressed ? dir.write_gz(name, content) : dir.write(name, content);
    // The single line is used up as header and no node count follows, so this particular error
    // shows that the .gw reader was chosen.
    if (std::string(c.reader) == "gw") {
      EXPECT_EQ(read_error(path), "File format error in network file: " + path);
      continue;
    }
    graph_ptr g = read_graph(path);
    ASSERT_TRUE(g);
    // As SIF, pp is the interaction type and the nodes are a and b. As an edge list the nodes are
    // a and pp, and b is an ignored extra token.
    std::vector<std::string> expected{"a", std::string(c.reader) == "sif" ? "b" : "pp"};
    EXPECT_EQ(names_by_number(*g), expected);
  }
}

TEST(GraphReadLongLines, LinesAndNamesAreReadWhole) {
  temp_dir dir;
  // The first line is 3501 characters long. The short line after it shows that reading goes on at
  // the right place, with no leftover taken for another line.
  const std::string long_a(2000, 'a'), long_b(1500, 'b');
  {
    graph_ptr g = read_graph(dir.write("long.el", long_a + " " + long_b + "\nc d\n"));
    ASSERT_TRUE(g);
    EXPECT_EQ(names_by_number(*g), (std::vector<std::string>{long_a, long_b, "c", "d"}));
    EXPECT_EQ(g->n_edges, 2);
  }
  {
    std::string line = "hub pp";
    std::vector<std::string> expected{"hub"};
    for (int i = 0; i < 400; ++i) {
      expected.push_back("target" + std::to_string(i));
      line += " " + expected.back();
    }
    // Guards the test itself: if the generated line became short, the checks below would pass
    // without testing a long one.
    ASSERT_GT(line.size(), 3000u);
    graph_ptr g = read_graph(dir.write("long.sif", line + "\n"));
    ASSERT_TRUE(g);
    EXPECT_EQ(names_by_number(*g), expected);
    EXPECT_EQ(g->n_edges, 400);
  }
  {
    // The edge label is long as well: text the network does not keep must still be read to its
    // end.
    graph_ptr g = read_graph(
        dir.write("long.gw", kGwHeader + "2\n|{" + long_a + "}|\n|{z}|\n1\n1 2 0 |{" + long_b + "}|\n"));
    ASSERT_TRUE(g);
    EXPECT_EQ(names_by_number(*g), (std::vector<std::string>{long_a, "z"}));
    EXPECT_EQ(edge_pairs(*g), (pairs{{0, 1}}));
  }
}

// ------------------------------------------------------------------ refusals

struct refusal_case {
  const char* label;
  const char* file_name;
  std::string content;
  const char* message;  // followed by the path
};

std::ostream& operator<<(std::ostream& out, const refusal_case& c) { return out << c.label; }

class GraphRefusal : public testing::TestWithParam<refusal_case> {};

// The whole message is compared, path included, and for the gzipped copy this is the .gz path the
// caller gave, not the inner name.
TEST_P(GraphRefusal, EndsWithItsMessage) {
  const refusal_case& c = GetParam();
  for (bool compressed : {false, true}) {
    temp_dir dir;
    std::string path = write_case(dir, c.file_name, c.content, compressed);
    SCOPED_TRACE(path);
    std::string console;
    EXPECT_EQ(read_error(path, &console), c.message + path);
    EXPECT_EQ(console, "") << "no console line for an abandoned read";
  }
}

// Bad lines in edge lists and SIF files end with kRead, a malformed .gw file with kFormat. A
// stream that cannot be read gives kRead in the .gw vertex reader too.
const char* const kRead = "Error reading network file: ";
const char* const kFormat = "File format error in network file: ";

// The NUL case passes its length, 10, because a plain literal would stop at the NUL. With two
// nodes, valid indexes are 1 and 2, so 0 and 3 lie just outside. The huge index 4294967298 is 2^32
// + 2: cut to 32 bits it would become 2 and pass as valid, so the range must be checked on the
// full value. Edge fields are split by spaces, which makes "1\t2" a single field.
INSTANTIATE_TEST_SUITE_P(
    All, GraphRefusal,
    testing::Values(
        refusal_case{"edge_list_single_token", "n.el", "a b\nlonely\n", kRead},
        refusal_case{"edge_list_nul_byte", "n.el", std::string("a b\nc\0d e\n", 10), kRead},
        refusal_case{"sif_two_tokens", "n.sif", "a pp b\na pp\n", kRead},
        refusal_case{"sif_source_only", "n.sif", "a\n", kRead},
        refusal_case{"gw_empty_file", "n.gw", "", kFormat},
        refusal_case{"gw_missing_node_count", "n.gw", kGwHeader + "|{a}|\n", kFormat},
        refusal_case{"gw_negative_node_count", "n.gw", kGwHeader + "-1\n0\n", kFormat},
        refusal_case{"gw_node_count_overflow", "n.gw", kGwHeader + "99999999999\n", kFormat},
        refusal_case{"gw_too_few_node_lines", "n.gw", kGwHeader + "3\n|{a}|\n|{b}|\n", kFormat},
        refusal_case{"gw_node_without_name", "n.gw", kGwHeader + "2\n|{a}|\n|{}|\n0\n", kFormat},
        refusal_case{"gw_blank_node_line", "n.gw", kGwHeader + "3\n|{a}|\n\n|{c}|\n0\n", kFormat},
        refusal_case{"gw_missing_edge_count", "n.gw", kGwHeader + "2\n|{a}|\n|{b}|\n", kFormat},
        refusal_case{"gw_negative_edge_count", "n.gw", kGwHeader + "2\n|{a}|\n|{b}|\n-3\n", kFormat},
        refusal_case{"gw_too_few_edge_lines", "n.gw",
                     kGwHeader + "2\n|{a}|\n|{b}|\n2\n1 2 0 |{}|\n", kFormat},
        refusal_case{"gw_edge_line_one_field", "n.gw", kGwHeader + "2\n|{a}|\n|{b}|\n1\n1\n",
                     kFormat},
        refusal_case{"gw_edge_fields_split_by_tab_only", "n.gw",
                     kGwHeader + "2\n|{a}|\n|{b}|\n1\n1\t2\n", kFormat},
        refusal_case{"gw_index_zero", "n.gw", kGwHeader + "2\n|{a}|\n|{b}|\n1\n0 1 0 |{}|\n",
                     kFormat},
        refusal_case{"gw_index_past_node_count", "n.gw",
                     kGwHeader + "2\n|{a}|\n|{b}|\n1\n1 3 0 |{}|\n", kFormat},
        refusal_case{"gw_index_negative", "n.gw", kGwHeader + "2\n|{a}|\n|{b}|\n1\n-1 2 0 |{}|\n",
                     kFormat},
        refusal_case{"gw_index_not_a_number", "n.gw",
                     kGwHeader + "2\n|{a}|\n|{b}|\n1\nx 2 0 |{}|\n", kFormat},
        refusal_case{"gw_index_huge", "n.gw",
                     kGwHeader + "2\n|{a}|\n|{b}|\n1\n1 4294967298 0 |{}|\n", kFormat}),
    [](const testing::TestParamInfo<refusal_case>& info) { return std::string(info.param.label); });

// Files of formats that are not read: refused by their first line holding
// data, whatever their name, plain or gzipped.
struct foreign_case {
  const char* label;
  const char* file_name;
  std::string content;
  const char* kind;
};

std::ostream& operator<<(std::ostream& out, const foreign_case& c) { return out << c.label; }

class GraphForeignFormat : public testing::TestWithParam<foreign_case> {};

// The check comes before the choice of reader, so a foreign file gets this same message even when
// it is named .sif or .gw, and nothing is printed.
TEST_P(GraphForeignFormat, IsRefusedNamingTheFileAndTheFormatsRead) {
  const foreign_case& c = GetParam();
  for (bool compressed : {false, true}) {
    temp_dir dir;
    std::string path = write_case(dir, c.file_name, c.content, compressed);
    SCOPED_TRACE(path);
    std::string console;
    EXPECT_EQ(read_error(path, &console),
              "Unsupported network file format (" + std::string(c.kind) + "): " + path +
                  ". TAVRO++ reads edge lists (two node names a line), SIF (.sif), LEDA graph "
                  "files (.gw), BioGRID TAB, PSI-MITAB and STRING links files, each also "
                  "gzipped (.gz)");
    EXPECT_EQ(console, "");
  }
}

// Starts straight with the graphml element, so it is reported as GraphML. With an XML declaration
// in front, the first data line is the declaration and the kind becomes XML.
const std::string kGraphml =
    "<graphml xmlns=\"http://graphml.graphdrawing.org/xmlns\">\n  <graph edgedefault=\"undirected\">\n"
    "    <node id=\"a\"/>\n    <node id=\"b\"/>\n    <edge source=\"a\" target=\"b\"/>\n"
    "  </graph>\n</graphml>\n";

INSTANTIATE_TEST_SUITE_P(
    All, GraphForeignFormat,
    testing::Values(
        foreign_case{"xml_declaration", "n.el", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + kGraphml,
                     "XML"},
        foreign_case{"graphml_element", "n.txt", kGraphml, "GraphML"},
        foreign_case{"graphml_named_sif", "n.sif", kGraphml, "GraphML"},
        foreign_case{"graphml_named_gw", "n.gw", "<?xml version=\"1.0\"?>\n" + kGraphml, "XML"},
        foreign_case{"after_blank_and_comment_lines", "n.el", "\n \t\n# exported\r\n" + kGraphml,
                     "GraphML"},
        foreign_case{"byte_order_mark_and_indent", "n.el", "\xEF\xBB\xBF  <?xml version=\"1.0\"?>\n",
                     "XML"},
        foreign_case{"gml", "n.el", "graph [\n  node [ id 1 label \"a\" ]\n]\n", "GML"},
        foreign_case{"gml_without_space", "n.sif", "graph[\n]\n", "GML"},
        foreign_case{"gml_tab_crlf", "n.el", "graph\t[\r\n]\r\n", "GML"},
        foreign_case{"gml_named_gw", "n.gw", "graph [\n]\n", "GML"},
        foreign_case{"lgf", "n.el", "@nodes\nlabel\n1\n2\n@edges\n\t\tlabel\n1\t2\t1\n", "LGF"},
        foreign_case{"lgf_named_gw", "n.gw", "@nodes\nlabel\n", "LGF"},
        foreign_case{"lgf_after_comment", "n.sif", "# from a converter\n@nodes\n", "LGF"}),
    [](const testing::TestParamInfo<foreign_case>& info) { return std::string(info.param.label); });

TEST(GraphRefusalPaths, UnreadablePathsAndDirectories) {
  temp_dir dir;
  std::string missing = dir.file("missing.el");
  // A missing file and one without read permission give the same message; only a directory has its
  // reason added.
  EXPECT_EQ(read_error(missing), "Couldn't open network file: " + missing);
  // A directory opens for reading on Linux; it is refused for what it is.
  for (const char* name : {"d.el", "d.sif", "d.gw", "d.el.gz"}) {
    std::string path = dir.file(name);
    ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    EXPECT_EQ(read_error(path), "Couldn't open network file: " + path + ": is a directory");
  }
  std::string missing_gz = dir.file("missing.sif.gz");
  EXPECT_EQ(read_error(missing_gz), "Couldn't open network file: " + missing_gz);
  if (geteuid() != 0) {  // root reads anything
    std::string locked = dir.write("locked.el", "a b\n");
    // With no permission bits left, even the owner cannot open the file, unless running as root.
    chmod(locked.c_str(), 0);
    EXPECT_EQ(read_error(locked), "Couldn't open network file: " + locked);
  }
}

TEST(GraphRefusalPaths, ReadersRefuseAStreamInError) {
  // Each reader on a stream whose reading fails (a write-only stream).
  temp_dir dir;
  std::string path = dir.write("w.txt", "a b\n");
  for (int reader = 0; reader < 3; ++reader) {
    SCOPED_TRACE(reader);
    // Mode "w" also empties the file. A reader that took the failed read for end of file would see
    // an empty edge list or SIF file, which is a valid network, so it has to check the stream's
    // error state.
    FILE* stream = fopen(path.c_str(), "w");
    ASSERT_TRUE(stream);
    // The network belongs to the test and not to the reader, so it is freed after a refusal as
    // well.
    graph_ptr g(graph_malloc(), graph_delete);
    std::string error = error_of([&] {
      if (reader == 0) graph_edge_list_read(g.get(), stream, "w.txt");
      if (reader == 1) graph_sif_read(g.get(), stream, "w.txt");
      if (reader == 2) graph_read_vertices(g.get(), stream, "w.txt");
    });
    // The stream stays the test's to close, whether or not the reader accepted it.
    fclose(stream);
    EXPECT_EQ(error, std::string(kRead) + "w.txt");
  }
}

// ------------------------------------------------------------ real networks

struct real_network {
  const char* file;
  int nodes;
  int distinct_edges;
  int repeated_lines;
};

TEST(GraphRealNetworks, CountsMatchTheirReadme) {
  // For the raw files, distinct edges plus repeated lines give the lines that name an edge: 8754 +
  // 2941 = 11695 for SPombe.el. The .simple files hold the same networks with no repeats.
  for (const real_network& r : {real_network{"SPombe.el", 2876, 8754, 2941},
                                real_network{"RNorvegicus.el", 3641, 5090, 942},
                                real_network{"SPombe.simple.el", 2876, 8754, 0},
                                real_network{"RNorvegicus.simple.el", 3641, 5090, 0},
                                real_network{"RNorvegicus-BioGRID4.4.222.el", 2811, 5343, 0},
                                real_network{"DRerio-BioGRID4.4.222.el", 379, 384, 0}}) {
    SCOPED_TRACE(r.file);
    graph_ptr g = read_graph(data_path(r.file));
    ASSERT_TRUE(g);
    EXPECT_EQ(g->n_vertices, r.nodes);
    EXPECT_EQ(g->n_edges, r.distinct_edges);
    EXPECT_EQ(g->n_merged_duplicates, r.repeated_lines);
    EXPECT_EQ(g->n_dropped_self_loops, 0);
    expect_finished(*g);
    // With the lower number always first, the strict order checked by expect_finished also rules
    // out a pair stored once in each direction.
    for (const edge* e : g->edges) ASSERT_LT(e->vertex1, e->vertex2);
  }
}

TEST(GraphRealNetworks, RawAndDeduplicatedFilesGiveTheSameNetwork) {
  graph_ptr raw = read_graph(data_path("SPombe.el"));
  graph_ptr simple = read_graph(data_path("SPombe.simple.el"));
  ASSERT_TRUE(raw && simple);
  // A repeated line brings no new name, so leaving it out cannot shift a number given at first
  // occurrence, nor change the set of edges.
  EXPECT_EQ(names_by_number(*raw), names_by_number(*simple));
  EXPECT_EQ(edge_pairs(*raw), edge_pairs(*simple));
  // The index used while reading and the binary search agree with the scan.
  for (int i = 0; i < raw->n_vertices; i += 7) {
    // Every seventh vertex is enough of a sample, as the unsorted lookup scans the names.
    // Expecting exactly i works because an edge list makes one vertex for each name.
    const char* name = graph_find_vertex_name(raw.get(), i);
    EXPECT_EQ(graph_find_vertex_number(raw.get(), name), i);
    EXPECT_EQ(graph_find_vertex_number_unsorted(raw.get(), name), i);
  }
}

// ------------------------------------------------------------------ examples

TEST(GraphExamples, ThreeFormatsGiveTheSameNetwork) {
  const std::string examples = std::string(TAVRO_SOURCE_DIR) + "/examples/";
  for (const char* stem : {"network1", "network2"}) {
    SCOPED_TRACE(stem);
    graph_ptr el = read_graph(examples + stem + ".el");
    graph_ptr sif = read_graph(examples + stem + ".sif");
    graph_ptr gw = read_graph(examples + stem + ".gw");
    ASSERT_TRUE(el && sif && gw);
    // Keeps the comparisons below from passing on networks that are all empty.
    EXPECT_GT(el->n_vertices, 100);
    EXPECT_EQ(names_by_number(*sif), names_by_number(*el));
    // The numbers have to agree, not just the names, so the node list of the .gw file must follow
    // the order in which names first appear in the .el file.
    EXPECT_EQ(names_by_number(*gw), names_by_number(*el));
    EXPECT_EQ(edge_pairs(*sif), edge_pairs(*el));
    EXPECT_EQ(edge_pairs(*gw), edge_pairs(*el));
  }
}

// The one distinct-pair list and adjacency that scoring, the polish, the
// evaluation of alignments and `info` build on.
TEST(GraphView, DistinctSortedPairsTheirAdjacencyLoopsAndRepeats) {
  // Repeats in both directions and self-loops, kept as given by the helper.
  test_graph_ptr g = make_finished_graph(
      {"a", "b", "c", "d"}, {{2, 0}, {0, 2}, {1, 1}, {3, 1}, {0, 2}, {1, 3}, {0, 1}, {2, 2}, {2, 2}});
  const graph_view& view = graph_view_of(g.get(), "Network 1");
  // The lower node goes into the upper 32 bits, so sorting the plain integers sorts by lower node,
  // then by higher. The 64-bit parameters keep the shift from losing bits.
  auto key = [](uint64_t lo, uint64_t hi) { return (lo << 32) | hi; };
  // Nine given edges come down to three pairs: direction is ignored, repeats count once and
  // self-loops are left out.
  EXPECT_EQ(view.pairs, (std::vector<uint64_t>{key(0, 1), key(0, 2), key(1, 3)}));
  // The neighbours of node n are adj[start[n]] up to, but not including, adj[start[n + 1]]. Node 1
  // has positions 2 and 3, that is nodes 0 and 3. Each pair is listed from both ends, so the last
  // entry is 6, twice the number of pairs.
  EXPECT_EQ(view.start, (std::vector<int>{0, 2, 4, 5, 6}));
  EXPECT_EQ(view.adj, (std::vector<int>{1, 2, 0, 3, 0, 1}));
  EXPECT_EQ(view.loops, (std::vector<int>{1, 2}));
  // Each repeated pair is listed once, however often it occurs: 0-2 was given three times. The
  // self-loop on 2 is here because it was given twice; the one on 1 was given once and appears
  // only in loops.
  EXPECT_EQ(view.repeated, (std::vector<uint64_t>{key(0, 2), key(1, 3), key(2, 2)}));
  // The degree is start[2] - start[1] = 4 - 2. The self-loop on node 1 adds nothing.
  EXPECT_EQ(view.degree(1), 2);

  // A network changed after it was finished is refused until finished again.
  g->edges.push_back(edge_malloc(0, 3));
  // The count is kept beside the vector and must be raised by hand with each added edge.
  g->n_edges++;
  EXPECT_EQ(error_of([&] { graph_view_of(g.get(), "Network 1"); }),
            "Network 1 was not finished after its last change");
  graph_finish(g.get());
  // Node 3 now has the neighbours 0 and 1. The view is fetched anew, as the earlier one described
  // the network before the new edge.
  EXPECT_EQ(graph_view_of(g.get(), "Network 1").degree(3), 2);

  // The valid numbers are 0 to 3. graph_finish accepts the edge, and the refusal comes only when
  // the view is asked for. The edge was {2, 2} and becomes {2, 4}, still second in descending
  // order after {3, 1}, so the message names edge 1.
  g->edges[1]->vertex2 = 4;  // a node the network does not have
  graph_finish(g.get());
  EXPECT_EQ(error_of([&] { graph_view_of(g.get(), "Network 2"); }),
            "Edge 1 of Network 2 joins a node that does not exist.");
}
