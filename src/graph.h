// Networks, their readers, and the alignment record with its scoring and files.
#ifndef TAVRO_GRAPH_H
#define TAVRO_GRAPH_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "permutation.h"

struct carrier;

struct vertex {
  std::string name;
  int number = -1;
};

struct edge {
  int vertex1 = 0;
  int vertex2 = 0;
};

// The key of the unordered node pair {a, b} in the lists below.
inline uint64_t graph_pair_key(int a, int b) {
  if (a > b) std::swap(a, b);
  return (static_cast<uint64_t>(static_cast<uint32_t>(a)) << 32) | static_cast<uint32_t>(b);
}

// What scoring, the polish, `score` and `info` read of a network: its
// distinct node pairs and their adjacency, made once when the network is
// finished (graph_finish) and not changed after.
struct graph_view {
  // Distinct pairs of different nodes as (lo << 32) | hi, lo < hi, sorted.
  std::vector<uint64_t> pairs;
  // The neighbours of v are adj[start[v]] .. adj[start[v+1]-1], ascending.
  std::vector<int> start, adj;
  std::vector<int> loops;          // nodes with a self-loop, ascending
  std::vector<uint64_t> repeated;  // pairs (a loop as (v << 32) | v) listed twice or more, sorted
  int bad_edge = -1;               // the first edge naming a node outside the network
  // The sizes the view was made for; -1 before graph_finish.
  int n_vertices = -1, n_edges = -1;
  int degree(int v) const { return start[v + 1] - start[v]; }
};

// A network. Owns its vertex and edge records (released by the destructor,
// which graph_delete calls). In a finished network vertex_by_name is in
// descending name order, vertex_by_number[i]->number == i, edges are in
// descending (vertex1, vertex2) order, and `view` is made.
// How the database downloads (BioGRID TAB, PSI-MITAB, STRING links) are
// read; edge lists, SIF and .gw files take no options.
inline constexpr long long kTaxonAll = -1;

struct network_read_options {
  // The node names: "entrez" (Entrez Gene, the default where the format has
  // it), "systematic", "symbol", "uniprot", "biogrid" or "string" (STRING's
  // protein ids, its default and only choice); "" for the format's default.
  std::string identifier;
  // "physical" (the default), "genetic" or "all".
  std::string interaction_type = "physical";
  // Rows whose two interactors are both of this NCBI taxon; kTaxonAll keeps
  // every row; 0, the default, keeps the organism of at least 90% of the
  // interactors when there is one, else every row.
  long long taxon = 0;
  // STRING links of at least this combined score (0 to 1000); -1: 700.
  int min_score = -1;
};

// Whether any of the options differs from its default, and the options as
// one line of text ("identifier=symbol interaction_type=all taxon=9606
// min_score=-1"): a resumed run must read its networks the same way.
bool network_read_options_chosen(const network_read_options& options);
std::string network_read_options_text(const network_read_options& options);
// The saved-state parameters of how a run's networks are read: `name` with
// the first network's options when any network's are chosen (so that
// checkpoints of plain runs stay as they were), and `name` followed by the
// network's number for each network read otherwise than the first.
std::vector<std::pair<std::string, std::string>> network_read_parameters(
    const std::vector<network_read_options>& options, const std::string& name);

// What the reader of a database download read, kept and left out.
struct network_reading {
  std::string format;      // "BioGRID TAB 3.0"; empty for the plain formats
  std::string identifier;  // "Entrez Gene"
  long long rows = 0;      // data rows read
  long long kept = 0;      // rows that became node pairs
  // Rows left out: reason and count, in the order the rows are tested.
  std::vector<std::pair<std::string, long long>> dropped;
  // When no taxon was asked, or all: the organisms of the interactors of the
  // rows kept by the other tests, with how many interactors each holds, most
  // first, and the number of those interactors.
  std::vector<std::pair<long long, long long>> taxa;
  long long interactors = 0;
  // The organism the default kept (the one of at least 90% of them); 0 none.
  long long chosen_taxon = 0;
  // What the readers warned about (also on standard error).
  std::vector<std::string> warnings;
};

