// Networks, their readers, and the alignment record with its scoring and files.
#ifndef TAVRO_GRAPH_H
#define TAVRO_GRAPH_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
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

// A network. Owns its vertex and edge records (released by the destructor,
// which graph_delete calls). In a finished network vertex_by_name is in
// descending name order, vertex_by_number[i]->number == i, and edges are in
// descending (vertex1, vertex2) order.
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
// Linear scan, any order of vertex_by_name; -1 when absent. O(n).
int graph_find_vertex_number_unsorted(const graph* g, const char* name);
const char* graph_find_vertex_name(const graph* g, int number);
void graph_delete(graph* g);

// Reads a network file (".gw", ".sif", or an edge list) into a finished
// network the caller owns. Prints "Graph %s read. %d vertices, %d edges.\n".
// Ends the run through the error channel on any problem.
// Time complexity: O(file size) expected.
graph* graph_read(const char* path);
// Ends the run when Network 1 has more nodes than Network 2, with the
// form's message; the command line also shows both counts.
void graph_refuse_larger_network1(const graph* network1, const graph* network2);
// The distinct node pairs of a network as (lo << 32) | hi with lo < hi,
// sorted; self-loops and repeats left out. An edge naming a node outside the
// network ends the run ("Edge %d of %s joins a node that does not exist.",
// `which` naming the network). O(E log E).
std::vector<uint64_t> graph_distinct_pairs(const graph* g, const char* which);
// Adjacency lists of such pairs over n nodes: the neighbours of v are
// adj[start[v]] .. adj[start[v+1]-1], in pair order. O(n + pairs).
void graph_pair_adjacency(const std::vector<uint64_t>& pairs, int n, std::vector<int>* start,
                          std::vector<int>* adj);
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

// Per-worker scoring scratch. The first eight arrays hold the composite graph
// that alignment_composite_graph leaves; the rest is derived from the two
// networks once, when the space is made, so that alignment_compute only
// touches flat arrays and allocates nothing.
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
  // Edge entries of both networks as flat arrays, in edge-array order.
  std::vector<int> edge1_a, edge1_b;  // E1
  std::vector<int> edge2_a, edge2_b;  // E2
  // Distinct pairs of Network 1 grouped by one of their ends, the one with
  // more neighbours in Network 1 (the smaller number on a tie): group u
  // holds entries pair1_start[u] .. pair1_start[u+1]-1 of pair1_other, each
  // (other end << 1) | r with r = 1 when the network lists the pair twice or
  // more. Scoring visits the groups of pair1_marked (those large enough for
  // marking the image's neighbours to pay) and then those of pair1_looked_up.
  std::vector<int> pair1_start;  // N1+1
  std::vector<int> pair1_other;
  std::vector<unsigned short> pair1_other16;  // the same in 16 bits, with 16-bit rows
  std::vector<int> pair1_marked, pair1_looked_up;
  // Distinct pairs of Network 2: (smaller end << 1) | r, and the larger end.
  std::vector<int> pair2_low, pair2_high;
  // Network 2 as adjacency lists of distinct neighbours, each entry
  // (neighbour << 1) | r, sorted, a self-loop listed once.
  std::vector<int> adj2_start;  // N2+1
  std::vector<int> adj2_other;
  // The first slot_width entries of every list again, in fixed-width rows
  // padded with (N2 << 1), so that a pair is looked up without a loop of
  // unknown length: 16-bit entries when N2 is small enough, else 32-bit.
  // A row without padding at its end may be incomplete (a hub).
  static constexpr int slot_width = 16;
  std::vector<unsigned short> slots16;  // (N2+1) rows
  std::vector<unsigned int> slots32;
  std::vector<int> self_loops2;  // (node << 1) | r for every self-loop of Network 2
  bool count_by_rows = false;    // image pairs of Network 2 counted from the image rows
  bool repeated_pairs = false;   // some pair is listed twice in either network
  // Per call: 1 for the image nodes; entry N2 (the padding) stays 0.
  std::vector<unsigned char> image;  // N2+1
  // Per call: the neighbours of one image node marked 1 (3 for a repeated
  // pair; entry N2 for the padding), all 0 between groups.
  std::vector<unsigned char> mark;  // N2+1
  // Per call: the permutation's first N1 values in the width of the rows,
  // so that it and the marks stay in the first-level cache together.
  std::vector<unsigned short> perm16;
  std::vector<unsigned int> perm32;

  // When set, the derived tables above (edge1_a .. repeated_pairs) are empty
  // here and read from this one immutable copy instead, shared by every
  // space made for the same two networks: one copy in the cache for all
  // workers rather than one per worker.
  std::shared_ptr<const compute_aux_space> shared_tables;
  const compute_aux_space& tables() const { return shared_tables ? *shared_tables : *this; }
};

// Null (and a console line) when domain has more nodes than range.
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
// Builds the tables and the per-call arrays: O(N1 + N2 + E1 + E2) time and
// memory, once per worker (or once per run with the shared tables below).
compute_aux_space* compute_aux_space_malloc(const graph* domain, const graph* range);
void compute_aux_space_delete(compute_aux_space* space);
// The derived tables alone (no per-call arrays), for sharing; and a space
// with its own per-call arrays that reads the given tables. Scores are the
// same as with a space of compute_aux_space_malloc.
std::shared_ptr<const compute_aux_space> compute_aux_space_tables_malloc(const graph* domain,
                                                                        const graph* range);
compute_aux_space* compute_aux_space_share(
    const std::shared_ptr<const compute_aux_space>& tables);

// Composite graph of a's permutation in `space`. O(N1+N2+E1+E2), no allocation.
void alignment_composite_graph(const alignment* a, compute_aux_space* space);
// Counts, edge score, node score and fitness; sets computed. O(N1 + N2 +
// distinct pairs of Network 1) per call, plus N1 similarity lookups when the
// context has node scores; no allocation.
void alignment_compute(alignment* a, const carrier* context, compute_aux_space* space);

// Reads "name1 name2" lines: O(N1 log N2 + file size), names by binary search.
int alignment_read(alignment* a, const char* path);
// O(N1) lines.
void alignment_write(const alignment* a, const char* path);
// The composite graph's conserved edges as SIF: O(N1 + N2 + E1 + E2).
void alignment_common_subgraph_write(const alignment* a, const char* path,
                                     compute_aux_space* space);

// Output files appear complete or not at all. atomic_file_open creates an
// unnamed file (O_TMPFILE) in the directory of `path`, or, where the file
// system refuses that, a temporary file with a unique name there
// (*temp_path then holds its name, else it is left empty), and returns it
// open for writing, or null (errno set) when it cannot be created.
// atomic_file_commit flushes, syncs and closes it and links or renames it
// onto `path`; on any failure it removes the temporary file and returns
// false. atomic_file_discard closes and removes it without touching `path`.
// A process killed in between leaves nothing behind with an unnamed file.
FILE* atomic_file_open(const char* path, std::string* temp_path);
bool atomic_file_commit(FILE* stream, const std::string& temp_path, const char* path);
void atomic_file_discard(FILE* stream, const std::string& temp_path);
// For tests: false makes atomic_file_open use the named fallback.
void atomic_file_allow_unnamed(bool allow);
// Removes, in the folder of `path`, the scratch links that a killed run left
// while it replaced a file (names carrying the writer's process id, taken
// only when that process no longer exists). Returns how many went.
// Time complexity: O(entries of the folder).
int atomic_file_sweep(const char* path);

#endif
