// Records of a run for other tools: PREFIX_run.json (what was run, on what,
// how long, with which result) and PREFIX_nodes.tsv (a node attribute table
// for network viewers, keyed by the SIF's node names, "name1=name2").
#ifndef TAVRO_RUN_RECORD_H
#define TAVRO_RUN_RECORD_H

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct alignment;
struct carrier;
struct graph;
struct map_measures;
struct run_options;
struct run_report;
struct tavroparams;

struct run_record {
  std::string version;
  std::string command;  // "align", "polish" or "score"
  std::optional<unsigned int> seed;
  int threads = 1;
  // Name and JSON text of each value, in the order given.
  std::vector<std::pair<std::string, std::string>> parameters;
  struct input {
    std::string role, path;
  };
  std::vector<input> inputs;
  long long nodes1 = 0, edges1 = 0, nodes2 = 0, edges2 = 0;
  std::vector<std::pair<std::string, std::string>> results;  // name, JSON text
  std::vector<std::string> notes;
  std::vector<std::string> outputs;
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();

  void parameter(const std::string& name, const std::string& json) {
    parameters.emplace_back(name, json);
  }
  void result(const std::string& name, const std::string& json) {
    results.emplace_back(name, json);
  }
  // The head every command's record starts with: the command, this version,
  // the seed, the threads, and the networks as the first inputs
  // ("network1", "network2", ...).
  void begin(const char* command_name, std::optional<unsigned int> run_seed, int run_threads,
             const std::vector<std::string>& networks);
  // The sizes of the two networks.
  void networks(const graph* network1, const graph* network2);
  // What the reader of `g` kept and warned about, as notes.
  void reading_notes(const graph* g);
  // The three edge measures as results "EC", "ICS", "S3".
  void add_edge_measures(double ec, double ics, double s3);
  // The counts, scores and notes of a finished alignment.
  void add_measures(const map_measures& m, const carrier* context);
  // For a whole alignment: the network sizes, add_measures, and its node
  // table written to `nodes_path` (listed among the outputs).
  void add_alignment(const alignment* a, const carrier* context, const std::string& nodes_path);
};

// JSON texts of values.
std::string json_string(const std::string& text);
std::string json_number(double value);  // null when not finite
std::string json_string_or_null(const std::string& text);  // null when empty

// The command line as main() received it.
void run_record_set_command_line(int argc, const char* const* argv);

// Lowercase hexadecimal SHA-256 of the file's bytes; "" when it cannot be read.
std::string sha256_file(const std::string& path);

// The record as run_record_write writes it: a JSON object.
std::string run_record_json(const run_record& record);
// Writes the record (sizes and digests of the inputs, wall and processor
// time up to now) as a whole file or not at all; an output that cannot be
// written ends the run like any other output file.
void run_record_write(const run_record& record, const std::string& path);

// tavroparams_run with the records of an align run beside its statistics, as
// align and the window's Run write them: PREFIX_nodes.tsv of the final
// alignment (add_alignment) and PREFIX_run.json ("Run record saved to"
// printed). `r` comes with the caller's own parameters;
// the form's values and the options are added after them, each unless the
// caller gave it. Nothing is written for a run that was abandoned.
run_report tavroparams_run_recorded(const tavroparams* params, const run_options& options,
                                    run_record* r);

// One line per Network 1 node: its key in the conserved-subgraph SIF
// ("name=image", empty when unaligned), name, image (empty when unaligned),
// its similarity, its degree in Network 1, its image's degree in Network 2,
// and its conserved degree.
// `extra`: further columns after those, a name and a text per node each.
struct node_table_column {
  std::string name;
  std::vector<std::string> values;
};
void nodes_table_write(const std::string& path, const graph* network1, const graph* network2,
                       const std::vector<int>& image, const map_measures& measures,
                       const carrier* context, const std::vector<node_table_column>& extra = {});

#endif
