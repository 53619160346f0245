// The run context and the node-similarity readers.
#ifndef TAVRO_CARRIER_H
#define TAVRO_CARRIER_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct graph;
struct network_read_options;

// Similarities of a list of named pairs, every other pair 0. Memory grows
// with the listed pairs, not with N1 x N2: each Network 1 node has its own
// small open-addressing table (a power of two of slots, at most half full)
// keyed by the Network 2 node, so a lookup costs a hash and a probe or two.
struct sparse_similarity {
  struct slot {
    int32_t column = -1;  // -1: empty
    float value = 0.0f;
  };
  int n1 = 0, n2 = 0;
  std::vector<uint32_t> row_start;  // N1+1; row i owns slots row_start[i]..row_start[i+1)-1
  std::vector<slot> slots;
  size_t pairs = 0;  // distinct pairs stored
  float largest = 0.0f;

  float lookup(int i, int v) const {
    const uint32_t start = row_start[static_cast<size_t>(i)];
    const uint32_t mask = row_start[static_cast<size_t>(i) + 1] - start - 1;
    if (mask == UINT32_MAX) return 0.0f;  // a row without pairs
    for (uint32_t h = hash(v) & mask;; h = (h + 1) & mask) {
      const slot& s = slots[start + h];
      if (s.column == v) return s.value;
      if (s.column < 0) return 0.0f;
    }
  }
  static uint32_t hash(int v) {
    uint32_t h = static_cast<uint32_t>(v) * 2654435761u;
    return h ^ (h >> 15);
  }
  size_t bytes() const { return row_start.size() * sizeof(uint32_t) + slots.size() * sizeof(slot); }
};

struct carrier {
  int32_t edge_measure = 2;     // a measure_kind: 0 = EC, 1 = ICS, 2 = S3
  int32_t has_node_scores = 0;  // 1 when a similarity file was given
  float alpha = 0.5f;           // weight of the edge measure
  float* node_scores = nullptr;  // N1 x N2 row-major, owned; null without file
  // Instead of node_scores, when the similarities came as a list of pairs.
  sparse_similarity* sparse = nullptr;  // owned
  int32_t n2 = 0;  // row length of node_scores
  // What the reader noticed and let pass (unknown names, repeats, swapped
  // columns, values above 1), one line each; also printed on standard error.
  std::vector<std::string> notes;

  // Similarity of node i of Network 1 and node v of Network 2; 0 without a file.
  float similarity(int i, int v) const {
    if (node_scores) return node_scores[static_cast<size_t>(i) * static_cast<size_t>(n2) + v];
    return sparse ? sparse->lookup(i, v) : 0.0f;
  }
  carrier() = default;
  carrier(const carrier&) = delete;
  carrier& operator=(const carrier&) = delete;
  ~carrier();
};

// How the similarity file is read. by_name: names ending in ".pairs" or
// ".pairs.gz" are pair lists, ".csv" complete CSV lists, anything else a
// plain matrix. The window has only the name to go by; the command line can
// insist on a pair list.
enum class similarity_format { by_name, pairs };
// by_format: pair lists divided by their largest value, the others as read.
// evalue: a BLAST file's -log10(E-value), capped and scaled to [0, 1].
enum class similarity_scale { by_format, max, none, evalue };
struct go_similarity_request;
struct similarity_options {
  similarity_format format = similarity_format::by_name;
  similarity_scale scale = similarity_scale::by_format;
  // Similarities made from GO annotations instead of a file (no path then).
  std::shared_ptr<const go_similarity_request> go;
};

// True for the names the by_name rule reads as a pair list.
bool similarity_path_is_pairs(const char* path);

// Reads the similarity file when `path` is not null (see similarity_options).
carrier* carrier_create(const graph* network1, const graph* network2, int measure, float alpha,
                        const char* path, const similarity_options& options = {});
void carrier_delete(carrier* c);