struct graph {
  std::vector<vertex*> vertex_by_name;
  std::vector<vertex*> vertex_by_number;
  int n_vertices = 0;
  std::vector<edge*> edges;
  int n_edges = 0;
  // What the readers left out: repeated node pairs merged into one edge and
  // self-loops dropped (reported by `tavro-cli info`).
  int n_merged_duplicates = 0;
  int n_dropped_self_loops = 0;
  network_reading reading;
  graph_view view;
  graph() = default;
  graph(const graph&) = delete;
  graph& operator=(const graph&) = delete;
  ~graph();
};

vertex* vertex_malloc(const char* name, int number);
void vertex_delete(vertex* v);
int vertex_cmp(const vertex* a, const vertex* b);
edge* edge_malloc(int vertex1, int vertex2);
void edge_delete(edge* e);
int edge_cmp(const edge* a, const edge* b);
graph* graph_malloc();
void graph_vertex_malloc(graph* g, int count);
void graph_vertex_realloc(graph* g, int count);
void graph_edge_malloc(graph* g, int count);
void graph_edge_realloc(graph* g, int count);
// Stable sorts into the finished orders. Time complexity: O(n log n).
void graph_sort_vertices(graph* g);
void graph_sort_edges(graph* g);
// Binary search in a finished network; -1 when absent. O(log n).
int graph_find_vertex_number(const graph* g, const char* name);
// The node a name read from a file names, -1 when none does: a name cut
// short by its reader (`cut`), an empty one or one holding a NUL byte (where
// a prefix would otherwise match) names none. O(log n).
int graph_find_named_vertex(const graph* g, const std::string& name, bool cut);
// Ends the run: "Unknown vertex name in WHAT: PATH: NAME", "..." after a
// cut name.
[[noreturn]] void graph_refuse_unknown_name(const char* what, const char* path,
                                            const std::string& name, bool cut);
// Linear scan, any order of vertex_by_name; -1 when absent. O(n).
int graph_find_vertex_number_unsorted(const graph* g, const char* name);
const char* graph_find_vertex_name(const graph* g, int number);
void graph_delete(graph* g);

// Reads a network file into a finished network the caller owns: ".gw",
// ".sif", a BioGRID TAB, PSI-MITAB or STRING links file (told by the name,
// then by the first lines; graph_formats.h), or else an edge list. Prints
// "Graph %s read. %d vertices, %d edges.\n", and for a database download a
// line of what it kept and left out. Ends the run through the error channel
// on any problem. Time complexity: O(file size) expected.
graph* graph_read(const char* path, const network_read_options& options = {});
// One line of what a database download's reader kept and dropped, by reason;
// "" for the plain formats.
std::string network_reading_text(const network_reading& reading);
// graph_read without its console line.
graph* graph_load(const char* path, const network_read_options& options = {});
// A finished network from names in memory, as the edge-list reader makes it
// from the same pairs: nodes numbered in order of first appearance, `nodes`
// (which may hold nodes without edges) before the ends of `edges`; repeated
// pairs merged and self-loops dropped, and counted. Ends the run through the
// error channel on an empty name or one with white space, which the
// alignment and SIF files could not carry. O(total name length + E log E).
graph* graph_from_names(const std::vector<std::string>& nodes,
                        const std::vector<std::pair<std::string, std::string>>& edges);
// What `tavro-cli info` says of a network beyond its counts: connected
// components (an isolated node is one of its own), the largest one and the
// largest degree. O(N + E).
struct graph_summary {
  int components = 0;
  int largest_component = 0;
  int largest_degree = 0;
};
graph_summary graph_summarise(const graph* g);
// The one rule of the network order: every node of Network 1 needs a
// distinct node of Network 2.
inline bool graph_order_fits(const graph* network1, const graph* network2) {
  return network1->n_vertices <= network2->n_vertices;
}
// Ends the run when the order does not fit, with the form's message; the
// command line also shows both counts. Given the two paths, the exception
// carries them, for each front end to say how to swap them.
void graph_refuse_larger_network1(const graph* network1, const graph* network2,
                                  const char* path1 = nullptr, const char* path2 = nullptr);
// Makes g->view from the edges: O(E log E). graph_read calls it; a network
// built by hand calls it once its edges are in place, and again after any
// change to them.
void graph_finish(graph* g);
// The view of a finished network. Ends the run when an edge names a node
// outside the network ("Edge %d of %s joins a node that does not exist.",
// `which` naming the network) or when the network was not finished or was
// changed since. O(1).
const graph_view& graph_view_of(const graph* g, const char* which);
void graph_edge_list_read(graph* g, FILE* stream, const char* path);
void graph_sif_read(graph* g, FILE* stream, const char* path);
void graph_read_vertices(graph* g, FILE* stream, const char* path);
void graph_read_edges(graph* g, FILE* stream, const char* path);

// ---------------------------------------------------------------- alignments

// One candidate mapping: node i of Network 1 maps to perm->values[i] of
// Network 2; positions N1..N2-1 hold the free nodes. A record fills its own
// cache line: workers scoring different members never write to one line.
struct alignas(64) alignment {
  graph* domain = nullptr;  // Network 1, not owned
  graph* range = nullptr;   // Network 2, not owned
  permutation* perm = nullptr;  // owned
  int n_conserved_edges = -1;
  int n_induced_edges = -1;
  int n_composite_edges = 0;
  float score = -1.0f;
  float edge_score = 0.0f;
  float node_score = 0.0f;
  int computed = 0;
  alignment() = default;
  alignment(const alignment&) = delete;
  alignment& operator=(const alignment&) = delete;
  ~alignment();
};

// How scoring counts. Every choice gives the same counts; `automatic`
// takes whichever reads less for the two networks, and the others are for
// tests and benchmarks that need a given path.
struct scoring_options {
  // Image pairs of Network 2 counted over all its distinct pairs, or over
  // the rows of the images of Network 1's nodes.
  enum class image_pairs { automatic, by_pairs, by_rows } count = image_pairs::automatic;
  // 32-bit rows even where 16-bit entries would do.
  bool wide_rows = false;
};

// The tables scoring derives from two finished networks: made once per run
// and only read after, by any number of workers at once (defined in
// graph_alignment.cpp).
struct scoring_tables;

// What a set of tables chose, for tests and benchmarks.
struct scoring_choice {
  bool by_rows = false;         // image pairs counted from the image rows
  bool wide_rows = false;       // 32-bit rows
  bool repeated_pairs = false;  // some pair is listed twice in either network
};

// Per-worker scoring scratch: the composite graph that
// alignment_composite_graph leaves in the first eight arrays, the few arrays
// alignment_compute writes, and the shared tables both read.
struct compute_aux_space {
  std::vector<int> multiplicity;   // E1+E2
  std::vector<int> row_start;      // N2+1
  std::vector<int> column;         // E1+E2
  std::vector<int> low_end;        // E1+E2
  std::vector<int> high_end;       // E1+E2
  std::vector<int> row_length;     // N2
  std::vector<int> last_position;  // N2
  std::vector<int> coverage;       // N2

  // Sizes of the networks the space was made for.
  int n1 = 0, n2 = 0, e1 = 0, e2 = 0;
  // Per call: 1 for the image nodes; entry N2 (the padding of the rows)
  // stays 0.
  std::vector<unsigned char> image;  // N2+1
  // Per call: the neighbours of one image node marked 1 (3 for a repeated
  // pair; entry N2 for the padding), all 0 between groups.
  std::vector<unsigned char> mark;  // N2+1
  // Per call: the permutation's first N1 values in the width of the rows,
  // so that it and the marks stay in the first-level cache together.
  std::vector<unsigned short> perm16;
  std::vector<unsigned int> perm32;