// What every search and score starts from: the two networks, read in order
// and refused when Network 1 is the larger, and the run context made from
// them. A piece the caller already has in memory (the Python module) is
// lent instead of read; the rest is owned, the context released first.
struct graph_deleter {
  void operator()(graph* g) const;
};
struct carrier_deleter {
  void operator()(carrier* c) const { carrier_delete(c); }
};
struct run_inputs {
  graph* network1 = nullptr;
  graph* network2 = nullptr;
  const carrier* context = nullptr;
  std::unique_ptr<graph, graph_deleter> owned1, owned2;
  std::unique_ptr<carrier, carrier_deleter> owned_context;  // declared last: released first
};
// The lent pieces, when given, stand for the paths (and the similarity file);
// the context must then have been made for these networks, measure and
// alpha. Ends the run through the error channel on any problem of the
// files. O(size of the files).
run_inputs run_inputs_load(const char* network1_path, const char* network2_path, int measure,
                           float alpha, const char* similarity_path,
                           const similarity_options& options,
                           const network_read_options& reading1,
                           const network_read_options& reading2, graph* lent1 = nullptr,
                           graph* lent2 = nullptr, const carrier* lent_context = nullptr);
// New[] array of R x C floats from a plain matrix file: O(R x C) time and
// memory.
float* matrix_read(const char* path, int R, int C);
// New[] array of N1 x N2 floats from a CSV list of named pairs: O(N1 x N2)
// memory, O(lines x log N) time (names by binary search).
float* matrix_read_csv(const char* path, const graph* network1, const graph* network2);

// A text file of named pairs, "name1 name2 [value]" a line, separated by
// white space, commas or double quotes; blank lines and lines starting with
// '#' are skipped. The pairs are matched against the two networks in the
// order given and, when more of them match that way, swapped.
struct named_pairs {
  struct pair {
    int u, v;  // Network 1 node, Network 2 node
    float value;
  };
  std::vector<pair> pairs;  // in file order, unknown names left out
  long long lines = 0;      // data lines read
  long long unknown = 0;    // pairs naming a node not in the networks
  std::vector<std::string> unknown_names;  // the first few of them
  bool swapped = false;     // the file lists Network 2 names first
  // The list gives no values ("name1 name2" lines, an ortholog list): every
  // pair has similarity 1.
  bool without_values = false;
  long long matched_as_given = 0, matched_swapped = 0;
  // Lines with more fields than were read (a table, BLAST output): how many,
  // the first one and its count of fields.
  long long wider_lines = 0, first_wider_line = 0;
  size_t first_wider_fields = 0;
};
// `need_value`: every line must carry a finite value of at least 0 (else only
// the names are read), unless the first line has two fields only: then no
// line may carry one and every value is 1 (without_values). `unknown_fatal`: a name of neither network ends the
// run at once ("Unknown vertex name in %s: %s: %s"). Fatal problems go
// through tv_error / tv_quit(1); `what` names the file in messages
// ("similarity pairs file"). Fields longer than 64 KiB are refused.
// O(file size + lines x log N) time, names by binary search.
named_pairs named_pairs_read(const char* path, const graph* network1, const graph* network2,
                             bool need_value, const char* what, bool unknown_fatal = false);

// Sparse similarities of a pair list, scaled as asked; messages about
// unknown names, repeated pairs and swapped columns go to `notes` (one line
// each, without a line end).
sparse_similarity* sparse_similarity_read(const char* path, const graph* network1,
                                          const graph* network2, bool scale_by_largest,
                                          std::vector<std::string>* notes);
// Divides every value by the largest (`by_largest`), or notes values above 1.
void sparse_similarity_scale(sparse_similarity* s, bool by_largest, std::vector<std::string>* notes);
// Builds the tables from (u, v, value) pairs; a pair given twice keeps the
// larger value. *repeated receives the count of such repeats.
sparse_similarity* sparse_similarity_build(int n1, int n2,
                                           const std::vector<named_pairs::pair>& pairs,
                                           long long* repeated);

// The note of a list whose lines hold more fields than were read, naming
// the first such line; empty when there is none. `read`: "two names",
// "two names and a value".
std::string wider_lines_note(const char* what, const named_pairs& list, const char* read);

// "1,204": counts in messages read at a glance.
std::string count_text(long long n);

// "skipped 3 pairs naming nodes not in the networks (first: a, b)": the note
// of a pair list's pairs that name a node of neither network.
std::string skipped_pairs_note(long long skipped, const std::vector<std::string>& first_names);

#endif