  std::shared_ptr<const scoring_tables> tables;
};

// Null (and a console line) when the order does not fit (graph_order_fits).
alignment* alignment_calloc(graph* domain, graph* range);
void alignment_randomize(alignment* a);
void alignment_tensor(alignment* child, const alignment* parent1, const alignment* parent2,
                      tensor_aux_space* aux);
int alignment_compare(const alignment* a, const alignment* b, const carrier* context);
// The rule of alignment_compare on two scores: 1 when b is greater, -1 when
// smaller, 0 otherwise (also when either is not a number).
inline int score_compare(float a, float b) {
  const float d = b - a;
  if (d > 0) return 1;
  if (d < 0) return -1;
  return 0;
}
void alignment_delete(alignment* a);
// Share of Network 1 nodes mapped to the equally named node; 0 for empty N1.
double alignment_node_correctness(const alignment* a);
// The tables of two finished networks: O((E1 + E2) log E + N2) time, and
// about 8 bytes a distinct pair and 32 or 64 bytes a node of Network 2.
// Ends the run as graph_view_of does.
std::shared_ptr<const scoring_tables> scoring_tables_make(const graph* domain,
                                                          const graph* range,
                                                          const scoring_options& options = {});
scoring_choice scoring_tables_choice(const scoring_tables& tables);
// A space with tables of its own; O(N1 + N2 + E1 + E2) memory besides them.
compute_aux_space* compute_aux_space_malloc(const graph* domain, const graph* range);
// A space that reads the given tables: one copy in the cache for all workers
// of a run rather than one a worker. Scores are the same either way.
compute_aux_space* compute_aux_space_malloc_shared(
    const std::shared_ptr<const scoring_tables>& tables);
void compute_aux_space_delete(compute_aux_space* space);

// Composite graph of a's permutation in `space`. O(N1+N2+E1+E2), no allocation.
void alignment_composite_graph(const alignment* a, compute_aux_space* space);
// Counts, edge score, node score and fitness; sets computed. O(N1 + N2 +
// distinct pairs of Network 1) per call, plus N1 similarity lookups when the
// context has node scores; no allocation.
void alignment_compute(alignment* a, const carrier* context, compute_aux_space* space);

// The mean node similarity of u -> image[u] over the N1 nodes of Network 1,
// an entry -1 (unaligned) adding nothing: the sum is taken in float, as
// scoring records it, and again in double only where the float sum
// overflows. *as_float receives the mean as an alignment record keeps it.
// O(N1).
double node_score_mean(const carrier* context, const std::vector<int>& image, int n2,
                       float* as_float);

// Reads "name1 name2" lines: O(N1 log N2 + file size), names by binary search.
int alignment_read(alignment* a, const char* path);
// The refusals every alignment-file reader makes as it meets each pair:
// add(u, v) ends the run when u (of Network 1) is listed twice or v (of
// Network 2) is mapped to twice, naming the file and the node. O(1) a pair.
class alignment_image_check {
 public:
  alignment_image_check(const graph* network1, const graph* network2, const char* path);
  void add(int u, int v);
  // image[u] is the node u maps to, -1 while none.
  const std::vector<int>& image() const { return image_; }
  bool used(int v) const { return used_[v] != 0; }

 private:
  const graph* network1_;
  const graph* network2_;
  const char* path_;
  std::vector<int> image_;
  std::vector<unsigned char> used_;
};
// Maps node i of Network 1 to image[i] (N1 distinct nodes of Network 2) and
// orders the free nodes by one shuffle from the calling thread's generator,
// as alignment_read does: the same seed gives the same permutation.
void alignment_set_image(alignment* a, const std::vector<int>& image);
// O(N1) lines.
void alignment_write(const alignment* a, const char* path);
// The composite graph's conserved edges as SIF: O(N1 + N2 + E1 + E2).
void alignment_common_subgraph_write(const alignment* a, const char* path,
                                     compute_aux_space* space);

#endif
